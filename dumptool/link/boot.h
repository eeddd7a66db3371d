// The code download: finding the code file, loading and checking its image, relocating it
// to the address the handheld chooses and sending it in chunks.
//
// Code file, all numbers big-endian: length n (2 bytes), the image (n bytes, built for load
// address 0), checksum (2 bytes, the 16-bit sum of the image bytes), relocation count m
// (2 bytes), m offsets (2 bytes each) of the image words that hold addresses.
#pragma once

#include <cstdint>

constexpr std::uint16_t code_chunk_size = 200;
constexpr int code_candidate_size = 50;  // PATH element, '\' and name, with the zero byte
constexpr int code_path_size = 768;

// The code image on the heap (kept until the program ends), its length, and the slot of the
// code file while it is open (-1 otherwise).
extern std::uint8_t* code_image;
extern std::uint16_t code_length;
extern std::int16_t code_slot;

// Sends the code file's image to the handheld's boot service and disconnects.
void code_download(const char* name);
// Finds and opens the file, loads and checks its image; returns n, or 0 when the file is
// not found. The file stays open.
std::uint16_t code_load(const char* name);
// Opens the file from the current directory, else from the first PATH directory that has
// it; true when it is open in `code_slot`.
bool code_find(const char* name);
// Applies the relocations for load address `load_address` and closes the file.
void code_relocate(std::uint16_t load_address);
