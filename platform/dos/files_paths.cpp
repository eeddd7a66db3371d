// The path services of interrupt 21h: the current drive and folder, making, removing and
// changing folders, deleting files and a file's attributes, all by DOS name through the
// drives' resolver (files_internal.h).
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/files_handles.h"
#include "platform/dos/files_internal.h"

namespace dos {

// Resolves the name at ptr into `r`; false after failing the call with the resolver's error.
bool fs::resolve_name(pc::CpuRegs& regs, Resolved& r) {
    r = resolve(static_cast<const char*>(regs.ptr));
    if (r.error == 0) return true;
    fail(regs, r.error);
    return false;
}

// The drive a call names (0: the default one), or 0 after failing with "invalid drive".
int fs::present_drive(pc::CpuRegs& regs, std::uint8_t number) {
    const int drive = number == 0 ? default_drive() : number;
    if (drive_present(drive)) return drive;
    fail(regs, dos_error::invalid_drive);
    return 0;
}

namespace {

using namespace fs;

// Removes the host entry with `remove` (a file or a folder) and forgets its attributes.
void remove_entry(pc::CpuRegs& regs, const Resolved& r, bool (*remove)(const std::string&)) {
    if (!remove(r.host)) {
        fail(regs, dos_error_from_errno(errno, true));
        return;
    }
    forget_attributes(r.host);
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
    remove_entry(regs, r, host::remove_file);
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
    if (!host::make_folder(r.host)) {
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
    if (!r.exists || r.outside || r.st.kind != host::Kind::folder) {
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
    remove_entry(regs, r, host::remove_folder);
}

void f_change_directory(pc::CpuRegs& regs) {
    const auto r = resolve(static_cast<const char*>(regs.ptr));
    if (r.error != 0 || r.device || r.outside || !r.exists || r.st.kind != host::Kind::folder) {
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

}  // namespace

void fs::install_path_services() {
    register_function(0x0D, "0Dh disk reset", f_disk_reset);
    register_function(0x0E, "0Eh select drive", f_select_drive);
    register_function(0x19, "19h current drive", f_current_drive);
    register_function(0x39, "39h make directory", f_make_directory);
    register_function(0x3A, "3Ah remove directory", f_remove_directory);
    register_function(0x3B, "3Bh change directory", f_change_directory);
    register_function(0x41, "41h delete file", f_delete);
    register_function(0x43, "43h file attributes", f_attributes);
    register_function(0x47, "47h current directory", f_current_directory);
}

}  // namespace dos
