// Start-up, the heap, the exit handler list and the library's last-resort stops.
#pragma once

#include <cstdint>

// ---- The data group -------------------------------------------------------------------
// All of the program's data lives in one data group addressed by 16-bit offsets; in this
// build it is an arena in host memory. `data_group_base` is the host address of offset 0.
extern std::uint8_t* data_group_base;
// Host address of a data group offset, and the offset of a host address inside it.
std::uint8_t* data_pointer(std::uint16_t offset);
std::uint16_t data_offset(const void* pointer);

// Recorded at start-up.
extern std::uint16_t psp_segment;
extern std::uint16_t dos_version;  // major in the low byte, minor in the high byte

// The copy of the DOS environment block (strings, each ended by a zero, then one empty one).
constexpr std::uint16_t environment_copy_size = 2048;
extern char environment_copy[environment_copy_size];

// ---- Program entry ----------------------------------------------------------------------
// Runs the start-up steps, calls `run_dump` and ends with `library_exit` of its result.
[[noreturn]] void program_entry();
// The program's main routine (the dump tool driver supplies it).
int run_dump();

// ---- Exit handler list ------------------------------------------------------------------
using ExitHandler = void (*)();
struct ExitNode {
    ExitNode* next = nullptr;
    ExitNode* previous = nullptr;
    ExitHandler handler = nullptr;
};
void exit_list_add(ExitNode* node, ExitHandler handler);
void run_exit_handlers();

// ---- Ending the program ------------------------------------------------------------------
[[noreturn]] void library_exit(std::uint16_t code);
// The text ends with '$', which is not shown (DOS function 09h).
[[noreturn]] void library_exit_message(const char* text, std::uint16_t code);
[[noreturn]] void unrecoverable_error(std::uint16_t code);
[[noreturn]] void library_abandon(const char* message, const char* detail);

// ---- Heap -------------------------------------------------------------------------------
// Returns the size of the one free block that the heap becomes.
std::uint32_t heap_init(void* start, void* end);
void* heap_alloc(std::uint16_t size);
void heap_free(void* pointer);
// Callback: (context, used flag, size word) for every block in address order.
using HeapWalkCallback = void (*)(void* context, int used, std::uint16_t size);
void heap_walk(HeapWalkCallback callback, void* context);
void heap_check();
// The last heap error: detail code and block offset, recorded before the 0x8410 stop.
extern std::uint16_t heap_error_detail;
extern std::uint16_t heap_error_offset;
