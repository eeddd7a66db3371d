// The handle table of the DOS layer's file services and what the handle services and the
// path services share of it. Used by files.cpp, files_handles.cpp and files_paths.cpp only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/dos/files_internal.h"
#include "platform/pc/cpu.h"

namespace dos::fs {

// One entry of the handle table: a character device or a host file descriptor.
struct Handle {
    bool open = false;
    bool device = false;
    int fd = -1;
    std::uint8_t access = 0;   // 0 read, 1 write, 2 read and write
    std::uint8_t sharing = 0;  // 0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 none
    std::string host;
    host::Entry file;  // the host file's identity, whatever name it was opened by
    std::string device_name;
    std::uint16_t device_info = 0;
    int drive = 0;
    bool written = false;
    // Date and time given through 57h: what 57h reports from then on, and what the file
    // keeps when the handle is closed (a later write does not move it).
    bool stamped = false;
    std::uint16_t stamp_date = 0, stamp_time = 0;
};


// Empties the table and opens the five standard devices; the limit goes back to 20.
void reset_handles();
// The open handle `number`, or null.
Handle* handle_of(std::uint16_t number);
// The open handle numbered in BX, or null after failing the call with "invalid handle".
Handle* handle_in_bx(pc::CpuRegs& regs);

// Access codes (0 read, 1 write, 2 read and write).
bool writes_allowed(std::uint8_t access);
bool reads_allowed(std::uint8_t access);
// True when an open of `host` with `access` and `sharing` conflicts with an open handle.
bool sharing_conflict(const std::string& host, std::uint8_t access, std::uint8_t sharing);
// True when an existing file may be neither replaced nor deleted: a folder, read-only, held
// with a sharing mode that denies writing, or open through some handle under any of its host
// names (a second name of an open file is that file).
bool held_against_change(const Resolved& r);

// Request helpers of the path services (files_paths.cpp) that the handle services use too.
// Resolves the name at ptr into `r`; false after failing the call with the resolver's error.
bool resolve_name(pc::CpuRegs& regs, Resolved& r);
// The drive a call names (0: the default one), or 0 after failing with "invalid drive".
int present_drive(pc::CpuRegs& regs, std::uint8_t number);

void install_handle_services();  // 3Ch-3Fh, 40h, 42h, 44h, 57h, 5Bh, 67h, 68h, 6Ah, 6Ch
void install_path_services();    // 0Dh, 0Eh, 19h, 39h-3Bh, 41h, 43h, 47h

}  // namespace dos::fs
