// The handful of Win32 types, handles and error numbers that the front end's platform speaks.
//
// The names and values are those of the platform the front end was designed for, so that
// code above this layer reads like its design. Free of Qt and of any host header, so that
// both hosts' sides of a service can share it.
#pragma once

#include <cstdint>

// Beside <windows.h> (a Windows side that includes both) its macros of these names must not
// turn the layer's constants into numbers: they are set aside here and put back at the end.
#pragma push_macro("TRUE")
#undef TRUE
#pragma push_macro("FALSE")
#undef FALSE
#pragma push_macro("ERROR_SUCCESS")
#undef ERROR_SUCCESS
#pragma push_macro("ERROR_FILE_NOT_FOUND")
#undef ERROR_FILE_NOT_FOUND
#pragma push_macro("ERROR_ACCESS_DENIED")
#undef ERROR_ACCESS_DENIED
#pragma push_macro("ERROR_INVALID_HANDLE")
#undef ERROR_INVALID_HANDLE
#pragma push_macro("ERROR_WRITE_FAULT")
#undef ERROR_WRITE_FAULT
#pragma push_macro("ERROR_INVALID_PARAMETER")
#undef ERROR_INVALID_PARAMETER
#pragma push_macro("ERROR_MORE_DATA")
#undef ERROR_MORE_DATA
#pragma push_macro("ERROR_KEY_DELETED")
#undef ERROR_KEY_DELETED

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

#pragma pop_macro("ERROR_KEY_DELETED")
#pragma pop_macro("ERROR_MORE_DATA")
#pragma pop_macro("ERROR_INVALID_PARAMETER")
#pragma pop_macro("ERROR_WRITE_FAULT")
#pragma pop_macro("ERROR_INVALID_HANDLE")
#pragma pop_macro("ERROR_ACCESS_DENIED")
#pragma pop_macro("ERROR_FILE_NOT_FOUND")
#pragma pop_macro("ERROR_SUCCESS")
#pragma pop_macro("FALSE")
#pragma pop_macro("TRUE")
