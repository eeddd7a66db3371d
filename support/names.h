// File names in the library's syntax ([node "LOC::"] [drive] [path] [name] [extension]),
// their expansion into complete upper-case names, and the small file-system services built
// on them: deleting a file, reading a directory entry, the listing drivers "DFL"
// (directory entries), "VFL" (drives) and "NFL" (nodes), and the environment lookup.
#pragma once

#include <cstdint>

#include "support/io.h"

// The lengths of the parts of a parsed name. Wildcard flags: 0x01 any wildcard, 0x02 in the
// name, 0x04 in the extension.
struct PartLengths {
    std::uint8_t node;  // always 5
    std::uint8_t drive;
    std::uint8_t path;
    std::uint8_t name;
    std::uint8_t extension;
    std::uint8_t wildcards;
};
static_assert(sizeof(PartLengths) == 6);

// Directory entry information (file_info and the listing drivers).
struct InfoRecord {
    std::uint16_t kind;        // always 2
    std::uint16_t attributes;  // DOS attributes & 0x3E | 0x500, plus 0x01 when writable
    std::uint32_t size;
    std::uint32_t modified;  // seconds since 1970-01-01 00:00:00 (0 for an impossible date)
};

constexpr std::uint16_t search_area_size = 44;
constexpr std::uint16_t parsed_name_size = 128;  // what callers give name_parse
constexpr int node_prefix_length = 5;

// Expands `name` (missing parts from `default_name`, the current drive and directory) into
// `output`, which holds `parsed_name_size` bytes and may be the name's own buffer. 0, or
// -19 (node), -41 (drive), -42 (path), -38 (name or extension), or a DOS failure.
std::int16_t name_parse(const char* name, const char* default_name, char* output,
                        PartLengths* lengths);
// Removes a file or an empty directory.
std::int16_t file_delete(const char* name);
// Fills `info` for the first entry the name designates (no name part: the first entry of
// its directory).
std::int16_t file_info(const char* name, InfoRecord* info);
// The DOS search for the first entry matching `dos_name`, or the next one when it is null,
// in the 44-byte `search_area`; -33 when nothing (more) is found.
std::int16_t find_entry(const char* dos_name, std::uint8_t* search_area, std::uint16_t attributes);
// Fills an info record from a search area.
void info_from_search_area(const std::uint8_t* search_area, InfoRecord* info);
// Seconds since 1970 of a DOS date and time; false (and `seconds` untouched) when the date
// or time is impossible or the result does not fit 32 bits.
bool dos_time_to_seconds(std::uint16_t date, std::uint16_t time, std::uint32_t* seconds);

// True when the last component of `name` (after any drive and folders), up to its first dot,
// is the name of a character device in any case, of DOS (NUL, CON, AUX, PRN, COM1 to COM4,
// LPT1 to LPT3, CLOCK$) or of Windows (COM0 to COM9, LPT0 to LPT9, COM and LPT with a
// superscript digit, CONIN$, CONOUT$). Either host opens the device for such a name whatever
// the extension, so a file of that name made on one could not be taken to the other.
bool is_device_name(const char* name);

// Copies the value of the first environment variable whose name matches `variable` (a
// pattern, case folded) into `output` of `size` bytes: 0, -33 when there is none, -6 when
// the value and its zero byte do not fit (nothing is written past the buffer).
std::int16_t env_get(const char* variable, char* output, std::uint16_t size);

// Listing drivers. Their read service (1) takes a text buffer as argument 1 (at least 13
// bytes: one entry name, a drive "A:" or the node "LOC::") and an InfoRecord pointer or null
// as argument 2.
std::int16_t dfl_open(Channel* handle, char* name, std::uint16_t mode);
std::int16_t vfl_open(Channel* handle, char* name, std::uint16_t mode);
std::int16_t nfl_open(Channel* handle, char* name, std::uint16_t mode);
extern DriverNode dfl_driver;
extern DriverNode vfl_driver;
extern DriverNode nfl_driver;
