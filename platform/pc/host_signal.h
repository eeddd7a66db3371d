// The host signals that end a program (SIGHUP, SIGTERM, SIGQUIT, SIGPIPE) and the crash
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), in one place for the whole process.
//
// How this works. One handler stands on every one of these signals; nothing else in the
// layers installs a handler for them, so there is no chain of handlers to call each other.
// - While a layer above has set an end routine (the DOS layer does when its machine starts),
//   the handler of an ending signal only records the signal (the first one counts) and
//   writes a byte into a pipe that every host wait polls, so that a wait under way returns at
//   once. The program is then ended from ordinary code at the next safe point: every host
//   wait calls `signal_safe_point`, and so does the layer above at its own points. The end
//   routine is called there once; a second signal while the program ends is only recorded.
// - Without an end routine, the handler puts the devices back and the process ends with the
//   signal, as it would have without us.
// - A crash signal puts the devices back and goes on with the default action.
// "Putting the devices back" runs the restore routines that the layers registered (the
// serial line's settings, the terminal's mode); they run inside the handler, so they use
// only calls that are safe there. An ending signal that was ignored when the handlers were
// first put in place stays ignored (a run under nohup), except SIGPIPE while an end routine
// is set: a program whose console output has nowhere to go cannot be told so otherwise.
//
// On Windows the console's control events stand for the signals: the console window closed,
// a logoff or a shutdown is a hang-up (recorded as SIGHUP's number, 1, so that the program
// ends with status 129 as on POSIX); the wake-up is an event, not a pipe. Ctrl-C and
// Ctrl-Break end the process, restore routines first, until the keyboard layer takes them
// with `signal_catch_breaks`. A crash (an unhandled exception, abort()) runs the restore
// routines and goes on to the host's own end.
#pragma once

namespace pc {

// Puts the handlers in place; once they are, a further call puts ours back on any signal
// where another handler has since taken our place. Never fails the program: a signal whose
// handler cannot be set is left as it is.
void signals_install();
// True when our handler stands on SIGTERM (one call, cheap enough to ask once per wait).
bool signals_in_front();
// True when our handler stands on this signal (a crash signal that a sanitizer handles is
// left to it).
bool signal_is_ours(int signal);

// A routine that puts a device back; called from a signal handler, so it must use only
// calls that are safe there and must cope with having nothing to do. At most 8 are kept;
// adding one that is already there changes nothing.
using SignalRestore = void (*)();
void signal_restore_add(SignalRestore restore);

// The routine that ends the program at a safe point, with the signal's number; nullptr for
// none (the process then ends in the handler).
using SignalEnd = void (*)(int signal);
void set_signal_end(SignalEnd end);

// The recorded signal that the end routine has not taken up yet; 0 for none.
int signal_pending();
// A point where the program may end: when a signal is pending and an end routine is set,
// takes the signal up and calls the routine. Returns at once otherwise (one load).
void signal_safe_point();
// Forgets a recorded or taken signal (a new machine starts).
void signals_reset();

// The descriptor that becomes readable when a signal has been recorded (-1 before
// signals_install); `signal_wake_drain` empties it once a wait has seen it.
int signal_wake_fd();
void signal_wake_drain();
// Windows only: the event that is set when a signal has been recorded (nullptr before
// signals_install); `signal_wake_drain` resets it. signal_wake_fd is -1 there.
void* signal_wake_handle();
// Windows only: from the first call on, Ctrl-Break (and Ctrl-C, while the console still
// turns it into an event rather than a key) no longer ends the process: each sets the
// returned auto-reset event, which the keyboard layer waits on (add_wait_handle) and answers
// with interrupt 23h. Returns the same event at every call; nullptr if none can be made.
void* signal_catch_breaks();

}  // namespace pc
