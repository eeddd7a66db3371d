// 56h rename file: DS:DX (ptr) the old name, ES:DI (ptr2) the new one, both on the same
// drive. The new name must not exist yet (DOS error 5, as DOS answers); a missing old file
// is error 2, a missing folder on the way error 3, two drives error 17. The file keeps its
// DOS attributes under the new name.
#include "platform/dos/dos.h"
#include "platform/dos/files_internal.h"

#include <cerrno>
#include <cstdio>

namespace dos {
namespace {

using namespace fs;

constexpr std::uint16_t not_same_device = 17;

void rename_file(pc::CpuRegs& regs) {
    if (!regs.ptr || !regs.ptr2) {
        fail(regs, dos_error::path_not_found);
        return;
    }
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
    if (to.device || to.is_root || to.exists || to.outside || to.name.empty()) {
        fail(regs, dos_error::access_denied);
        return;
    }
    const std::uint8_t attributes = attributes_of(from.host, from.st);
    if (std::rename(from.host.c_str(), to.host.c_str()) != 0) {
        fail(regs, dos_error_from_errno(errno, true));
        return;
    }
    forget_attributes(from.host);
    set_attributes_of(to.host, attributes);
    succeed(regs);
}

}  // namespace

void install_rename_service() { register_function(0x56, "56h rename file", rename_file); }

}  // namespace dos
