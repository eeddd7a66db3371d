// Waiting on the host without spending CPU: the default idle routine of `cpu_halt`.
//
// How this works. Layers that carry a device over a host file descriptor (a serial line, the
// keyboard on stdin) or, on Windows, a waitable handle (console input, an event) register it
// with a routine to run when it is ready; layers that need time (the 18.2 Hz timer tick)
// register a timed source that says when it is due next. `host_wait` sleeps in one poll()
// (on Windows one WaitForMultipleObjects()) until the first descriptor or handle is ready or
// the first timed source is due, then runs the ready routines. A routine usually raises an interrupt
// request; `cpu_halt` delivers it afterwards. A wait allocates nothing once the sources are
// registered: it runs a thousand times a second on a 9600-baud line. A signal that asks the
// program to end (host_signal.h) cuts a wait short, and every wait is a point where the
// program is ended for it.
#pragma once

#include <cstdint>
#include <functional>

namespace pc {

using WaitId = int;

// Registers a descriptor; `on_ready` gets poll()'s revents. Returns an id for removal.
// On Windows the descriptor is a C runtime one, waited on through its handle (events and
// revents mean nothing there: a ready handle gives POLLIN's value, 1).
WaitId add_wait_fd(int fd, short events, std::function<void(short revents)> on_ready);
// Windows only: registers a waitable handle (a HANDLE: console input, an event);
// `on_ready` runs when it is signalled. An auto-reset event is reset by the wait that sees
// it; a manual-reset one stays signalled until its routine resets it. At most 62 descriptors
// and handles take part in one wait (the host's limit, less the signal wake-up and the timer).
WaitId add_wait_handle(void* handle, std::function<void()> on_ready);
// Registers a timed source: `due` returns the monotonic time in nanoseconds at which it
// wants to run next (or -1 for never); `on_due` runs once that time has come.
WaitId add_wait_timer(std::function<std::int64_t()> due, std::function<void()> on_due);
// Registers a routine that runs at the start of every wait, before the sleep: a layer that
// gathers its output while the program runs hands it to the host here, in one piece.
WaitId add_wait_prepare(std::function<void()> before);
// A source removed while routines run (by a routine, or by what it calls) is not run again,
// not even later in the same wait; one added then takes part from the next wait on.
void remove_wait(WaitId id);
// Changes what a registered descriptor waits for; with 0 only a hang-up or an error of the
// descriptor ends a wait.
void set_wait_events(WaitId id, short events);
void clear_waits();

// Monotonic host clock in nanoseconds.
std::int64_t monotonic_ns();

// Sleeps until a registered source is ready or due (at most max_ms milliseconds; -1 for no
// limit; timed sources are kept to the microsecond on POSIX, to the host timer's grain on
// Windows) and runs its routine. With nothing registered and no limit it returns at once, so
// that a forgotten source cannot hang the program.
void host_wait(int max_ms = -1);

}  // namespace pc
