// The heap: a first-fit allocator over one area of the data group.
//
// Every block starts with a size word that counts the whole block; sizes are even and at
// least 4. A free block holds, after its size word, the offset of the next free block (0
// for the last); the free list runs in ascending address order from a head block of size 0
// in the static area. The area is filled with 0xA5 at initialisation, so its last word, the
// end sentinel that lies outside every block, reads 0xA5A5 until something overruns it.
// Corruption or a bad pointer stops the program with the unrecoverable error 0x8410 after
// recording a detail code and the offending offset.
#include "support/startup.h"

#include <cstdint>
#include <cstring>

std::uint16_t heap_start = 0;
std::uint16_t heap_end = 0;
std::uint16_t heap_error_detail = 0;
std::uint16_t heap_error_offset = 0;

namespace {

constexpr std::uint16_t sentinel = 0xA5A5;
constexpr std::uint16_t head = free_list_head_offset;
bool heap_area_set = false;  // heap_init has been given an area with room for the sentinel

// Words are little-endian 16-bit values at data group offsets.
std::uint16_t word(std::uint32_t offset) {
    const std::uint8_t* p = data_group_base + offset;
    return std::uint16_t(p[0] | (p[1] << 8));
}
void set_word(std::uint32_t offset, std::uint16_t value) {
    std::uint8_t* p = data_group_base + offset;
    p[0] = std::uint8_t(value & 0xFF);
    p[1] = std::uint8_t(value >> 8);
}

std::uint16_t size_of(std::uint32_t block) { return word(block); }
std::uint16_t next_of(std::uint32_t block) { return word(block + 2); }
void set_size(std::uint32_t block, std::uint16_t v) { set_word(block, v); }
void set_next(std::uint32_t block, std::uint16_t v) { set_word(block + 2, v); }

[[noreturn]] void heap_error(std::uint16_t detail, std::uint32_t offset) {
    heap_error_detail = detail;
    heap_error_offset = std::uint16_t(offset);
    unrecoverable_error(0x8410);
}

// A free block that may be read: inside the heap with room for its two words, not running
// past the heap end, and at least 4 bytes above the block before it. Guards the list walks against a list that an overrun
// has damaged, so that they never read outside the heap.
void check_free_link(std::uint32_t block, std::uint32_t previous) {
    if (block < heap_start || block + 4 > heap_end || (previous != head && block < previous + 4) ||
        block + word(block) > heap_end)
        heap_error(5, block);
}

}  // namespace

std::uint32_t heap_init(void* start, void* end) {
    if (start) {
        std::uint32_t s = data_offset(start);
        std::uint32_t e = std::uint32_t(static_cast<std::uint8_t*>(end) - data_group_base);
        s = (s + 1) & ~1u;  // blocks lie on even offsets
        e &= ~1u;
        heap_start = std::uint16_t(s);
        heap_end = std::uint16_t(e >= s + 2 ? e - 2 : s);  // the sentinel is the last word
        heap_area_set = e >= s + 2;
    }
    heap_error_detail = 0;
    heap_error_offset = 0;
    set_size(head, 0);
    set_next(head, 0);
    // No area yet, or one without room for the sentinel: nothing of it is written.
    if (!heap_area_set) return 0;
    std::memset(data_group_base + heap_start, 0xA5, std::size_t(heap_end - heap_start) + 2);
    std::uint16_t size = std::uint16_t(heap_end - heap_start);
    if (size >= 4) {
        set_size(heap_start, size);
        set_next(heap_start, 0);
        set_next(head, heap_start);
    } else {
        size = 0;  // no room for a single block
    }
    return size;
}

void* heap_alloc(std::uint16_t size) {
    std::uint32_t need = std::uint32_t(size) + 2;
    if (need & 1) ++need;
    if (need < 4) need = 4;

    std::uint32_t previous = head;
    for (std::uint32_t block = next_of(head); block != 0; block = next_of(block)) {
        check_free_link(block, previous);
        std::uint16_t have = size_of(block);
        if (have >= need) {
            std::uint16_t follower = next_of(block);
            if (have - need < 4) {
                set_next(previous, follower);  // the whole block, spare bytes and all
            } else {
                std::uint32_t rest = block + need;
                set_size(rest, std::uint16_t(have - need));
                set_next(rest, follower);
                set_next(previous, std::uint16_t(rest));
                set_size(block, std::uint16_t(need));
            }
            return data_pointer(std::uint16_t(block + 2));
        }
        previous = block;
    }
    return nullptr;
}

void heap_free(void* pointer) {
    if (!pointer) return;

    // Validate: the sentinel first, then the block itself. The pointer is looked at as a
    // host address before anything is read through it.
    std::uintptr_t address = reinterpret_cast<std::uintptr_t>(pointer);
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data_group_base);
    std::uint16_t shown = std::uint16_t(address - base - 2);
    if (word(heap_end) != sentinel) heap_error(9, shown);
    if (address < base + heap_start + 2 || address > base + heap_end) heap_error(1, shown);
    std::uint32_t block = std::uint32_t(address - base - 2);
    std::uint16_t size = size_of(block);
    if (block + size > heap_end || size < 4 || (size & 1)) heap_error(1, block);

    // The free blocks around it: `previous` (or the head) below, `next` above.
    std::uint32_t previous = head;
    std::uint32_t next = next_of(head);
    while (next != 0) {
        check_free_link(next, previous);
        if (next > block) break;
        previous = next;
        next = next_of(next);
    }
    if (next != 0 && block + size > next) heap_error(2, block);
    if (previous != head && previous + size_of(previous) > block) heap_error(3, block);

    if (next != 0 && block + size == next) {
        set_size(block, std::uint16_t(size + size_of(next)));
        set_next(block, next_of(next));
    } else {
        set_next(block, std::uint16_t(next));
    }
    if (previous != head && previous + size_of(previous) == block) {
        set_size(previous, std::uint16_t(size_of(previous) + size_of(block)));
        set_next(previous, next_of(block));
    } else {
        set_next(previous, std::uint16_t(block));
    }
}

void heap_walk(HeapWalkCallback callback, void* context) {
    if (word(heap_end) != sentinel) heap_error(8, heap_end);

    // Used blocks from `position` up to `limit`, then the free block at `limit`.
    auto walk_used = [&](std::uint32_t& position, std::uint32_t limit) {
        while (position < limit) {
            std::uint16_t size = size_of(position);
            if (size < 4 || (size & 1)) heap_error(6, position);
            if (position + size > limit) heap_error(7, position);
            if (callback) callback(context, 1, size);
            position += size;
        }
    };

    std::uint32_t position = heap_start;
    std::uint32_t previous = head;
    for (std::uint32_t block = next_of(head); block != 0; block = next_of(block)) {
        check_free_link(block, previous);
        std::uint16_t follower = next_of(block);
        if (follower != 0 && follower < block + 4) heap_error(5, block);
        walk_used(position, block);
        if (callback) callback(context, 0, size_of(block));
        position = block + size_of(block);
        previous = block;
    }
    walk_used(position, heap_end);
}

void heap_check() { heap_walk(nullptr, nullptr); }
