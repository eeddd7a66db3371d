// Start-up, the heap, the exit handler list and the library's last-resort stops.
//
// How this works. Start-up sizes the program's one data group from the memory block that DOS
// gave the program, refuses to run with too little memory or a DOS older than 3.20, and lays
// the group out from low to high offsets:
//
//   0                     guard word 0x5555 (never written by the program)
//   2                     free list head of the heap (a block of size 0 and its next word)
//   6 .. static_data_size the rest of the library's static area, cleared at start-up
//   static_data_size      the heap, up to the stack base; its last word is the end sentinel
//   top - stack_size      the stack area, filled with 0x55, up to `top`
//
// In this build the group is an arena in host memory of exactly `top` bytes; the heap hands
// out host pointers into it and keeps 16-bit offsets in its size and next words.
#pragma once

#include <cstdint>

// ---- Sizes of the data group ----------------------------------------------------------
// The static area of the library inside the data group (guard word included).
constexpr std::uint16_t static_data_size = 1024;
constexpr std::uint16_t stack_size = 4096;
constexpr std::uint32_t minimum_heap_size = 8192;
constexpr std::uint16_t data_group_max_paragraphs = 4095;  // 65,520 bytes
constexpr std::uint16_t guard_word = 0x5555;
// Offsets inside the static area.
constexpr std::uint16_t guard_word_offset = 0;
constexpr std::uint16_t free_list_head_offset = 2;

// ---- The data group -------------------------------------------------------------------
// All of the program's data lives in one data group addressed by 16-bit offsets; in this
// build it is an arena in host memory. `data_group_base` is the host address of offset 0.
extern std::uint8_t* data_group_base;
// Host address of a data group offset, and the offset of a host address inside it.
std::uint8_t* data_pointer(std::uint16_t offset);
std::uint16_t data_offset(const void* pointer);

// Size of the data group in bytes (`top`), 0 before start-up.
extern std::uint32_t data_group_size;

// Recorded at start-up.
extern std::uint16_t psp_segment;
extern std::uint16_t dos_version;  // major in the low byte, minor in the high byte

// The copy of the DOS environment block (strings, each ended by a zero, then one empty one).
constexpr std::uint16_t environment_copy_size = 2048;
extern char environment_copy[environment_copy_size];

// ---- Program entry ----------------------------------------------------------------------
// The start-up steps alone, up to the environment copy: returns when the program may run,
// ends it with "INSUFFICIENT MEMORY" and exit code 1 otherwise. Each call starts afresh
// (a new data group, an empty exit handler list).
void library_start();
// The program's main routine, handed to the start-up by the program itself (as a C run-time
// calls `main`): the library names nothing of the program above it.
using ProgramMain = int (*)();
// Runs the start-up steps, calls `program` and ends with `library_exit` of its result.
[[noreturn]] void program_entry(ProgramMain program);

// ---- Exit handler list ------------------------------------------------------------------
// A circular doubly linked list whose head is a static node; nodes belong to their
// registrants. Adding a node that is already linked only changes its handler.
using ExitHandler = void (*)();
struct ExitNode {
    ExitNode* next = nullptr;
    ExitNode* previous = nullptr;
    ExitHandler handler = nullptr;
};
void exit_list_add(ExitNode* node, ExitHandler handler);
// Calls every handler once, in the order of adding. A handler that ends the program itself
// makes the ending continue with the next handler, so that none runs twice.
void run_exit_handlers();
// Empties the list (start-up).
void exit_list_reset();
// True once run_exit_handlers has begun: the program is on its way out.
bool exit_handlers_started();

// ---- Ending the program ------------------------------------------------------------------
[[noreturn]] void library_exit(std::uint16_t code);
// The text ends with '$', which is not shown (DOS function 09h).
[[noreturn]] void library_exit_message(const char* text, std::uint16_t code);
[[noreturn]] void unrecoverable_error(std::uint16_t code);
[[noreturn]] void library_abandon(const char* message, const char* detail);
// Exit code of a run that a host signal ended: 128 + the signal number, as a shell shows it.
constexpr std::uint16_t signal_exit_base = 128;

// ---- Heap -------------------------------------------------------------------------------
// Takes the area from `start` up to (not including) `end` as the heap (or, with a null
// start, the area of the last call), fills it with 0xA5 and makes it one free block.
// Returns the size of that block.
std::uint32_t heap_init(void* start, void* end);
void* heap_alloc(std::uint16_t size);
void heap_free(void* pointer);
// Callback: (context, used flag, size word) for every block in address order.
using HeapWalkCallback = void (*)(void* context, int used, std::uint16_t size);
void heap_walk(HeapWalkCallback callback, void* context);
void heap_check();
// Heap bounds: offset of the first block and of the end sentinel (the heap's last word).
extern std::uint16_t heap_start;
extern std::uint16_t heap_end;
// The last heap error: detail code and block offset, recorded before the 0x8410 stop.
extern std::uint16_t heap_error_detail;
extern std::uint16_t heap_error_offset;
