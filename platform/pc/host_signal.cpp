// What both hosts share of the signal module: the restore routines, the end routine, and the
// record of an ending signal that the next safe point takes up. The host's handlers
// (host_signal_posix.cpp, host_signal_win32.cpp) record into it and wake the wait.
//
// The state is read and written by a signal handler or, on Windows, by the console's control
// thread: lock-free atomics, which are safe in both.
#include "platform/pc/host_signal.h"

#include "platform/pc/host_signal_internal.h"

#include <atomic>

namespace pc {
namespace {

std::atomic<int> recorded{0};  // the first ending signal, until it is taken up
std::atomic<int> taken{0};     // the end routine has been called
std::atomic<int> end_set{0};   // an end routine stands: the handler only records
SignalEnd end_routine = nullptr;

constexpr int max_restores = 8;
std::atomic<SignalRestore> restores[max_restores] = {};
std::atomic<int> restore_count{0};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<SignalRestore>::is_always_lock_free);

}  // namespace

void signal_detail::run_restores() {
    const int n = restore_count.load();
    for (int i = 0; i < n; ++i)
        if (SignalRestore r = restores[i].load()) r();
}

bool signal_detail::end_is_set() { return end_set.load() != 0; }

void signal_detail::record(int sig) {
    int none = 0;
    if (!taken.load()) recorded.compare_exchange_strong(none, sig);
}

void signal_restore_add(SignalRestore restore) {
    if (!restore) return;
    const int n = restore_count.load();
    for (int i = 0; i < n; ++i)
        if (restores[i].load() == restore) return;
    if (n >= max_restores) return;
    restores[n].store(restore);  // the entry first, then the count that shows it
    restore_count.store(n + 1);
}

void set_signal_end(SignalEnd end) {
    end_routine = end;
    end_set.store(end != nullptr);
}

int signal_pending() { return taken.load() ? 0 : recorded.load(); }

void signal_safe_point() {
    if (recorded.load(std::memory_order_relaxed) == 0 || taken.load() || !end_routine) return;
    const int sig = recorded.load();
    taken.store(1);
    recorded.store(0);
    end_routine(sig);
}

void signals_reset() {
    recorded.store(0);
    taken.store(0);
    signal_wake_drain();
}

}  // namespace pc
