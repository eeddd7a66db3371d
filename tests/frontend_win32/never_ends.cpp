// A stand-in for the inspector in the contents reader's tests: never ends, and keeps the
// standard output it was given open, so that only the reader's deadline or a cancel ends it.
// Once it runs it sets the event named by PV_STARTED_EVENT, for a test that waits for that.
#include <windows.h>

int main() {
  wchar_t name[256] = {};
  if (GetEnvironmentVariableW(L"PV_STARTED_EVENT", name, 256) > 0) {
    HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (started != nullptr) SetEvent(started);
  }
  for (;;) Sleep(INFINITE);
}
