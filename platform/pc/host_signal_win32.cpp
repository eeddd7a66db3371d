// The Windows side of the signal module: the console's control handler, the crash filter and
// the wake-up event of the host wait.
//
// The control handler runs on a thread of its own that the console starts for each event.
// For a hang-up it records the ending and wakes the wait, then gives the program a few
// seconds to end itself at a safe point (its exit ends this thread too); the host kills the
// process soon after the handler returns, so the handler ends it itself if the program has
// not, restore routines first.
#include "platform/pc/host_signal.h"

#include "platform/pc/host_signal_internal.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace pc {
namespace {

constexpr int hangup = 1;  // SIGHUP's number: the DOS layer ends with 128 + it
constexpr DWORD grace_ms = 4000;  // the host allows about five seconds after a close

bool installed = false;
HANDLE wake = nullptr;                     // manual reset: set until a wait drains it
std::atomic<HANDLE> break_event{nullptr};  // auto reset, once breaks are ours
LPTOP_LEVEL_EXCEPTION_FILTER earlier_filter = nullptr;

BOOL WINAPI on_control(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (HANDLE b = break_event.load()) {
            SetEvent(b);
            return TRUE;
        }
        signal_detail::run_restores();
        return FALSE;  // the host's default: the process ends
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (signal_detail::end_is_set()) {
            signal_detail::record(hangup);
            if (wake) SetEvent(wake);
            Sleep(grace_ms);  // the program's exit ends this thread before the time is up
        }
        signal_detail::run_restores();
        ExitProcess(128 + hangup);
    default: return FALSE;
    }
}

LONG WINAPI on_crash(EXCEPTION_POINTERS* info) {
    signal_detail::run_restores();
    return earlier_filter ? earlier_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int) {
    signal_detail::run_restores();
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

}  // namespace

void signals_install() {
    if (!wake) wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The newest control handler is asked first: taking ours out and putting it back puts
    // it in front of any added since.
    if (installed) SetConsoleCtrlHandler(on_control, FALSE);
    SetConsoleCtrlHandler(on_control, TRUE);
    if (!installed) {
        LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(on_crash);
        if (before != on_crash) earlier_filter = before;
        std::signal(SIGABRT, on_abort);
    }
    installed = true;
}

bool signals_in_front() { return installed; }

bool signal_is_ours(int sig) { return installed && (sig == hangup || sig == SIGABRT); }

int signal_wake_fd() { return -1; }

void* signal_wake_handle() { return wake; }

void signal_wake_drain() {
    if (wake) ResetEvent(wake);
}

void* signal_catch_breaks() {
    if (!break_event.load()) break_event.store(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    return break_event.load();
}

}  // namespace pc
