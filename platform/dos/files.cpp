// File, directory and device services of interrupt 21h: handles over host file descriptors,
// the character devices, the current drive and directory, attributes and IOCTL.
//
// Handles 0 to 4 are the standard devices (CON in, CON out, CON error, AUX, PRN). Bytes
// written to CON go to the machine's console; a read from a device ends at once (0 bytes),
// as a file at its end. The handle table holds 20 entries until function 67h raises it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/files_internal.h"

namespace dos {
namespace {

using namespace fs;

struct Handle {
    bool open = false;
    bool device = false;
    int fd = -1;
    std::uint8_t access = 0;   // 0 read, 1 write, 2 read and write
    std::uint8_t sharing = 0;  // 0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 none
    std::string host;
    std::string device_name;
    std::uint16_t device_info = 0;
    int drive = 0;
    bool written = false;
};

constexpr int default_handle_limit = 20;
std::vector<Handle> handles;
int limit = default_handle_limit;

std::uint16_t device_information(const std::string& device) {
    if (device == "CON") return 0x80D3;  // device, stdin and stdout, special, not at end
    if (device == "NUL") return 0x8084;
    return 0x80C0;
}

void reset_handles() {
    for (auto& h : handles) {
        if (h.open && !h.device && h.fd >= 0) ::close(h.fd);
    }
    handles.assign(default_handle_limit, Handle{});
    limit = default_handle_limit;
    const char* names[] = {"CON", "CON", "CON", "AUX", "PRN"};
    for (int i = 0; i < 5; ++i) {
        handles[i].open = true;
        handles[i].device = true;
        handles[i].access = 2;
        handles[i].device_name = names[i];
        handles[i].device_info = device_information(names[i]);
    }
}

Handle* handle_of(std::uint16_t number) {
    if (number >= handles.size() || !handles[number].open) return nullptr;
    return &handles[number];
}

int free_handle() {
    for (int i = 0; i < limit && i < int(handles.size()); ++i) {
        if (!handles[i].open) return i;
    }
    return -1;
}

// Console output goes through the machine's console (captured in tests).
void write_console(const std::uint8_t* data, std::size_t n) { console_write(data, n); }

bool writes_allowed(std::uint8_t access) { return access == 1 || access == 2; }
bool reads_allowed(std::uint8_t access) { return access == 0 || access == 2; }

// True when an open of `host` with `access` and `sharing` conflicts with an open handle.
bool sharing_conflict(const std::string& host, std::uint8_t access, std::uint8_t sharing) {
    for (const auto& h : handles) {
        if (!h.open || h.device || h.host != host) continue;
        auto denies = [](std::uint8_t share, std::uint8_t acc) {
            if (share == 1) return true;
            if (share == 2) return writes_allowed(acc);
            if (share == 3) return reads_allowed(acc);
            return false;
        };
        if (denies(h.sharing, access) || denies(sharing, h.access)) return true;
    }
    return false;
}

// The open handle numbered in BX, or null after failing the call with "invalid handle".
Handle* handle_in_bx(pc::CpuRegs& regs) {
    Handle* h = handle_of(regs.bx);
    if (h == nullptr) fail(regs, dos_error::invalid_handle);
    return h;
}

// Resolves the name at ptr into `r`; false after failing the call with the resolver's error.
bool resolve_name(pc::CpuRegs& regs, Resolved& r) {
    r = resolve(static_cast<const char*>(regs.ptr));
    if (r.error == 0) return true;
    fail(regs, r.error);
    return false;
}

// The handle in BX when it is open for reading (or for writing); else null after failing the
// call.
Handle* handle_for_transfer(pc::CpuRegs& regs, bool writing) {
    Handle* h = handle_in_bx(regs);
    if (h != nullptr && !(writing ? writes_allowed(h->access) : reads_allowed(h->access))) {
        fail(regs, dos_error::access_denied);
        return nullptr;
    }
    return h;
}

// A pending critical error on a read or write: true when it has ended the call, failed with
// error 83 or, when the handler chose to ignore it, succeeded with nothing moved.
bool critical_error_ends_transfer(pc::CpuRegs& regs, bool writing, int drive) {
    const int c = critical_error_raised(writing, drive);
    if (c == 0) return false;
    if (c == 1) {
        fail(regs, dos_error::fail_on_critical);
    } else {
        regs.ax = 0;
        succeed(regs);
    }
    return true;
}

// The drive a call names (0: the default one), or 0 after failing with "invalid drive".
int present_drive(pc::CpuRegs& regs, std::uint8_t number) {
    const int drive = number == 0 ? default_drive() : number;
    if (drive_present(drive)) return drive;
    fail(regs, dos_error::invalid_drive);
    return 0;
}

// True when an existing file may be neither replaced nor deleted: a folder, read-only, or
// open through some handle.
bool held_against_change(const Resolved& r) {
    return S_ISDIR(r.st.st_mode) || (attributes_of(r.host, r.st) & attr::read_only) ||
           sharing_conflict(r.host, 2, 0);
}

// Removes the host entry with `remove` (unlink or rmdir) and forgets its attributes.
void remove_entry(pc::CpuRegs& regs, const Resolved& r, int (*remove)(const char*)) {
    if (remove(r.host.c_str()) != 0) {
        fail(regs, dos_error_from_errno(errno, true));
        return;
    }
    forget_attributes(r.host);
    succeed(regs);
}

// Opens a new handle for a resolved name; returns the handle or sets the error.
void open_resolved(pc::CpuRegs& regs, const Resolved& r, int flags, std::uint8_t access,
                   std::uint8_t sharing, std::uint8_t create_attributes) {
    const int number = free_handle();
    if (number < 0) {
        fail(regs, dos_error::too_many_handles);
        return;
    }
    Handle h;
    h.open = true;
    h.access = access;
    h.sharing = sharing;
    h.drive = r.drive;
    if (r.device) {
        h.device = true;
        h.device_name = r.device_name;
        h.device_info = device_information(r.device_name);
    } else {
        const bool existed = r.exists;
        const int fd = ::open(r.host.c_str(), flags | O_CLOEXEC, 0666);
        if (fd < 0) {
            fail(regs, dos_error_from_errno(errno, (flags & O_ACCMODE) != O_RDONLY));
            return;
        }
        h.fd = fd;
        h.host = r.host;
        if (!existed || (flags & O_TRUNC)) {
            forget_attributes(r.host);
            if (create_attributes & ~attr::archive) {
                set_attributes_of(r.host, std::uint8_t(create_attributes | attr::archive));
            }
        }
    }
    handles[number] = h;
    regs.ax = std::uint16_t(number);
    succeed(regs);
}

// 3Ch create or truncate, 5Bh create new.
void create_file(pc::CpuRegs& regs, bool must_be_new) {
    const auto r = resolve(static_cast<const char*>(regs.ptr));
    if (r.error != 0) {
        fail(regs, r.error == dos_error::file_not_found ? dos_error::path_not_found : r.error);
        return;
    }
    if (r.is_root || r.outside) {
        fail(regs, dos_error::access_denied);
        return;
    }
    if (!r.device) {
        if (const int c = critical_error_raised(true, r.drive); c != 0) {
            fail(regs, dos_error::fail_on_critical);
            return;
        }
        if (r.exists) {
            if (must_be_new) {
                fail(regs, dos_error::file_exists);
                return;
            }
            if (held_against_change(r)) {
                fail(regs, dos_error::access_denied);
                return;
            }
        }
    }
    const int flags = O_RDWR | O_CREAT | (must_be_new ? O_EXCL : O_TRUNC);
    open_resolved(regs, r, flags, 2, 0, std::uint8_t(regs.cx & 0x27));
}

void f_create(pc::CpuRegs& regs) { create_file(regs, false); }
void f_create_new(pc::CpuRegs& regs) { create_file(regs, true); }

// 3Dh open: AL bits 0-2 access, bits 4-6 sharing.
void f_open(pc::CpuRegs& regs) {
    const std::uint8_t access = regs.al() & 0x07;
    const std::uint8_t sharing = (regs.al() >> 4) & 0x07;
    if (access > 2 || sharing > 4) {
        fail(regs, dos_error::invalid_access);
        return;
    }
    Resolved r;
    if (!resolve_name(regs, r)) return;
    if (!r.device) {
        if (critical_error_raised(writes_allowed(access), r.drive) != 0) {
            fail(regs, dos_error::fail_on_critical);
            return;
        }
        if (!r.exists || r.outside) {
            fail(regs, dos_error::file_not_found);
            return;
        }
        if (S_ISDIR(r.st.st_mode) || r.is_root) {
            fail(regs, dos_error::access_denied);
            return;
        }
        if (writes_allowed(access) && (attributes_of(r.host, r.st) & attr::read_only)) {
            fail(regs, dos_error::access_denied);
            return;
        }
        if (sharing_conflict(r.host, access, sharing)) {
            fail(regs, dos_error::sharing_violation);
            return;
        }
    }
    const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    open_resolved(regs, r, flags, access, sharing, 0);
}

// 3Eh close.
void f_close(pc::CpuRegs& regs) {
    Handle* h = handle_in_bx(regs);
    if (h == nullptr) return;
    if (!h->device && h->fd >= 0) ::close(h->fd);
    *h = Handle{};
    succeed(regs);
}

// 3Fh read.
void f_read(pc::CpuRegs& regs) {
    Handle* h = handle_for_transfer(regs, false);
    if (h == nullptr) return;
    if (h->device) {
        regs.ax = 0;
        succeed(regs);
        return;
    }
    if (critical_error_ends_transfer(regs, false, h->drive)) return;
    auto* out = static_cast<std::uint8_t*>(regs.ptr);
    std::size_t done = 0;
    while (done < regs.cx) {
        const ssize_t n = ::read(h->fd, out + done, regs.cx - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail(regs, dos_error_from_errno(errno, false));
            return;
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    regs.ax = std::uint16_t(done);
    succeed(regs);
}

// 40h write; a count of 0 on a file cuts the file at its position.
void f_write(pc::CpuRegs& regs) {
    Handle* h = handle_for_transfer(regs, true);
    if (h == nullptr) return;
    const auto* data = static_cast<const std::uint8_t*>(regs.ptr);
    if (h->device) {
        if (h->device_name == "CON" && regs.cx > 0) write_console(data, regs.cx);
        regs.ax = regs.cx;
        succeed(regs);
        return;
    }
    if (critical_error_ends_transfer(regs, true, h->drive)) return;
    h->written = true;
    if (regs.cx == 0) {
        const off_t position = ::lseek(h->fd, 0, SEEK_CUR);
        if (position < 0 || ::ftruncate(h->fd, position) != 0) {
            fail(regs, dos_error_from_errno(errno, true));
            return;
        }
        regs.ax = 0;
        succeed(regs);
        return;
    }
    // A limited disk takes only the growth of the file; a write beyond it stops short.
    std::size_t wanted = regs.cx;
    struct stat before {};
    const bool limited = disk_space_left >= 0 && ::fstat(h->fd, &before) == 0;
    if (limited) {
        const long long position = (long long)::lseek(h->fd, 0, SEEK_CUR);
        const long long room = disk_space_left + ((long long)before.st_size - position);
        if ((long long)wanted > room) wanted = room <= 0 ? 0 : std::size_t(room);
    }
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::write(h->fd, data + done, wanted - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOSPC) break;
        if (n < 0) {
            if (done > 0) break;
            fail(regs, dos_error_from_errno(errno, true));
            return;
        }
        done += std::size_t(n);
    }
    struct stat after {};
    if (limited && ::fstat(h->fd, &after) == 0 && after.st_size > before.st_size) {
        disk_space_left -= (long long)(after.st_size - before.st_size);
        if (disk_space_left < 0) disk_space_left = 0;
    }
    regs.ax = std::uint16_t(done);
    succeed(regs);
}

// 42h move file pointer: AL origin, CX:DX offset; result in DX:AX.
void f_seek(pc::CpuRegs& regs) {
    Handle* h = handle_in_bx(regs);
    if (h == nullptr) return;
    if (regs.al() > 2) {
        fail(regs, dos_error::invalid_function);
        return;
    }
    const auto offset = std::int32_t((std::uint32_t(regs.cx) << 16) | regs.dx);
    if (h->device) {
        regs.ax = 0;
        regs.dx = 0;
        succeed(regs);
        return;
    }
    const int whence = regs.al() == 0 ? SEEK_SET : regs.al() == 1 ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(h->fd, off_t(offset), whence);
    if (result < 0) {
        fail(regs, dos_error::seek_error);
        return;
    }
    regs.ax = std::uint16_t(result & 0xFFFF);
    regs.dx = std::uint16_t((result >> 16) & 0xFFFF);
    succeed(regs);
}

// 41h delete file.
void f_delete(pc::CpuRegs& regs) {
    Resolved r;
    if (!resolve_name(regs, r)) return;
    if (r.device || r.is_root) {
        fail(regs, dos_error::access_denied);
        return;
    }
    if (!r.exists || r.outside) {
        fail(regs, dos_error::file_not_found);
        return;
    }
    if (critical_error_raised(true, r.drive) != 0) {
        fail(regs, dos_error::fail_on_critical);
        return;
    }
    if (held_against_change(r)) {
        fail(regs, dos_error::access_denied);
        return;
    }
    remove_entry(regs, r, ::unlink);
}

// 39h make directory, 3Ah remove directory, 3Bh change directory.
void f_make_directory(pc::CpuRegs& regs) {
    const auto r = resolve(static_cast<const char*>(regs.ptr));
    if (r.error != 0) {
        fail(regs, dos_error::path_not_found);
        return;
    }
    if (r.exists || r.device || r.is_root || r.outside) {
        fail(regs, dos_error::access_denied);
        return;
    }
    if (::mkdir(r.host.c_str(), 0777) != 0) {
        fail(regs, dos_error_from_errno(errno, true));
        return;
    }
    succeed(regs);
}

std::string dos_directory_of(const Resolved& r) {
    return r.directory.empty() ? upper(r.name) : r.directory + "\\" + upper(r.name);
}

void f_remove_directory(pc::CpuRegs& regs) {
    const auto r = resolve(static_cast<const char*>(regs.ptr));
    if (r.error != 0) {
        fail(regs, dos_error::path_not_found);
        return;
    }
    if (r.device || r.is_root) {
        fail(regs, dos_error::access_denied);
        return;
    }
    if (!r.exists || r.outside || !S_ISDIR(r.st.st_mode)) {
        fail(regs, dos_error::path_not_found);
        return;
    }
    if (dos_directory_of(r) == directory_of(r.drive)) {
        fail(regs, dos_error::current_directory);
        return;
    }
    if (attributes_of(r.host, r.st) & attr::read_only) {
        fail(regs, dos_error::access_denied);
        return;
    }
    remove_entry(regs, r, ::rmdir);
}

void f_change_directory(pc::CpuRegs& regs) {
    const auto r = resolve(static_cast<const char*>(regs.ptr));
    if (r.error != 0 || r.device || r.outside || !r.exists || !S_ISDIR(r.st.st_mode)) {
        fail(regs, dos_error::path_not_found);
        return;
    }
    set_directory_of(r.drive, r.is_root ? std::string() : dos_directory_of(r));
    succeed(regs);
}

// 0Dh disk reset: the layer holds no buffers of its own.
void f_disk_reset(pc::CpuRegs& regs) { succeed(regs); }

// 0Eh select drive: AL = number of drives.
void f_select_drive(pc::CpuRegs& regs) {
    if (drive_present(regs.dl() + 1)) set_current_drive(char('A' + regs.dl()));
    regs.set_al(drive_count);
    succeed(regs);
}

// 19h current drive (0 = A:).
void f_current_drive(pc::CpuRegs& regs) {
    regs.set_al(std::uint8_t(default_drive() - 1));
    succeed(regs);
}

// 47h current directory: DL drive (0 default), 64-byte buffer at ptr.
void f_current_directory(pc::CpuRegs& regs) {
    const int drive = present_drive(regs, regs.dl());
    if (drive == 0) return;
    char* out = static_cast<char*>(regs.ptr);
    const std::string& d = directory_of(drive);
    const std::size_t n = d.size() < 63 ? d.size() : 63;
    std::memcpy(out, d.data(), n);
    out[n] = '\0';
    regs.ax = 0x0100;
    succeed(regs);
}

// 43h get (AL 0) or set (AL 1) attributes in CX.
void f_attributes(pc::CpuRegs& regs) {
    Resolved r;
    if (!resolve_name(regs, r)) return;
    if (!r.exists || r.outside || r.device || r.is_root) {
        fail(regs, r.device ? dos_error::access_denied : dos_error::file_not_found);
        return;
    }
    if (regs.al() == 0) {
        regs.cx = attributes_of(r.host, r.st);
        regs.ax = regs.cx;
        succeed(regs);
    } else if (regs.al() == 1) {
        if (regs.cx & (attr::volume | attr::directory)) {
            fail(regs, dos_error::access_denied);
            return;
        }
        set_attributes_of(r.host, std::uint8_t(regs.cx));
        succeed(regs);
    } else {
        fail(regs, dos_error::invalid_function);
    }
}

// 44h IOCTL: 00h get device information, 01h set it, 09h is the drive remote,
// 0Eh logical drive map.
void f_ioctl(pc::CpuRegs& regs) {
    switch (regs.al()) {
        case 0x00: {
            Handle* h = handle_in_bx(regs);
            if (h == nullptr) return;
            if (h->device) {
                regs.dx = h->device_info;
            } else {
                regs.dx = std::uint16_t(((h->drive - 1) & 0x3F) | (h->written ? 0 : 0x40));
            }
            regs.ax = regs.dx;
            succeed(regs);
            return;
        }
        case 0x01: {
            Handle* h = handle_in_bx(regs);
            if (h == nullptr) return;
            if (!h->device || regs.dh() != 0) {
                fail(regs, dos_error::invalid_function);
                return;
            }
            h->device_info = std::uint16_t((h->device_info & 0xFF00) | regs.dl() | 0x80);
            succeed(regs);
            return;
        }
        case 0x09: {
            if (present_drive(regs, regs.bl()) == 0) return;
            regs.dx = 0;
            succeed(regs);
            return;
        }
        case 0x0E: {
            const int drive = present_drive(regs, regs.bl());
            if (drive == 0) return;
            regs.set_al(drive_map_value(drive));
            succeed(regs);
            return;
        }
        default:
            fail(regs, dos_error::invalid_function);
    }
}

// 67h set handle count: BX handles.
void f_set_handle_count(pc::CpuRegs& regs) {
    const int wanted = regs.bx;
    if (wanted > limit) {
        limit = wanted > 255 ? 255 : wanted;
        if (int(handles.size()) < limit) handles.resize(std::size_t(limit));
    }
    succeed(regs);
}

}  // namespace

int handle_limit() { return limit; }

int open_handle_count() {
    int n = 0;
    for (const auto& h : handles) n += h.open ? 1 : 0;
    return n;
}

void install_file_services() {
    reset_handles();
    reset_drives();
    reset_critical_errors();
    reset_search_state();
    register_function(0x0D, "0Dh disk reset", f_disk_reset);
    register_function(0x0E, "0Eh select drive", f_select_drive);
    register_function(0x19, "19h current drive", f_current_drive);
    register_function(0x39, "39h make directory", f_make_directory);
    register_function(0x3A, "3Ah remove directory", f_remove_directory);
    register_function(0x3B, "3Bh change directory", f_change_directory);
    register_function(0x3C, "3Ch create file", f_create);
    register_function(0x3D, "3Dh open file", f_open);
    register_function(0x3E, "3Eh close file", f_close);
    register_function(0x3F, "3Fh read", f_read);
    register_function(0x40, "40h write", f_write);
    register_function(0x41, "41h delete file", f_delete);
    register_function(0x42, "42h move file pointer", f_seek);
    register_function(0x43, "43h file attributes", f_attributes);
    register_function(0x44, "44h IOCTL", f_ioctl);
    register_function(0x47, "47h current directory", f_current_directory);
    register_function(0x5B, "5Bh create new file", f_create_new);
    register_function(0x67, "67h set handle count", f_set_handle_count);
    install_search_services();
}

}  // namespace dos
