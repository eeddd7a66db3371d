// Directory searches of interrupt 21h: 1Ah set and 2Fh get the search area (disk transfer
// address), 4Eh find the first and 4Fh the next matching entry.
//
// The search area is the program's 44 bytes:
//   0      drive (1 = A:)
//   1-11   name and extension pattern, blank-padded, "?" for wildcard positions
//   12     attributes asked for
//   13-14  index of the next entry to examine (little-endian)
//   15-16  number of the folder searched (a table of this layer)
//   21     found entry: attributes
//   22-23  time, 24-25 date (DOS format), 26-29 size, 30-42 name ("NAME.EXT", zero-ended)
// Names are shown in their DOS form, code page 850 and upper case. A host entry whose name
// has no DOS form, or whose DOS form does not fit eight characters, a dot and three, is not
// shown. Several host spellings of one DOS name are shown once, as the one the other
// services take (files_internal.h). A pattern without a dot whose name holds "*" matches
// every extension.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/files_internal.h"

namespace dos::fs {
namespace {

std::uint8_t default_area[128];
std::uint8_t* transfer_area = default_area;
std::vector<std::string> folders;  // host folders searched, by number

struct Entry {
    std::string name;  // upper case, 8.3
    std::string host;
    std::uint8_t attributes;
    std::uint32_t size;
    std::uint16_t time;
    std::uint16_t date;
};

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v & 0xFF);
    p[1] = std::uint8_t(v >> 8);
}
std::uint16_t get16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// Splits an 8.3 name into its blank-padded 11-character form; false when it does not fit.
bool fcb_form(const std::string& name, char out[11]) {
    std::memset(out, ' ', 11);
    if (name == "." || name == "..") {
        std::memcpy(out, name.data(), name.size());
        return true;
    }
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        return false;
    std::memcpy(out, base.data(), base.size());
    std::memcpy(out + 8, ext.data(), ext.size());
    return true;
}

// The pattern's 11-character form with "*" expanded into "?".
void pattern_form(const std::string& pattern, char out[11]) {
    std::memset(out, ' ', 11);
    const std::string p = upper(pattern);
    const auto dot = p.rfind('.');
    const std::size_t base_end = dot == std::string::npos ? p.size() : dot;
    auto fill = [&p](std::size_t from, std::size_t to, char* field, std::size_t width) {
        for (std::size_t i = 0, j = from; i < width && j < to; ++j) {
            if (p[j] == '*') {
                while (i < width) field[i++] = '?';
                break;
            }
            field[i++] = p[j];
        }
    };
    fill(0, base_end, out, 8);
    if (dot != std::string::npos) {
        fill(dot + 1, p.size(), out + 8, 3);
    } else if (p.find('*') != std::string::npos) {
        std::memset(out + 8, '?', 3);
    }
}

bool matches(const char pattern[11], const char name[11]) {
    for (int i = 0; i < 11; ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    }
    return true;
}

// The entries of a folder in a fixed order ("." and ".." first below the root), one per DOS
// name, in the order of their DOS names.
std::vector<Entry> entries_of(int drive, const std::string& folder, bool root) {
    std::vector<Entry> out;
    std::map<std::string, std::string> chosen;  // DOS name to its host spelling
    std::vector<std::string> listed;
    if (host::list_folder(folder, listed)) {
        std::string key;
        for (const std::string& n : listed) {
            if (!dos_key(n, key)) continue;
            auto [it, added] = chosen.emplace(key, n);
            if (added || it->second == host_spelling(key)) continue;
            if (n == host_spelling(key) || chosen_before(n, it->second)) it->second = n;
        }
    }
    std::vector<std::pair<std::string, std::string>> names;
    if (!root) names = {{".", "."}, {"..", ".."}};
    names.insert(names.end(), chosen.begin(), chosen.end());
    for (const auto& [dos_name, n] : names) {
        char form[11];
        if (!fcb_form(dos_name, form)) continue;
        Entry e;
        e.name = dos_name;
        e.host = host::join(folder, n);
        host::Entry st;
        if (!host::entry_of(e.host, st)) continue;
        if (n != "." && n != ".." && !stays_inside(drive, e.host)) continue;
        e.attributes = (n == "." || n == "..") ? attr::directory : attributes_of(e.host, st);
        e.size = st.kind == host::Kind::folder ? 0 : std::uint32_t(st.size);
        dos_date_time(st.modified, &e.date, &e.time);
        out.push_back(e);
    }
    return out;
}

