// 56h rename file: DS:DX (ptr) the old name, ES:DI (ptr2) the new one, both on the same
// drive. A missing old file is error 2, a missing folder on the way error 3, two drives
// error 17. The file keeps its DOS attributes under the new name.
//
// AL = 00h is the plain rename: the new name must not exist yet (error 5, as DOS answers).
// AL = 01h is this layer's own extension, the atomic replace: when the new name designates
// an existing file, that file is replaced by the old one in a single host rename, so that at
// every moment one of the two is there under the new name. The file replaced is the one the
// new name resolves to (of several host spellings, the one every other service takes), and
// it keeps its host spelling. A folder, a read-only file, a file open through a handle, or
// anything but a regular file (a FIFO, a device node, a symbolic link) under the new name
// is refused with error 5, and so is a folder as the old name; nothing changes then. Other
// values of AL rename as AL = 00h does.
//
// The replace is on the disk when the call returns: the folders of both names are flushed
// after the host rename (a file system that puts off its writes could otherwise come back
// after a power cut with neither file under the new name, when the caller has committed the
// old name's file with 68h first). A flush that fails is reported (its DOS error) although
// the names have changed.
#include "platform/dos/dos.h"
#include "platform/dos/files_internal.h"

#include <cerrno>

namespace dos {
namespace {

using namespace fs;

constexpr std::uint16_t not_same_device = 17;
constexpr std::uint8_t replace_existing = 0x01;

// True when an existing entry under the new name may be replaced by the atomic replace.
bool replaceable(const Resolved& from, const Resolved& to) {
    if (from.st.kind == host::Kind::folder) return false;
    if (to.link || to.st.kind != host::Kind::regular) return false;
    if (attributes_of(to.host, to.st) & attr::read_only) return false;
    return !host_file_open(to);
}

void rename_file(pc::CpuRegs& regs) {
    if (!regs.ptr || !regs.ptr2) {
        fail(regs, dos_error::path_not_found);
        return;
    }
    const bool replacing = regs.al() == replace_existing;
    const Resolved from = resolve(static_cast<const char*>(regs.ptr));
    if (from.error != 0) {
        fail(regs, from.error);
        return;
    }
    if (from.device || from.is_root) {
        fail(regs, dos_error::access_denied);
        return;
    }
    if (!from.exists || from.outside) {
        fail(regs, dos_error::file_not_found);
        return;
    }
    const Resolved to = resolve(static_cast<const char*>(regs.ptr2));
    if (to.error != 0) {
        fail(regs, to.error == dos_error::file_not_found ? dos_error::path_not_found : to.error);
        return;
    }
    if (to.drive != from.drive) {
        fail(regs, not_same_device);
        return;
    }
    if (to.device || to.is_root || to.outside || to.name.empty() ||
        (to.exists && !(replacing && replaceable(from, to)))) {
        fail(regs, dos_error::access_denied);
        return;
    }
    if (to.exists && to.host == from.host) {
        succeed(regs);  // the same file under both names: nothing to move
        return;
    }
    const std::uint8_t attributes = attributes_of(from.host, from.st);
    if (!host::rename_entry(from.host, to.host)) {
        fail(regs, dos_error_from_errno(errno, true));
        return;
    }
    forget_attributes(from.host);
    forget_attributes(to.host);
    set_attributes_of(to.host, attributes);
    if (replacing && (!host::sync_folder(to.parent) ||
                      (from.parent != to.parent && !host::sync_folder(from.parent)))) {
        fail(regs, dos_error_from_errno(errno, true));
        return;
    }
    succeed(regs);
}

}  // namespace

void install_rename_service() { register_function(0x56, "56h rename file", rename_file); }

}  // namespace dos
