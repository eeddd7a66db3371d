// The code download: finding the code file, loading and checking its image, relocating it
// to the address the handheld chooses and sending it in chunks.
//
// Code file, all numbers big-endian: length n (2 bytes), the image (n bytes, built for load
// address 0), checksum (2 bytes, the 16-bit sum of the image bytes), relocation count m
// (2 bytes), m offsets (2 bytes each) of the image words that hold addresses.
#pragma once

#include <cstdint>

constexpr std::uint16_t code_chunk_size = 200;
// A candidate holds the longest name the library opens: drive, a path of 64 characters
// (its '\' included), an 8.3 name and the zero byte. Longer PATH elements are skipped.
constexpr int code_candidate_size = 2 + 64 + 12 + 1;
// The PATH value: as long as the environment copy can carry it.
constexpr int code_path_size = 2048;

// The places searched after PATH: the drives of the folders for the maker's files, the
// user's first, then the one shared by every user. The environment strings DRIVE_U and
// DRIVE_S name their host folders for the messages.
constexpr char code_user_drive[] = "U:\\";
constexpr char code_shared_drive[] = "S:\\";

// The simulator's stand-in code file names itself with this text in its image, and the
// simulator's reply in the boot exchange carries the second text after its two bytes. A
// handheld sends neither; the stand-in goes only to a peer that said it is the simulator.
constexpr char code_stand_in_mark[] = "tabulon-sim stand-in";
constexpr char boot_simulator_mark[] = "tabulon-sim: a simulator, not a handheld";

// The code image on the heap (kept until the program ends), its length, and the slot of the
// code file while it is open (-1 otherwise).
extern std::uint8_t* code_image;
extern std::uint16_t code_length;
extern std::int16_t code_slot;
// Set from the boot exchange's reply: the peer said it is the simulator.
extern bool code_peer_is_simulator;

// Sends the code file's image to the handheld's boot service and disconnects. The stand-in
// is refused, before any byte of the download, unless the peer said it is the simulator.
void code_download(const char* name);
// Finds and opens the file (unless it is open already), loads and checks its image;
// returns n, or 0 when the file is not found. The file stays open.
std::uint16_t code_load(const char* name);
// Opens the file, for reading only, from the current directory, else from the first PATH
// directory that has it, else from U:\, else from S:\; true when it is open in `code_slot`.
bool code_find(const char* name);
// code_find, and when the file is nowhere, the places searched, where the maker's file
// goes, and the end of the program with "Unable to find PAKDUMP.BIN". The tool calls it
// before it opens the port.
void code_find_or_abort(const char* name);
// True when the reply of the boot exchange (`n` bytes) says the peer is the simulator.
bool boot_reply_names_simulator(const std::uint8_t* reply, std::uint16_t n);
// True when the loaded image is the simulator's stand-in.
bool code_is_stand_in();
// Applies the relocations for load address `load_address` and closes the file.
void code_relocate(std::uint16_t load_address);
