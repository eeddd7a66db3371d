// Start-up: sizing and laying out the data group, the DOS version test, the environment
// copy, and the ways out of the program (library_exit and the unrecoverable-error stop).
#include "support/startup.h"

#include "platform/dos/dos.h"
#include "platform/pc/cpu.h"
#include "support/dos_call.h"

#include <cstdlib>
#include <cstring>
#include <vector>

std::uint8_t* data_group_base = nullptr;
std::uint32_t data_group_size = 0;
std::uint16_t psp_segment = 0;
std::uint16_t dos_version = 0;
char environment_copy[environment_copy_size];

namespace {

std::vector<std::uint8_t> data_group;

constexpr std::uint16_t lowest_dos_version = 0x0314;  // 3.20 as major * 256 + minor
// The part of the static area that start-up clears: everything after the guard word and
// the free list head.
constexpr std::uint16_t zero_area_start = 6;

std::uint16_t dos_function(std::uint8_t ah, std::uint16_t al = 0) {
    return std::uint16_t((ah << 8) | (al & 0xFF));
}

// A host signal that ends the program (a hang-up, a termination request, a closed pipe),
// called by the DOS layer at a safe point: the usual way out, so that the exit handlers run
// (the pack transfer removes its partial file). When the program is already on its way out
// the ending under way goes on instead, so that no exit handler is cut off half-way.
void end_for_host_signal(int signal) {
    if (exit_handlers_started()) return;
    library_exit(std::uint16_t(signal_exit_base + signal));
}

[[noreturn]] void memory_failure() { library_exit_message("\r\nINSUFFICIENT MEMORY\r\n$", 1); }

// Copies the environment block string by string, up to and including the empty string
// that ends it. A block larger than the copy is cut after the last string that fits, so
// the copy always ends with its empty string and nothing is written past it.
void copy_environment(std::uint16_t segment) {
    const char* block = static_cast<const char*>(dos::segment_pointer(segment));
    std::size_t used = 0;
    if (block) {
        while (*block) {
            std::size_t n = std::strlen(block) + 1;
            if (used + n + 1 > environment_copy_size) break;
            std::memcpy(environment_copy + used, block, n);
            used += n;
            block += n;
        }
    }
    environment_copy[used] = 0;
    if (used == 0) environment_copy[1] = 0;  // an empty environment: two zero bytes
}

}  // namespace

std::uint8_t* data_pointer(std::uint16_t offset) { return data_group_base + offset; }

std::uint16_t data_offset(const void* pointer) {
    return std::uint16_t(static_cast<const std::uint8_t*>(pointer) - data_group_base);
}

void program_entry(ProgramMain program) {
    library_start();
    library_exit(std::uint16_t(program()));
}

void library_start() {
    exit_list_reset();
    dos::on_host_signal(end_for_host_signal);

    // 1. Interrupts off while the segment registers are set; record the PSP segment.
    pc::cpu_cli();
    RegisterRecord r;
    r.ax = dos_function(0x62);
    call_interrupt(0x21, r, r);
    psp_segment = r.bx;

    // 2. Paragraphs from the data group to the end of the memory block, at most 4095.
    const std::uint8_t* psp = static_cast<const std::uint8_t*>(dos::segment_pointer(psp_segment));
    std::uint16_t top_of_memory = psp ? std::uint16_t(psp[2] | (psp[3] << 8)) : 0;
    std::uint16_t group = dos::data_group_segment();
    std::uint32_t paragraphs = top_of_memory > group ? std::uint32_t(top_of_memory - group) : 0;
    if (paragraphs > data_group_max_paragraphs) paragraphs = data_group_max_paragraphs;
    std::uint32_t top = paragraphs * 16;

    // 3. Room for the static data and the stack at all?
    if (top <= std::uint32_t(static_data_size) + stack_size) {
        pc::cpu_sti();
        memory_failure();
    }

    // 4. The stack is in place: interrupts on. Give the rest of the block back to DOS.
    data_group.assign(top, 0);
    data_group_base = data_group.data();
    data_group_size = top;
    data_group_base[guard_word_offset] = guard_word & 0xFF;
    data_group_base[guard_word_offset + 1] = guard_word >> 8;
    pc::cpu_sti();
    SegmentRecord resize;
    resize.ax = dos_function(0x4A);
    resize.es = psp_segment;
    resize.bx = std::uint16_t(group + paragraphs - psp_segment);
    call_interrupt_segments(0x21, resize, resize);

    // 5. The heap must get its minimum between the static data and the stack.
    std::uint32_t stack_base = top - stack_size;
    if ((minimum_heap_size >> 16) != 0 || stack_base < static_data_size ||
        stack_base - static_data_size < (minimum_heap_size & 0xFFFF)) {
        memory_failure();
    }

    // 6. Clear the zero-initialised static area.
    std::memset(data_group_base + zero_area_start, 0, static_data_size - zero_area_start);

    // 7. The heap: from the end of the static data to the stack base.
    heap_init(data_pointer(static_data_size), data_pointer(std::uint16_t(stack_base)));

    // 8. The stack area, so that the part never reached stays recognisable.
    std::memset(data_group_base + stack_base, 0x55, stack_size);

    // 9. DOS 3.20 or later; an older one gets the memory failure's message and code.
    r = RegisterRecord{};
    r.ax = dos_function(0x30);
    call_interrupt(0x21, r, r);
    std::uint16_t version = r.ax;
    std::uint16_t comparable = std::uint16_t(((version & 0xFF) << 8) | (version >> 8));
    if (comparable < lowest_dos_version) memory_failure();

    // 10. Record the version; copy the environment.
    dos_version = version;
    std::uint16_t env_segment = psp ? std::uint16_t(psp[0x2C] | (psp[0x2D] << 8)) : 0;
    copy_environment(env_segment);
}

void library_exit(std::uint16_t code) {
    run_exit_handlers();
    RegisterRecord r;
    r.ax = dos_function(0x4C, code & 0xFF);
    call_interrupt(0x21, r, r);
    // DOS does not come back from 4Ch; should a layer without it do so, end here anyway.
    std::_Exit(code & 0xFF);
}

void library_exit_message(const char* text, std::uint16_t code) {
    RegisterRecord r;
    r.ax = dos_function(0x09);
    r.ptr = const_cast<char*>(text);
    call_interrupt(0x21, r, r);
    library_exit(code);
}

void unrecoverable_error(std::uint16_t code) {
    static const char prefix[] = "\r\nQLIB UNRECOVERABLE ERROR ";
    char text[sizeof prefix + 2 + 1 + 3 + 1];
    std::memcpy(text, prefix, sizeof prefix - 1);
    char* out = text + sizeof prefix - 1;
    // Upper-case hexadecimal without leading zeros: the top 6 bits, a blank, the low 10.
    auto put_hex = [&out](unsigned value) {
        char digits[4];
        int n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value);
        while (n) *out++ = digits[--n];
    };
    put_hex(code >> 10);
    *out++ = ' ';
    put_hex(code & 0x3FF);
    *out++ = '$';
    *out = 0;
    library_exit_message(text, 1);
}
