// The dump tool's spine: the command line, the order of a whole backup run, its questions
// and its exit codes. The program's entry hands `run_dump` to the start-up code
// (support/startup.h), which calls it once the library is set up.
#pragma once

#include <cstdint>

// The whole run; its result is the program's exit code.
int run_dump();

// Exit codes of a run.
constexpr int run_end_exit_code = 35;
constexpr std::uint16_t usage_exit_code = 240;

// The boot exchange's buffer: up to 64 message bytes and a terminating zero. Its first two
// bytes are also the start message sent to the downloaded code.
constexpr int message_buffer_size = 65;
extern char message_buffer[message_buffer_size];

// Upper-cases the base name word into image_file_name and appends ".TPK". The caller has
// made sure that the word has at most 15 characters. The upper-casing is the library's
// (code page 850, accented letters to their plain capital: a-umlaut gives A), the same that
// the library's name expansion applies to every file it opens, so that the name shown is
// the name of the file written.
void build_image_name(const char* word);
// Echoes the downloaded code's two-byte keep-alive messages until a key is pressed; returns
// the key's code. The message received in the pass that saw the key is not echoed.
int keepalive_until_key();
// Prints the question and waits for Y or N (either case); ESC ends the run through
// fatal_abort, other keys are ignored. Returns true for yes.
bool ask_yes_no(const char* question);
