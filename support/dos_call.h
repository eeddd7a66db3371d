// DOS calls: issuing a software interrupt with a record of register values, and the DOS
// function call that turns a DOS failure into a library error code.
#pragma once

#include <cstdint>

// Register record: ax, bx, cx, dx, si, di. Byte arguments go into the low or high byte (the
// function number in the high byte of ax). Where DS:DX (or DS:SI, ES:DI) would carry a data
// address, `ptr` carries the host address instead.
struct RegisterRecord {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    void* ptr = nullptr;
    void* ptr2 = nullptr;  // the second address of a function that takes two (ES:DI of 56h)
};

// Extended register record: adds es and ds, loaded before and stored after the interrupt.
struct SegmentRecord : RegisterRecord {
    std::uint16_t es = 0, ds = 0;
};

// Issues interrupt `number` with ax..di (and ptr) from `in`, stores them after it into
// `out` (which may be `in`) and returns the flags word (carry in bit 0).
std::uint16_t call_interrupt(std::uint8_t number, const RegisterRecord& in, RegisterRecord& out);
std::uint16_t call_interrupt_segments(std::uint8_t number, const SegmentRecord& in,
                                      SegmentRecord& out);

// DOS function call (interrupt 21h): 0 on success, a library error code on failure; `out`
// holds the registers as DOS left them in both cases.
std::int16_t call_dos(const RegisterRecord& in, RegisterRecord& out);
std::int16_t call_dos_segments(const SegmentRecord& in, SegmentRecord& out);

// The last DOS error: cleared by every call_dos; after a failure the DOS error number
// (sign-extended), or after DOS error 83 the critical-error code (low word) with the
// critical handler's ax (high word).
extern std::int32_t last_dos_error;
