// The POSIX side of the signal module: the one handler of the signals that end or crash the
// program, and the wake-up pipe of the host wait.
#include "platform/pc/host_signal.h"

#include "platform/pc/host_signal_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace pc {
namespace {

constexpr int ending_signals[] = {SIGHUP, SIGTERM, SIGQUIT, SIGPIPE};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

volatile sig_atomic_t pipe_ignored_at_start = 0;
bool installed = false;
int wake[2] = {-1, -1};

bool is_crash(int sig) {
    for (int s : crash_signals)
        if (s == sig) return true;
    return false;
}

// The devices are back: the signal ends the process with its default action. Raised with
// the signal unblocked, so that it takes effect before the handler returns.
[[noreturn]] void end_with(int sig) {
    signal_detail::run_restores();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // a signal whose default is not to end (none of ours): end anyway
}

void on_signal(int sig) {
    const int saved_errno = errno;
    if (is_crash(sig)) end_with(sig);
    if (!signal_detail::end_is_set()) {
        // Nobody above to end the program in order: end it here, as the signal would have.
        if (sig == SIGPIPE && pipe_ignored_at_start) {
            errno = saved_errno;
            return;
        }
        end_with(sig);
    }
    signal_detail::record(sig);
    if (wake[1] >= 0) {
        const char b = 1;
        ssize_t w = write(wake[1], &b, 1);  // a full pipe already wakes the wait
        (void)w;
    }
    errno = saved_errno;
}

void open_wake_pipe() {
    if (wake[0] >= 0) return;
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
}

// Puts our handler on one signal. On the first installation an ignored ending signal stays
// ignored (SIGPIPE excepted, see the header); later, a signal found ignored is left so too.
// A crash signal that something else already handles (a sanitizer's report) is left to it.
void put_in_front(int sig, bool first) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0) return;
    if (now.sa_handler == on_signal) return;
    if (is_crash(sig) && now.sa_handler != SIG_DFL) return;
    if (now.sa_handler == SIG_IGN) {
        if (sig == SIGPIPE && first) pipe_ignored_at_start = 1;
        else return;
    }
    struct sigaction act {};
    act.sa_handler = on_signal;
    sigemptyset(&act.sa_mask);
    for (int s : ending_signals) sigaddset(&act.sa_mask, s);  // one handler at a time
    act.sa_flags = SA_RESTART;
    sigaction(sig, &act, nullptr);
}

}  // namespace

void signals_install() {
    const bool first = !installed;
    installed = true;
    open_wake_pipe();
    for (int s : ending_signals) put_in_front(s, first);
    for (int s : crash_signals) put_in_front(s, first);
}

bool signals_in_front() {
    struct sigaction now {};
    return sigaction(SIGTERM, nullptr, &now) != 0 || now.sa_handler == on_signal ||
           now.sa_handler == SIG_IGN;
}

bool signal_is_ours(int sig) {
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == on_signal;
}

int signal_wake_fd() { return wake[0]; }

void signal_wake_drain() {
    if (wake[0] < 0) return;
    char buf[64];
    while (read(wake[0], buf, sizeof buf) > 0) {}
}

}  // namespace pc
