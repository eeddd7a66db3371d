// The file services' host calls over POSIX (host_files.h).
#include "platform/dos/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace dos::host {
namespace {

CallObserver observer = nullptr;

void report(const char* what, int fd, const std::string& path = {}, const std::string& to = {}) {
    if (observer != nullptr) observer(Call{what, fd, path, to});
}

void fill(const struct stat& st, Entry& e) {
    if (S_ISLNK(st.st_mode)) e.kind = Kind::link;
    else if (S_ISREG(st.st_mode)) e.kind = Kind::regular;
    else if (S_ISDIR(st.st_mode)) e.kind = Kind::folder;
    else e.kind = Kind::other;
    e.writable = (st.st_mode & 0222) != 0;
    e.size = (long long)st.st_size;
    e.modified = st.st_mtime;
    e.device = std::uint64_t(st.st_dev);
    e.file = std::uint64_t(st.st_ino);
    e.names = std::uint32_t(st.st_nlink);
}

}  // namespace

bool entry_of(const std::string& path, Entry& e) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    fill(st, e);
    return true;
}

bool link_entry_of(const std::string& path, Entry& e) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    fill(st, e);
    return true;
}

bool entry_of_open(int fd, Entry& e) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    fill(st, e);
    return true;
}

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::string();
    return buffer;
}

std::string current_folder() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool is_separator(char c) { return c == '/'; }

bool is_root_path(const std::string& path) { return path == "/"; }

bool list_folder(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);
    return true;
}

int open_file(const std::string& path, Open how, int access) {
    // O_NONBLOCK: a FIFO put there meanwhile must not hold the call; the caller refuses it.
    int flags = (access == 0   ? O_RDONLY
                 : access == 1 ? O_WRONLY
                               : O_RDWR) |
                O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (how == Open::create) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
    if (how == Open::replace) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (access != 0 && fd >= 0) report("open", fd, path);
    return fd;
}

void make_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

int close_file(int fd) {
    report("close", fd);
    return ::close(fd);
}

long long read_file(int fd, void* data, std::size_t n) { return ::read(fd, data, n); }

long long write_file(int fd, const void* data, std::size_t n) {
    report("write", fd);
    return ::write(fd, data, n);
}

long long seek_file(int fd, long long offset, int whence) {
    const int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    return (long long)::lseek(fd, off_t(offset), w);
}

bool resize_file(int fd, long long length) {
    report("resize", fd);
    return ::ftruncate(fd, off_t(length)) == 0;
}

bool set_modified(int fd, std::time_t t) {
    const timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    return ::futimens(fd, times) == 0;
}

bool disk_full_error(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

bool sync_file(int fd) {
    report("sync_file", fd);
    return ::fsync(fd) == 0;
}

bool sync_folder(const std::string& path) {
    report("sync_folder", -1, path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

bool make_folder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }
bool remove_folder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }
bool remove_file(const std::string& path) {
    report("remove", -1, path);
    return ::unlink(path.c_str()) == 0;
}

bool rename_entry(const std::string& from, const std::string& to) {
    report("rename", -1, from, to);
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void set_read_only(const std::string& path, bool read_only) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    mode_t mode = st.st_mode & 07777;
    if (read_only) {
        mode &= mode_t(~0222);
    } else {
        mode |= 0200;
    }
    ::chmod(path.c_str(), mode);
}

bool local_time(std::time_t t, std::tm& out) { return ::localtime_r(&t, &out) != nullptr; }

void observe_calls(CallObserver o) { observer = o; }

}  // namespace dos::host
