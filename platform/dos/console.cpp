// Console services: 09h write a '$'-ended string and 40h writes to handles 1 and 2 (the
// console device). Output bytes are code page 850 and reach stdout as UTF-8 (a byte below
// 0x80, control characters included, as it is), or as they are on a Windows console set to
// code page 850 (console_host.h); the captured console of tests keeps them unchanged, so
// that tests compare the program's own bytes.
#include "platform/dos/codepage.h"
#include "platform/dos/console_host.h"
#include "platform/dos/machine_state.h"

#include <cstring>
#include <string>

namespace dos {
namespace {

// A '$'-ended string never runs past one 64 KB segment.
constexpr std::size_t string_limit = 0xFFFF;

// 09h write string: DS:DX (ptr) points at text ended by '$'; AL becomes '$'.
void write_string(pc::CpuRegs& regs) {
    const char* text = static_cast<const char*>(regs.ptr);
    if (text) {
        const void* end = std::memchr(text, '$', string_limit);
        std::size_t n = end ? std::size_t(static_cast<const char*>(end) - text) : string_limit;
        console_write(text, n);
    }
    regs.set_al('$');
    succeed(regs);
}

// 40h write to handle: BX handle, CX count, DS:DX (ptr) data; AX becomes the count written.
void write_handle(pc::CpuRegs& regs) {
    if (regs.bx != 1 && regs.bx != 2) {
        fail(regs, 6);  // invalid handle: no file services here
        return;
    }
    if (regs.cx && regs.ptr) console_write(regs.ptr, regs.cx);
    regs.ax = regs.ptr ? regs.cx : 0;
    succeed(regs);
}

}  // namespace

void console_write(const void* data, std::size_t n) {
    if (machine_config().capture_console) {
        console_output().append(static_cast<const char*>(data), n);
        return;
    }
    const char* p = static_cast<const char*>(data);
    std::string converted;
    const bool as_utf8 = !console_host::takes_code_page();
    for (std::size_t i = 0; as_utf8 && i < n; ++i) {
        if (static_cast<unsigned char>(p[i]) >= 0x80) {
            converted = codepage::to_utf8(std::string_view(p, n));
            p = converted.data();
            n = converted.size();
            break;
        }
    }
    console_host::write_out(p, n);
}

void install_console_services() {
    register_function(0x09, "09h write string", write_string);
    register_function(0x40, "40h write to handle", write_handle);
}

}  // namespace dos
