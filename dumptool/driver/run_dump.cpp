// run_dump: reads the command line, prints the banner or the usage text, and runs one
// backup from the serial port to the pack image file.
#include "dumptool/driver/run_dump.h"

#include "support/args.h"
#include "support/format.h"
#include "support/startup.h"

char message_buffer[message_buffer_size];

namespace {

constexpr char version_text[] = "Version 3.20";
constexpr char notice_text[] = "Tabulon pack backup over the Cordlet link";

// Step U: the usage text, then the end of the program with exit code 240.
[[noreturn]] void show_usage() {
    console_print("Syntax is: pakdump <file name>[ <baudrate>[ <port>]]");
    console_print("           <file name>   Name of .TPK file (without extension)");
    console_print("           <baudrate>    RS232 baudrate (default 9600)");
    console_print("           <port>        RS232 port on PC, either 1 or 2 (defualt 1)");
    library_exit(usage_exit_code);
}

}  // namespace

int run_dump() {
    // 1. The command line: positional words only, at most three.
    char command_line[256];
    command_tail_copy(command_line);
    char* words[3] = {nullptr, nullptr, nullptr};
    arg_list positional;
    positional.max = 3;
    positional.items = words;
    int parsed = args_parse(command_line, "", {&positional});

    // 2. The banner.
    console_print("");
    console_print("THE PAKDUMP UTILITY");
    console_print("%s - %s\n", {version_text, notice_text});

    // 3. Usage text on a bad command line, no word, or "?" first.
    if (parsed != 0 || positional.count == 0 || words[0][0] == '?') show_usage();

    return run_end_exit_code;
}
