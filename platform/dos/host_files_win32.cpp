// The file services' host calls over Win32 (host_files.h).
//
// Names go to the wide calls (UTF-8 to UTF-16), so that names outside the ANSI code page
// work. Files are opened with CreateFileW, sharing read, write and delete as a POSIX host
// does, and handed to the C library as descriptors in binary mode. What a DOS file cannot be
// maps onto the Windows kinds: a reparse point (symbolic link, junction) is a link, a name
// Windows keeps for a device (NUL, CON, COM1, LPT1, with any extension, in any folder) and
// any handle that is not a disk file is `other`, and is never opened by its name. Errors are
// turned into the POSIX errno values the services above know. A file is committed with
// FlushFileBuffers; a folder cannot be flushed that way by an ordinary program, so renames are
// made with MOVEFILE_WRITE_THROUGH, which returns only once the move is on the disk.
#include "platform/dos/host_files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <cwctype>

#include "platform/dos/host_text_win32.h"

namespace dos::host {
namespace {

CallObserver observer = nullptr;

void report(const char* what, int fd, const std::string& path = {}, const std::string& to = {}) {
    if (observer != nullptr) observer(Call{what, fd, path, to});
}

// 100 ns ticks from 1601 to 1970.
constexpr long long epoch_ticks = 116444736000000000LL;

std::time_t time_of(const FILETIME& ft) {
    const long long ticks =
        (long long)((std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return std::time_t((ticks - epoch_ticks) / 10000000LL);
}

FILETIME filetime_of(std::time_t t) {
    const std::uint64_t ticks = std::uint64_t((long long)t * 10000000LL + epoch_ticks);
    FILETIME ft;
    ft.dwLowDateTime = DWORD(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = DWORD(ticks >> 32);
    return ft;
}

void set_errno_from(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE: errno = ENOENT; break;
    case ERROR_DIRECTORY: errno = ENOTDIR; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY: errno = EACCES; break;
    case ERROR_DIR_NOT_EMPTY: errno = ENOTEMPTY; break;
    case ERROR_CANT_RESOLVE_FILENAME: errno = ELOOP; break;
    case ERROR_TOO_MANY_OPEN_FILES: errno = EMFILE; break;
    case ERROR_WRITE_PROTECT: errno = EROFS; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_FILE_TOO_LARGE: errno = EFBIG; break;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_SECTOR_NOT_FOUND: errno = EIO; break;
    default: errno = EINVAL; break;
    }
}

void set_errno_from_last() { set_errno_from(GetLastError()); }

// The last component of a path.
std::string last_component(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !is_separator(path[start - 1]) && path[start - 1] != ':') --start;
    return path.substr(start, end - start);
}

// True when Windows takes the last component for a device whatever folder it is in: the
// reserved names, with or without an extension and trailing blanks.
bool device_component(const std::string& path) {
    std::string base = last_component(path);
    const std::size_t dot = base.find('.');
    if (dot != std::string::npos) base.resize(dot);
    while (!base.empty() && (base.back() == ' ')) base.pop_back();
    for (char& c : base) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
        base[3] >= '0' && base[3] <= '9')
        return true;
    return false;
}

bool symbolic_tag(DWORD tag) {
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Fills `e` from an open handle; `as_link` reports a link reparse point as a link.
bool fill_from_handle(HANDLE h, Entry& e, bool as_link) {
    if (GetFileType(h) != FILE_TYPE_DISK) {
        e = Entry{};
        e.kind = Kind::other;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        set_errno_from_last();
        return false;
    }
    e.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::folder : Kind::regular;
    if (as_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
            symbolic_tag(tag.ReparseTag))
            e.kind = Kind::link;
    }
    e.writable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    e.size = (long long)((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    e.modified = time_of(info.ftLastWriteTime);
    e.device = info.dwVolumeSerialNumber;
    e.file = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    e.names = info.nNumberOfLinks;
    return true;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool entry_by_name(const std::string& path, Entry& e, bool as_link) {
    if (device_component(path)) {
        e = Entry{};
        e.kind = Kind::other;
        return true;
    }
    const std::wstring w = wide_path(path);
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (as_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        const bool ok = fill_from_handle(h, e, as_link);
        CloseHandle(h);
        return ok;
    }
    // An entry that cannot be opened even for its attributes still tells them by name.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) {
        set_errno_from_last();
        return false;
    }
    e = Entry{};
    e.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::folder : Kind::regular;
    if (as_link && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) e.kind = Kind::link;
    e.writable = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    e.size = (long long)((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    e.modified = time_of(data.ftLastWriteTime);
    return true;
}

HANDLE os_handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

bool entry_of(const std::string& path, Entry& e) { return entry_by_name(path, e, false); }

bool link_entry_of(const std::string& path, Entry& e) { return entry_by_name(path, e, true); }

bool entry_of_open(int fd, Entry& e) {
    HANDLE h = os_handle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return fill_from_handle(h, e, true);
}

std::string real_path(const std::string& path) {
    if (device_component(path)) return std::string();
    HANDLE h = CreateFileW(wide_path(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), DWORD(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= buffer.size()) {
        buffer.assign(n + 1, L'\0');
        n = GetFinalPathNameByHandleW(h, buffer.data(), DWORD(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    if (n == 0 || n >= buffer.size()) return std::string();
    buffer.resize(n);
    if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        buffer = L"\\\\" + buffer.substr(8);
    } else if (buffer.compare(0, 4, L"\\\\?\\") == 0) {
        buffer.erase(0, 4);
    }
    return utf8_of(buffer);
}

std::string current_folder() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return ".";
    std::wstring buffer(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, buffer.data());
    if (got == 0 || got >= n) return ".";
    buffer.resize(got);
    return utf8_of(buffer);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && is_separator(folder.back())) return folder + name;
    return folder + "\\" + name;
}

bool is_root_path(const std::string& path) {
    if (path.size() == 1) return is_separator(path[0]);
    return path.size() == 3 && path[1] == ':' && is_separator(path[2]);
}

bool list_folder(const std::string& folder, std::vector<std::string>& names) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(wide_path(join(folder, "*")).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        // An empty folder has no entry at all on some file systems.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        set_errno_from_last();
        return false;
    }
    do {
        const std::wstring n = data.cFileName;
        if (n != L"." && n != L"..") names.push_back(utf8_of(n));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

int open_file(const std::string& path, Open how, int access) {
    // A device is never opened by its name: the open would reach the device itself.
    if (device_component(path)) {
        errno = EACCES;
        return -1;
    }
    const DWORD rights = access == 0   ? GENERIC_READ
                         : access == 1 ? GENERIC_WRITE
                                       : GENERIC_READ | GENERIC_WRITE;
    const DWORD disposition = how == Open::create ? CREATE_NEW : OPEN_EXISTING;
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | (how == Open::existing ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(wide_path(path).c_str(), rights, share_all, nullptr, disposition, flags,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), access == 0 ? _O_RDONLY : 0);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return -1;
    }
    _setmode(fd, _O_BINARY);
    if (access != 0) report("open", fd, path);
    return fd;
}

void make_blocking(int) {}

int close_file(int fd) {
    report("close", fd);
    return _close(fd);
}

long long read_file(int fd, void* data, std::size_t n) {
    return _read(fd, data, unsigned(n > 0x7FFFFFFF ? 0x7FFFFFFF : n));
}

long long write_file(int fd, const void* data, std::size_t n) {
    report("write", fd);
    return _write(fd, data, unsigned(n > 0x7FFFFFFF ? 0x7FFFFFFF : n));
}

long long seek_file(int fd, long long offset, int whence) {
    const int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    return _lseeki64(fd, offset, w);
}

bool resize_file(int fd, long long length) {
    report("resize", fd);
    return _chsize_s(fd, length) == 0;
}

bool set_modified(int fd, std::time_t t) {
    const FILETIME ft = filetime_of(t);
    if (SetFileTime(os_handle(fd), nullptr, nullptr, &ft)) return true;
    set_errno_from_last();
    return false;
}

bool disk_full_error(int error) { return error == ENOSPC || error == EFBIG; }

bool sync_file(int fd) {
    report("sync_file", fd);
    if (FlushFileBuffers(os_handle(fd))) return true;
    set_errno_from_last();
    return false;
}

bool sync_folder(const std::string& path) {
    report("sync_folder", -1, path);
    return true;
}

bool make_folder(const std::string& path) {
    if (CreateDirectoryW(wide_path(path).c_str(), nullptr)) return true;
    set_errno_from_last();
    return false;
}

bool remove_folder(const std::string& path) {
    if (RemoveDirectoryW(wide_path(path).c_str())) return true;
    set_errno_from_last();
    return false;
}

bool remove_file(const std::string& path) {
    report("remove", -1, path);
    if (DeleteFileW(wide_path(path).c_str())) return true;
    set_errno_from_last();
    return false;
}

bool rename_entry(const std::string& from, const std::string& to) {
    report("rename", -1, from, to);
    if (MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    set_errno_from_last();
    return false;
}

void set_read_only(const std::string& path, bool read_only) {
    const std::wstring w = wide_path(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return;
    const DWORD wanted =
        read_only ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (wanted != a) SetFileAttributesW(w.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted);
}

bool local_time(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }

void observe_calls(CallObserver o) { observer = o; }

}  // namespace dos::host
