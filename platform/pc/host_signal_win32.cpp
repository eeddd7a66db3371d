// The Windows side of the signal module: the console's control handler, the end of the
// session through a hidden window, the crash filter and the wake-up event of the host wait.
//
// The control handler runs on a thread of its own that the console starts for each event.
// For a closed console (and a logoff or shutdown, where the console still reports them) it
// records the hang-up and wakes the wait, then waits (without a fixed sleep) for the program
// to have ended itself at a safe point: the exit list has run when the last exit handler sets
// an event, and the program's own exit ends this thread anyway. The handler does not return
// before, because the host ends the process as soon as it does. Should the program not end
// within the time the host allows, the handler ends it, restore routines first.
//
// A console program that loads user32 (this one does) gets no control event for a logoff or a
// shutdown: Windows sends its top-level windows WM_QUERYENDSESSION and WM_ENDSESSION instead.
// A hidden top-level window on a thread of its own takes them (a message-only window would
// not: the session's end reaches top-level windows only); WM_ENDSESSION for an ending session
// is answered as the console's close is, and only once the program has ended, since the
// session may end as soon as the window has answered.
#include "platform/pc/host_signal.h"

#include "platform/pc/host_signal_internal.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace pc {
namespace {

constexpr int hangup = 1;  // SIGHUP's number: the DOS layer ends with 128 + it
// How long the program is given to end itself after the console's close or the session's
// end: the host ends the process about five seconds after a close.
constexpr DWORD grace_ms = 4500;

bool installed = false;
HANDLE wake = nullptr;                     // manual reset: set until a wait drains it
std::atomic<HANDLE> break_event{nullptr};  // auto reset, once breaks are ours
std::atomic<HANDLE> ended{nullptr};        // set once the exit handlers have run
LPTOP_LEVEL_EXCEPTION_FILTER earlier_filter = nullptr;

// The last exit handler (registered first): the program's ending is complete.
void note_ended() {
    if (HANDLE e = ended.load()) SetEvent(e);
}

// A hang-up from another thread (the console's handler, the session window): recorded for
// the next safe point, then the wait for the program's own end (its exit may end this thread
// first). Past the host's time the program is ended here, restore routines first.
void hang_up_and_wait() {
    bool done = false;
    if (signal_detail::end_is_set()) {
        signal_detail::record(hangup);
        if (wake) SetEvent(wake);
        if (HANDLE e = ended.load()) done = WaitForSingleObject(e, grace_ms) == WAIT_OBJECT_0;
    }
    if (!done) signal_detail::run_restores();
    ExitProcess(128 + hangup);
}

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
    case CTRL_SHUTDOWN_EVENT: hang_up_and_wait(); return TRUE;
    default: return FALSE;
    }
}

LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_QUERYENDSESSION: return TRUE;  // the session may end; the run ends with it
    case WM_ENDSESSION:
        if (w) hang_up_and_wait();
        return 0;
    default: return DefWindowProcW(window, message, w, l);
    }
}

// The session window's thread: the window, then its messages for as long as the process
// lives. Without a window station (a service) there is no session to end: it just ends.
DWORD WINAPI session_window_thread(void*) {
    WNDCLASSW type{};
    type.lpfnWndProc = on_session_message;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"pakdump session";
    if (!RegisterClassW(&type)) return 0;
    // Top-level and never shown: WS_POPUP without WS_VISIBLE, and no taskbar button.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, type.lpszClassName, L"pakdump", WS_POPUP, 0, 0,
                                  0, 0, nullptr, nullptr, type.hInstance, nullptr);
    if (!window) return 0;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}

void start_session_window() {
    if (HANDLE t = CreateThread(nullptr, 64 * 1024, session_window_thread, nullptr,
                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr))
        CloseHandle(t);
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
    if (!ended.load()) {
        ended.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::atexit(note_ended);  // registered before any other of ours: it runs after them
    }
    // The newest control handler is asked first: taking ours out and putting it back puts
    // it in front of any added since.
    if (installed) SetConsoleCtrlHandler(on_control, FALSE);
    SetConsoleCtrlHandler(on_control, TRUE);
    if (!installed) {
        LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(on_crash);
        if (before != on_crash) earlier_filter = before;
        std::signal(SIGABRT, on_abort);
        start_session_window();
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