// Continues the search described by the area; fills the found entry or returns the error.
std::uint16_t search(std::uint8_t* area, std::uint16_t not_found) {
    const std::uint16_t number = get16(area + 15);
    if (area[0] < 1 || area[0] > drive_count || number >= folders.size())
        return dos_error::no_more_files;
    const std::string& folder = folders[number];
    const bool root = folder == drive_host_root(area[0]);
    const auto entries = entries_of(area[0], folder, root);
    char pattern[11];
    std::memcpy(pattern, area + 1, 11);
    const std::uint8_t wanted = area[12];
    for (std::size_t i = get16(area + 13); i < entries.size(); ++i) {
        const Entry& e = entries[i];
        char form[11];
        fcb_form(e.name, form);
        if (!matches(pattern, form)) continue;
        const std::uint8_t special = e.attributes & (attr::hidden | attr::system | attr::directory);
        if ((special & ~wanted) != 0) continue;
        put16(area + 13, std::uint16_t(i + 1));
        area[21] = e.attributes;
        put16(area + 22, e.time);
        put16(area + 24, e.date);
        put16(area + 26, std::uint16_t(e.size & 0xFFFF));
        put16(area + 28, std::uint16_t(e.size >> 16));
        std::memset(area + 30, 0, 13);
        std::memcpy(area + 30, e.name.data(), std::min<std::size_t>(e.name.size(), 12));
        return 0;
    }
    put16(area + 13, std::uint16_t(entries.size()));
    return not_found;
}

void f_set_area(pc::CpuRegs& regs) {
    transfer_area = regs.ptr != nullptr ? static_cast<std::uint8_t*>(regs.ptr) : default_area;
    succeed(regs);
}

void f_get_area(pc::CpuRegs& regs) {
    regs.ptr = transfer_area;
    regs.bx = 0x80;
    succeed(regs);
}

void f_find_first(pc::CpuRegs& regs) {
    const auto r = resolve(static_cast<const char*>(regs.ptr), true);
    if (r.error != 0) {
        fail(regs, r.error == dos_error::file_not_found ? dos_error::path_not_found : r.error);
        return;
    }
    if (r.is_root || r.device) {
        fail(regs, dos_error::no_more_files);
        return;
    }
    if (critical_error_raised(false, r.drive) != 0) {
        fail(regs, dos_error::fail_on_critical);
        return;
    }
    auto it = std::find(folders.begin(), folders.end(), r.parent);
    if (it == folders.end()) it = folders.insert(folders.end(), r.parent);
    std::uint8_t* area = transfer_area;
    std::memset(area, 0, 44);
    area[0] = std::uint8_t(r.drive);
    char pattern[11];
    pattern_form(r.name, pattern);
    std::memcpy(area + 1, pattern, 11);
    area[12] = std::uint8_t(regs.cx);
    put16(area + 15, std::uint16_t(it - folders.begin()));
    const std::uint16_t error = search(area, dos_error::no_more_files);
    if (error != 0) {
        fail(regs, error);
        return;
    }
    succeed(regs);
}

void f_find_next(pc::CpuRegs& regs) {
    const std::uint16_t error = search(transfer_area, dos_error::no_more_files);
    if (error != 0) {
        fail(regs, error);
        return;
    }
    succeed(regs);
}

}  // namespace

void reset_search_state() {
    transfer_area = default_area;
    folders.clear();
}

void install_search_services() {
    register_function(0x1A, "1Ah set disk transfer address", f_set_area);
    register_function(0x2F, "2Fh get disk transfer address", f_get_area);
    register_function(0x4E, "4Eh find first", f_find_first);
    register_function(0x4F, "4Fh find next", f_find_next);
}

}  // namespace dos::fs
