// The handful of Win32 types, handles and error numbers that the front end's platform speaks.
//
// The names and values are those of the platform the front end was designed for, so that
// code above this layer reads like its design. Free of Qt and of any host header, so that
// both hosts' sides of a service can share it.
#pragma once

#include <cstdint>

namespace win {

using BOOL = int;
using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using REGSAM = DWORD;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Opaque handles. A handle is only ever compared, passed back or checked against the tables of
// this layer; it is never dereferenced by callers.
struct HKEY__;
using HKEY = HKEY__*;
struct HANDLE__;
using HANDLE = HANDLE__*;
struct HWND__;
using HWND = HWND__*;

// Win32 error numbers returned by the registry functions (and kept by GetLastError).
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// Last error of the kernel32/user32 functions of this layer (per thread, as on the platform).
DWORD GetLastError();
void SetLastError(DWORD code);

}  // namespace win
