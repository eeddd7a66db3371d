// The console output's host side over POSIX: stdout, always UTF-8.
#include <unistd.h>

#include <cerrno>

#include "platform/dos/console_host.h"

namespace dos::console_host {

bool takes_code_page() { return false; }

void write_out(const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= std::size_t(w);
    }
}

}  // namespace dos::console_host
