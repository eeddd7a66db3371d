// The console output's host side over Win32. On a console the output code page is switched
// to 850 for the run and the program's bytes go out as they are; on a pipe or a file the
// bytes are UTF-8, the same as on POSIX. The code page is put back at every end of the run:
// the process's exit, and through the signal module's restore routines a closed console, the
// session's end and a crash. Bytes are written to the handle itself: the C library's stdout
// is in text mode and would add a CR before every LF.
#include <windows.h>

#include <cstdlib>

#include "platform/dos/console_host.h"
#include "platform/pc/host_signal.h"

namespace dos::console_host {
namespace {

// The console's code page before the run; 0 when nothing is to be put back. Taken once, by
// whichever end of the run comes first (a restore routine may run on another thread).
volatile LONG saved_code_page = 0;

void restore_code_page() {
    const LONG page = InterlockedExchange(&saved_code_page, 0);
    if (page != 0) SetConsoleOutputCP(UINT(page));
}

}  // namespace

bool takes_code_page() {
    // Asked at every write: a test or the program may point stdout elsewhere meanwhile.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    if (saved_code_page == 0) {
        const UINT now = GetConsoleOutputCP();
        if (now != 850) {
            if (!SetConsoleOutputCP(850)) return false;
            InterlockedExchange(&saved_code_page, LONG(now));
            std::atexit(restore_code_page);
            pc::signal_restore_add(restore_code_page);
        }
    }
    return true;
}

void write_out(const char* p, std::size_t n) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    while (n > 0) {
        DWORD w = 0;
        const DWORD chunk = n > 0x10000 ? 0x10000 : DWORD(n);
        if (!WriteFile(out, p, chunk, &w, nullptr) || w == 0) return;
        p += w;
        n -= w;
    }
}

}  // namespace dos::console_host
