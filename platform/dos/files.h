// Drives, file handles and directory services of the DOS layer, and their test controls.
//
// How this works. A drive letter is a host folder; a DOS path is resolved one component at a
// time below that folder, without regard to case, with "." and ".." handled as DOS does (".."
// at the root stays at the root), so no DOS name reaches outside its drive's folder; a
// symbolic link that leads outside counts as not found. DOS attributes live in a table of the
// layer keyed by host path (a host file without write permission also counts as read-only),
// so a read-only file refuses writes and deletion with DOS error 5 even for root. The names
// CON, NUL, AUX, PRN and COM1 to COM4 (with or without an extension, in any folder) are
// character devices. The controls below are for tests; `install_file_services` (called by
// machine_start) resets everything and maps C: and Z: from the machine's configuration.
#pragma once

#include <cstdint>
#include <string>

namespace dos {

// Maps a drive letter (A..Z) to a host folder; `map_value` is what the logical drive map
// (440Eh) reports for it (0: the letter is the drive's only name). An empty root removes it.
void set_drive_root(char letter, const std::string& host_root, std::uint8_t map_value = 0);
// Removes every drive (tests that want an exact drive set).
void clear_drives();
// Host folder of a drive, or "" when the drive is absent.
std::string drive_root(char letter);

// Current drive (letter) and the current directory of a drive ("" is the root, "WORK\SUB").
char current_drive();
void set_current_drive(char letter);
void set_current_directory(char letter, const std::string& dos_directory);

// DOS attributes of a file or folder named by its DOS path (0..0x3F), -1 when not found.
int file_attributes(const std::string& dos_path);
// Sets them; false when the entry is not found.
bool set_file_attributes(const std::string& dos_path, std::uint8_t attributes);

// The largest number of handles the program may hold (20 until function 67h raises it).
int handle_limit();
// Open handles, the five standard ones included.
int open_handle_count();
// Closes every handle of a file that the program still holds (a test, before it removes the
// folders of its drives: Windows removes no folder with a file open in it). The standard
// devices stay open.
void close_files();

// Critical errors: the next `count` disk operations (open, create, read, write, delete,
// search) raise a critical error with `code` (0 write-protected, 2 drive not ready ...),
// which calls interrupt 24h; the handler's answer 3 fails the call with DOS error 83,
// 1 retries it, 0 ignores the error (the operation then does nothing and succeeds).
void inject_critical_error(std::uint8_t code, int count = 1);
// Bytes that writes may still add to files (a full disk after that: short writes); a
// negative value means no limit.
void set_disk_space(long long bytes);

// Resolves a DOS path (drive optional) to its host path; "" when a folder on the way is
// missing or the name leads outside its drive. The last component need not exist.
std::string host_path(const std::string& dos_path);

}  // namespace dos
