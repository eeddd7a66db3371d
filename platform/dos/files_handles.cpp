// The handle services of interrupt 21h and the handle table under them: create, open, close,
// read, write, move the pointer, IOCTL, a file's date and time, and the handle count.
//
// Handles 0 to 4 are the standard devices (CON in, CON out, CON error, AUX, PRN). Bytes
// written to CON go to the machine's console; a read from a device ends at once (0 bytes),
// as a file at its end. The handle table holds 20 entries until function 67h raises it.
//
// Only regular host files are DOS files. A create (3Ch, 5Bh, 6Ch) over a host entry that is
// a folder, a FIFO, a device node, a socket, a symbolic link, or a file with more than one
// name (a hard link: cutting it would cut the file under its other names too, and a DOS disk
// has no such file) is refused with error 5 and never opens it: an existing entry is opened
// without following a link and without waiting on a FIFO, checked to be the very regular
// file that was looked at, and only then cut to length 0. An open (3Dh) that meets anything
// but a regular file (links inside the drive followed) is refused with error 5 the same way,
// without waiting. On Windows a reparse
// point is such a link, and a name Windows keeps for a device (LPT1, COM9, CONIN$ ...) such a
// device node (host_files_win32.cpp).
//
// A file that some handle holds open, under this name or any other of its host names, is
// neither replaced nor deleted (error 5). 68h commits a file: the host's data and size reach
// the disk before the call returns.
//
// A host write that meets a full disk or a file size limit (ENOSPC, EDQUOT, EFBIG) ends the
// write short, as DOS does on a full disk (the library tells a write of no byte from a
// partial one); an I/O error before any byte is written is error 29 (write fault).
#include "platform/dos/files_handles.h"

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/files_internal.h"

