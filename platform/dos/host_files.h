// The host calls of the DOS layer's file services: what an entry is, folder listings, file
// descriptors, times, and the host's folders. One side per host (host_files_posix.cpp,
// host_files_win32.cpp); the file services above keep the DOS semantics and error numbers
// and never call the host themselves.
//
// Host paths are UTF-8 strings. A call that fails leaves the C library's errno set to the
// POSIX error that tells why (the Win32 side maps its errors onto them), so that one table
// (dos_error_from_errno) gives the DOS error for both hosts. Files are always opened in
// binary mode: DOS programs see the bytes as they are.
//
// Tests can watch the calls that change the disk (observe_calls): the order in which a file's
// data, its new name and its folder reach the disk is the point of some services above.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace dos::host {

// What a host entry is. `other` is anything a DOS file cannot be: a FIFO, a device node or a
// device name, a socket.
enum class Kind : std::uint8_t { none, regular, folder, link, other };

struct Entry {
    Kind kind = Kind::none;
    bool writable = true;  // some write permission (POSIX), not read-only (Win32)
    long long size = 0;
    std::time_t modified = 0;
    // Identity: two entries with the same pair are the same file.
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    // The names the file has in its file system (hard links); a DOS file has one.
    std::uint32_t names = 1;
};

// The entry at `path`, symbolic links followed; false (errno set) when it is not there.
bool entry_of(const std::string& path, Entry& e);
// The entry itself, a link not followed (kind `link`).
bool link_entry_of(const std::string& path, Entry& e);
// The entry an open descriptor designates.
bool entry_of_open(int fd, Entry& e);

// The absolute path with every link resolved, or "" when it cannot be told.
std::string real_path(const std::string& path);
// The process's current folder ("." when it cannot be told).
std::string current_folder();
// `name` in `folder`, with the host's separator.
std::string join(const std::string& folder, const std::string& name);
// True for a character that separates host path components.
bool is_separator(char c);
// True when `path` is a root that keeps its closing separator ("/", "C:\").
bool is_root_path(const std::string& path);

// The names in a folder, "." and ".." left out; false when it cannot be listed.
bool list_folder(const std::string& folder, std::vector<std::string>& names);

// Opens a file for DOS. `access` 0 read, 1 write, 2 both. Never waits (a FIFO or a device
// put there meanwhile does not hold the call) and never makes a controlling terminal.
enum class Open {
    existing,  // what is there, links followed
    create,    // a new file; fails (EEXIST) when anything of that name is there
    replace,   // the entry itself, not a link; the caller cuts it to length 0
};
int open_file(const std::string& path, Open how, int access);
// After open_file succeeded: back to blocking transfers.
void make_blocking(int fd);
int close_file(int fd);
// Transfers; -1 with errno on failure (EINTR is retried by the caller).
long long read_file(int fd, void* data, std::size_t n);
long long write_file(int fd, const void* data, std::size_t n);
// Moves the pointer (whence 0 start, 1 current, 2 end); the new position or -1.
long long seek_file(int fd, long long offset, int whence);
// Cuts or extends the file to `length`.
bool resize_file(int fd, long long length);
// Sets the modification time (the access time is left as it is).
bool set_modified(int fd, std::time_t t);
// True when errno tells of a full disk or a file at its size limit.
bool disk_full_error(int error);
// Hands the file's data and size to the disk and waits until it holds them.
bool sync_file(int fd);
// Hands a folder's entries (names made, removed or renamed in it) to the disk and waits until
// it holds them. Win32: nothing to do, its renames are written through (rename_entry).
bool sync_folder(const std::string& path);

// Folders and entries by name.
bool make_folder(const std::string& path);
bool remove_folder(const std::string& path);
bool remove_file(const std::string& path);
// Renames `from` to `to`, replacing a regular file under `to` in one step.
bool rename_entry(const std::string& from, const std::string& to);
// Takes away (or gives back) the write permission of a file.
void set_read_only(const std::string& path, bool read_only);

// Local time of a host time.
bool local_time(std::time_t t, std::tm& out);

// Tests: one call that changes the disk, reported as it is made (an open once it succeeded,
// the others before the host is asked). `what` is "open" (a file opened for writing: `path`,
// and `fd` as it was opened), "write", "resize", "sync_file", "close" (of any descriptor),
// "remove", "rename" (`path` to `to`) or "sync_folder" (`path`); `fd` is -1 for the calls by
// name.
struct Call {
    const char* what;
    int fd;
    std::string path;
    std::string to;
};
using CallObserver = void (*)(const Call& call);
// Reports every such call to `observer` from now on; null stops it.
void observe_calls(CallObserver observer);

}  // namespace dos::host
