// Shared state of the DOS layer's file services: drives, path resolution, attributes, and the
// critical-error path, the DOS date and time. Used by drives.cpp, the files*.cpp and
// rename.cpp only.
//
// Names. Inside, a name is code page 850; a host name is UTF-8 (codepage.h). A DOS name
// matches every host name whose DOS form has the same upper case. When a folder holds
// several such spellings, every service takes the same one: the name's own upper-case
// spelling when it is there, else the first of them in byte order. A new entry gets the
// upper-case spelling.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/dos/host_files.h"
#include "platform/pc/cpu.h"

namespace dos::fs {

// DOS error numbers the file services report.
namespace dos_error {
constexpr std::uint16_t invalid_function = 1;
constexpr std::uint16_t file_not_found = 2;
constexpr std::uint16_t path_not_found = 3;
constexpr std::uint16_t too_many_handles = 4;
constexpr std::uint16_t access_denied = 5;
constexpr std::uint16_t invalid_handle = 6;
constexpr std::uint16_t insufficient_memory = 8;
constexpr std::uint16_t invalid_access = 12;
constexpr std::uint16_t invalid_drive = 15;
constexpr std::uint16_t current_directory = 16;
constexpr std::uint16_t no_more_files = 18;
constexpr std::uint16_t write_protected = 19;
constexpr std::uint16_t seek_error = 25;
constexpr std::uint16_t write_fault = 29;
constexpr std::uint16_t read_fault = 30;
constexpr std::uint16_t general_failure = 31;
constexpr std::uint16_t sharing_violation = 32;
constexpr std::uint16_t file_exists = 80;
constexpr std::uint16_t fail_on_critical = 83;
}  // namespace dos_error

// DOS attribute bits.
namespace attr {
constexpr std::uint8_t read_only = 0x01;
constexpr std::uint8_t hidden = 0x02;
constexpr std::uint8_t system = 0x04;
constexpr std::uint8_t volume = 0x08;
constexpr std::uint8_t directory = 0x10;
constexpr std::uint8_t archive = 0x20;
}  // namespace attr

constexpr int drive_count = 26;

// The result of resolving a DOS name.
struct Resolved {
    std::uint16_t error = 0;  // 0, or 2 / 3 / 15 (the caller decides between 2 and 3)
    int drive = 0;            // 1 = A:
    std::string host;         // host path of the entry (the last component as found or given)
    std::string parent;       // host path of its folder
    std::string name;         // last component as given ("" for a drive's root)
    std::string directory;    // DOS folder of the entry below the root, upper case ("" root)
    bool exists = false;      // the last component was found
    bool outside = false;     // it is a link that leads outside the drive (treated as absent)
    bool is_root = false;     // the name designates the drive's root folder
    bool device = false;      // a character device name
    bool link = false;        // the host entry found is a symbolic link
    std::string device_name;  // "CON", "NUL" ...
    host::Entry st;           // valid when exists (links followed)
    host::Entry lst;          // the host entry itself, valid when exists
};

void reset_drives();
bool drive_present(int drive);
const std::string& drive_host_root(int drive);
std::uint8_t drive_map_value(int drive);
int default_drive();  // 1 = A:
const std::string& directory_of(int drive);
void set_directory_of(int drive, const std::string& directory);

// Resolves `name`. `wildcards_allowed` lets the last component hold "*" and "?" (searches);
// it is then not looked up.
Resolved resolve(const char* name, bool wildcards_allowed = false);

// A case-insensitive lookup of `component` in host folder `folder` from the folder's name
// table (files_names.cpp). `answered` false: the table cannot tell, list the folder. Else
// `found` is the chosen host name whose DOS form folds to the component's upper case (the
// first in byte order when there are several), or "" for none.
struct FolderLookup {
    bool answered = false;
    std::string found;
};
FolderLookup lookup_folder_name(const std::string& folder, const std::string& component);
// Drops every folder name table and the watch on the folders.
void forget_folder_names();

// True when the host entry, links followed, lies inside the drive's folder.
bool stays_inside(int drive, const std::string& host);

// Upper case of a DOS name through the code page 850 case map.
std::string upper(const std::string& s);
// The host spelling of a new entry named `component`: its upper case, in UTF-8.
std::string host_spelling(const std::string& component);
// The key a host name matches DOS names by: the upper case of its DOS form. False when the
// host name has no DOS form (a character code page 850 lacks).
bool dos_key(const std::string& host_name, std::string& key);
// Of two host spellings of one DOS name, true when `a` is chosen before `b` (byte order).
inline bool chosen_before(const std::string& a, const std::string& b) { return a < b; }
// True when `name` is one of the character devices; sets the device's own name.
bool device_name_of(const std::string& component, std::string* device);

// Attributes of an existing host entry (directory bit from the host, read-only also from the
// host's permission bits).
std::uint8_t attributes_of(const std::string& host, const host::Entry& st);
void set_attributes_of(const std::string& host, std::uint8_t attributes);
void forget_attributes(const std::string& host);

// True when some handle holds the resolved file open, by this name or another of its host
// names (files_handles.cpp).
bool host_file_open(const Resolved& r);

// Host errno to a DOS error number.
std::uint16_t dos_error_from_errno(int error, bool writing);

// Critical errors injected by tests. `critical_error_raised` consumes one pending error and
// calls interrupt 24h: it returns 0 when the operation should go on (no error, or the
// handler asked to retry), 1 when it failed (the caller reports error 83), 2 when the handler
// asked to ignore it (the caller skips the operation and reports success).
int critical_error_raised(bool writing, int drive);
void reset_critical_errors();

// Disk space left for writes (negative: no limit).
extern long long disk_space_left;

// The DOS packed date and time (files_time.cpp): date bits 15-9 year since 1980, 8-5 month,
// 4-0 day; time bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2; both in local time.
// A host time before 1980 gives 1 January 1980, 00:00:00; a year after 2107 counts as 2107.
void dos_date_time(std::time_t t, std::uint16_t* date, std::uint16_t* time);
// The host time of a DOS date and time; fields out of their range carry over as the C
// library's calendar does (month 13 is January of the next year).
std::time_t host_time(std::uint16_t date, std::uint16_t time);

// Search services (files_search.cpp).
void install_search_services();
void reset_search_state();

}  // namespace dos::fs