namespace dos {
namespace fs {
namespace {

constexpr int default_handle_limit = 20;
std::vector<Handle> handles;
int limit = default_handle_limit;

std::uint16_t device_information(const std::string& device) {
    if (device == "CON") return 0x80D3;  // device, stdin and stdout, special, not at end
    if (device == "NUL") return 0x8084;
    return 0x80C0;
}

int free_handle() {
    for (int i = 0; i < limit && i < int(handles.size()); ++i) {
        if (!handles[i].open) return i;
    }
    return -1;
}

// Console output goes through the machine's console (captured in tests).
void write_console(const std::uint8_t* data, std::size_t n) { console_write(data, n); }

}  // namespace

void reset_handles() {
    for (auto& h : handles) {
        if (h.open && !h.device && h.fd >= 0) host::close_file(h.fd);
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

// The open handle numbered in BX, or null after failing the call with "invalid handle".
Handle* handle_in_bx(pc::CpuRegs& regs) {
    Handle* h = handle_of(regs.bx);
    if (h == nullptr) fail(regs, dos_error::invalid_handle);
    return h;
}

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

bool held_against_change(const Resolved& r) {
    return r.st.kind == host::Kind::folder || (attributes_of(r.host, r.st) & attr::read_only) ||
           sharing_conflict(r.host, 2, 0) || host_file_open(r);
}

bool host_file_open(const Resolved& r) {
    for (const auto& h : handles) {
        if (!h.open || h.device) continue;
        if (h.host == r.host) return true;
        if (r.exists && r.st.kind == host::Kind::regular && h.file.device == r.st.device &&
            h.file.file == r.st.file)
            return true;
    }
    return false;
}


}  // namespace fs

namespace {

using namespace fs;

// Sets the host file's modification time to a DOS date and time; false when the host
// refuses it.
bool stamp_host_file(int fd, std::uint16_t date, std::uint16_t time) {
    return host::set_modified(fd, host_time(date, time));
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

// True when `fd` is a regular file and, when `expected` names one, that very file; `st` is
// what the host says of it.
bool regular_file(int fd, const host::Entry* expected, host::Entry& st) {
    if (!host::entry_of_open(fd, st) || st.kind != host::Kind::regular) return false;
    return expected == nullptr || (st.device == expected->device && st.file == expected->file);
}

// How open_resolved reaches the host file.
enum class HostOpen {
    existing,  // open what is there (3Dh): links inside the drive followed
    create,    // a new file: fails if anything of that name appeared meanwhile
    replace,   // the existing regular file itself, cut to length 0
};

// Opens a new handle for a resolved name; returns the handle or sets the error.
void open_resolved(pc::CpuRegs& regs, const Resolved& r, HostOpen how, std::uint8_t access,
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
        // The open never waits: a FIFO put there meanwhile is refused below.
        const host::Open mode = how == HostOpen::create    ? host::Open::create
                                : how == HostOpen::replace ? host::Open::replace
                                                           : host::Open::existing;
        const int fd = host::open_file(r.host, mode, access);
        if (fd < 0) {
            fail(regs, dos_error_from_errno(errno, access != 0));
            return;
        }
        const host::Entry* expected = how == HostOpen::create ? nullptr : &r.st;
        host::Entry st;
        if (!regular_file(fd, expected, st) ||
            (how == HostOpen::replace && !host::resize_file(fd, 0))) {
            host::close_file(fd);
            fail(regs, dos_error::access_denied);
            return;
        }
        host::make_blocking(fd);
        h.fd = fd;
        h.host = r.host;
        h.file = st;
        if (how != HostOpen::existing) {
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

// True when an existing host entry cannot be replaced as a DOS file: anything but a regular
// file reached without a link, and a file with more than one host name, which a DOS disk
// never has: cutting it would cut the file under its other names too.
bool not_a_dos_file(const Resolved& r) {
    return r.link || r.st.kind != host::Kind::regular || r.st.names > 1;
}

// What a create does with a name that exists (6Ch can ask for each).
enum class IfExists { fail, open, replace };

// Creates the file a resolved name designates; `if_exists` says what happens when it is
// there already. Sets CX to the action taken (1 opened, 2 created, 3 replaced) when `report`.
void create_resolved(pc::CpuRegs& regs, const Resolved& r, IfExists if_exists, std::uint8_t access,
                     std::uint8_t sharing, std::uint8_t attributes, bool report) {
    if (r.is_root || r.outside) {
        fail(regs, dos_error::access_denied);
        return;
    }
    HostOpen how = HostOpen::create;
    std::uint16_t action = 2;
    if (!r.device) {
        if (critical_error_raised(true, r.drive) != 0) {
            fail(regs, dos_error::fail_on_critical);
            return;
        }
        if (r.exists) {
            if (not_a_dos_file(r)) {
                fail(regs, dos_error::access_denied);
                return;
            }
            if (if_exists == IfExists::fail) {
                fail(regs, dos_error::file_exists);
                return;
            }
            if (sharing_conflict(r.host, access, sharing) ||
                (if_exists == IfExists::replace && held_against_change(r)) ||
                (writes_allowed(access) && (attributes_of(r.host, r.st) & attr::read_only))) {
                fail(regs, dos_error::access_denied);
                return;
            }
            how = if_exists == IfExists::replace ? HostOpen::replace : HostOpen::existing;
            action = if_exists == IfExists::replace ? 3 : 1;
        }
    }
    open_resolved(regs, r, how, access, sharing, attributes);
    if (report && !regs.carry()) regs.cx = action;
}

// 3Ch create or truncate, 5Bh create new.
void create_file(pc::CpuRegs& regs, bool must_be_new) {
    const auto r = resolve(static_cast<const char*>(regs.ptr));
    if (r.error != 0) {
        fail(regs, r.error == dos_error::file_not_found ? dos_error::path_not_found : r.error);
        return;
    }
    create_resolved(regs, r, must_be_new ? IfExists::fail : IfExists::replace, 2, 0,
                    std::uint8_t(regs.cx & 0x27), false);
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
        if (r.st.kind != host::Kind::regular || r.is_root) {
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
    open_resolved(regs, r, HostOpen::existing, access, sharing, 0);
}

// 6Ch extended open or create: BL access (bits 0-2) and sharing (bits 4-6), CX attributes
// of a new file, DL what to do: low nibble when the file exists (0 fail, 1 open, 2 replace),
// high nibble when it does not (0 fail, 1 create); DS:SI (ptr) the name. AX the handle, CX
// the action taken (1 opened, 2 created, 3 replaced).
void f_extended_open(pc::CpuRegs& regs) {
    const std::uint8_t access = regs.bl() & 0x07;
    const std::uint8_t sharing = (regs.bl() >> 4) & 0x07;
    const std::uint8_t when_there = regs.dl() & 0x0F;
    const std::uint8_t when_absent = regs.dl() >> 4;
    if (regs.al() != 0 || access > 2 || sharing > 4 || when_there > 2 || when_absent > 1) {
        fail(regs, regs.al() != 0 ? dos_error::invalid_function : dos_error::invalid_access);
        return;
    }
    Resolved r;
    if (!resolve_name(regs, r)) return;
    if (r.exists && !r.device && !r.outside && when_there == 1 && !r.is_root) {
        const std::uint8_t code = std::uint8_t(access | (sharing << 4));
        pc::CpuRegs open_regs = regs;
        open_regs.ax = std::uint16_t(0x3D00 | code);
        f_open(open_regs);
        regs.ax = open_regs.ax;
        regs.flags = open_regs.flags;
        if (!regs.carry()) regs.cx = 1;
        return;
    }
    if (!r.exists && !r.outside && when_absent == 0) {
        fail(regs, dos_error::file_not_found);
        return;
    }
    const IfExists if_exists = when_there == 0   ? IfExists::fail
                               : when_there == 1 ? IfExists::open
                                                 : IfExists::replace;
    create_resolved(regs, r, if_exists, access, sharing, std::uint8_t(regs.cx & 0x27), true);
}

// 3Eh close.
void f_close(pc::CpuRegs& regs) {
    Handle* h = handle_in_bx(regs);
    if (h == nullptr) return;
    if (!h->device && h->fd >= 0) {
        // A date and time given through 57h outlast the writes made after it.
        if (h->stamped) stamp_host_file(h->fd, h->stamp_date, h->stamp_time);
        host::close_file(h->fd);
    }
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
        const long long n = host::read_file(h->fd, out + done, regs.cx - done);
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
        const long long position = host::seek_file(h->fd, 0, 1);
        if (position < 0 || !host::resize_file(h->fd, position)) {
            fail(regs, dos_error_from_errno(errno, true));
            return;
        }
        regs.ax = 0;
        succeed(regs);
        return;
    }
    // A limited disk takes only the growth of the file; a write beyond it stops short.
    std::size_t wanted = regs.cx;
    host::Entry before;
    const bool limited = disk_space_left >= 0 && host::entry_of_open(h->fd, before);
    if (limited) {
        const long long position = host::seek_file(h->fd, 0, 1);
        const long long room = disk_space_left + (before.size - position);
        if ((long long)wanted > room) wanted = room <= 0 ? 0 : std::size_t(room);
    }
    std::size_t done = 0;
    while (done < wanted) {
        const long long n = host::write_file(h->fd, data + done, wanted - done);
        if (n < 0 && errno == EINTR) continue;
        // The disk is full or the file at its size limit: a short write, as on DOS.
        if (n < 0 && host::disk_full_error(errno)) break;
        if (n < 0) {
            if (done > 0) break;
            fail(regs, dos_error_from_errno(errno, true));
            return;
        }
        done += std::size_t(n);
    }
    host::Entry after;
    if (limited && host::entry_of_open(h->fd, after) && after.size > before.size) {
        disk_space_left -= after.size - before.size;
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
    const long long result = host::seek_file(h->fd, offset, regs.al());
    if (result < 0) {
        fail(regs, dos_error::seek_error);
        return;
    }
    regs.ax = std::uint16_t(result & 0xFFFF);
    regs.dx = std::uint16_t((result >> 16) & 0xFFFF);
    succeed(regs);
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
    default: fail(regs, dos_error::invalid_function);
    }
}

// 68h commit file (6Ah the same): BX the handle. What was written through it is on the disk
// when the call returns; a device has nothing to commit.
void f_commit(pc::CpuRegs& regs) {
    Handle* h = handle_in_bx(regs);
    if (h == nullptr) return;
    if (!h->device && !host::sync_file(h->fd)) {
        fail(regs, dos_error_from_errno(errno, true));
        return;
    }
    succeed(regs);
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

// 57h file date and time: AL 0 gets them into CX (time) and DX (date), AL 1 sets them from
// CX and DX, in the DOS packed form. A device has none of its own: it reports the machine's
// present date and time and takes a new one without keeping it.
void f_file_date_time(pc::CpuRegs& regs) {
    if (regs.al() > 1) {
        fail(regs, dos_error::invalid_function);
        return;
    }
    Handle* h = handle_in_bx(regs);
    if (h == nullptr) return;
    if (regs.al() == 1) {
        if (!h->device) {
            if (!stamp_host_file(h->fd, regs.dx, regs.cx)) {
                fail(regs, dos_error_from_errno(errno, true));
                return;
            }
            h->stamped = true;
            h->stamp_date = regs.dx;
            h->stamp_time = regs.cx;
        }
        succeed(regs);
        return;
    }
    std::uint16_t date = 0, time = 0;
    if (h->stamped) {
        date = h->stamp_date;
        time = h->stamp_time;
    } else if (h->device) {
        dos_date_time(std::time(nullptr), &date, &time);
    } else {
        host::Entry st;
        if (!host::entry_of_open(h->fd, st)) {
            fail(regs, dos_error_from_errno(errno, false));
            return;
        }
        dos_date_time(st.modified, &date, &time);
    }
    regs.cx = time;
    regs.dx = date;
    succeed(regs);
}

}  // namespace

int handle_limit() { return limit; }

void close_files() {
    for (auto& h : handles) {
        if (!h.open || h.device) continue;
        if (h.fd >= 0) host::close_file(h.fd);
        h = Handle{};
    }
}

int open_handle_count() {
    int n = 0;
    for (const auto& h : handles) n += h.open ? 1 : 0;
    return n;
}

void fs::install_handle_services() {
    register_function(0x3C, "3Ch create file", f_create);
    register_function(0x3D, "3Dh open file", f_open);
    register_function(0x3E, "3Eh close file", f_close);
    register_function(0x3F, "3Fh read", f_read);
    register_function(0x40, "40h write", f_write);
    register_function(0x42, "42h move file pointer", f_seek);
    register_function(0x44, "44h IOCTL", f_ioctl);
    register_function(0x57, "57h file date and time", f_file_date_time);
    register_function(0x5B, "5Bh create new file", f_create_new);
    register_function(0x67, "67h set handle count", f_set_handle_count);
    register_function(0x68, "68h commit file", f_commit);
    register_function(0x6A, "6Ah commit file", f_commit);
    register_function(0x6C, "6Ch extended open or create", f_extended_open);
}

}  // namespace dos
