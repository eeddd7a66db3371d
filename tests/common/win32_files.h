// Files and folders for the tests of the Windows sides: a file put in place with its bytes, a
// file read back, a folder removed with all it holds. Paths are UTF-8 or UTF-16, as the test
// at hand keeps them.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/utf16_win32.h"
#include "platform/win/win32_handle.h"

namespace win32_test {

// The file made anew (or emptied) with the bytes in it; fails the test when it cannot be.
inline void PutFile(const std::wstring& path, const void* data, std::size_t size) {
    const win::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << win::Utf8FromUtf16(path);
    ::DWORD wrote = 0;
    ASSERT_TRUE(::WriteFile(file.get(), data, static_cast<::DWORD>(size), &wrote, nullptr))
        << win::Utf8FromUtf16(path);
}

inline void PutFile(const std::wstring& path, std::string_view bytes) {
    PutFile(path, bytes.data(), bytes.size());
}

inline void PutFile(const std::string& path, std::string_view bytes) {
    PutFile(win::Utf16FromUtf8(path), bytes);
}

inline void PutFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    PutFile(win::Utf16FromUtf8(path), bytes.data(), bytes.size());
}

// The whole file; nothing when it cannot be opened.
inline std::optional<std::string> FileBytes(const std::string& path) {
    const win::Handle file(CreateFileW(win::Utf16FromUtf8(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    ::DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

// A file or a folder of that name is there.
inline bool Exists(const std::string& path) {
    return GetFileAttributesW(win::Utf16FromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The folder and all below it gone, read-only files too; what cannot go stays, silently.
inline void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const ::HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace win32_test
