// A Win32 handle closed at the end of its scope, and a write that puts all of its bytes out:
// for the Windows sides of the front end and its helpers, which include <windows.h>.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string_view>

// Beside platform/win/handles.h, whose HANDLE and DWORD are the layer's own types, these are
// the host's (hence ::).
namespace win {

// Closes a handle when it goes out of scope; INVALID_HANDLE_VALUE and null are no handle.
class Handle {
 public:
  explicit Handle(::HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ::HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void Reset(::HANDLE handle) {
    Close();
    handle_ = handle;
  }
  void Close() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  ::HANDLE handle_;
};

// Writes every byte to the handle (a pipe may take fewer than asked at a time); false when a
// write fails or takes none.
inline bool WriteAll(::HANDLE handle, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ::DWORD wrote = 0;
    if (!WriteFile(handle, bytes.data() + done, static_cast<::DWORD>(bytes.size() - done), &wrote,
                   nullptr) ||
        wrote == 0)
      return false;
    done += wrote;
  }
  return true;
}

}  // namespace win
