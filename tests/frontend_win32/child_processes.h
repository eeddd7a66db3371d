// The processes that a process has started, for the tests that check a run leaves none behind.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

namespace frontend_win32_test {

// The processes still there that `parent` started from a program of that name (any case, any
// folder). A list of processes that cannot be had fails the test.
inline std::vector<DWORD> ChildrenNamed(DWORD parent, const wchar_t* name) {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no list of processes: error " << GetLastError();
    return found;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    const wchar_t* base = std::wcsrchr(entry.szExeFile, L'\\');
    base = base != nullptr ? base + 1 : entry.szExeFile;
    if (entry.th32ParentProcessID == parent && _wcsicmp(base, name) == 0)
      found.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace frontend_win32_test
