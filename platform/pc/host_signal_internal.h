// What the shared half of the signal module (host_signal.cpp) gives each host's handlers
// (host_signal_posix.cpp, host_signal_win32.cpp). Every call here is safe in a signal handler
// and from another thread (a Win32 console control handler runs on a thread of its own).
#pragma once

namespace pc::signal_detail {

// Runs the restore routines that the layers registered.
void run_restores();
// True while an end routine stands: an ending signal is then only recorded.
bool end_is_set();
// Records an ending signal for the next safe point: the first one counts, and none is
// recorded once the end routine has been called.
void record(int signal);

}  // namespace pc::signal_detail
