// Drives mapped to host folders, the resolution of DOS names below them, the attribute table
// and the critical-error path of the file services.
//
// C: is the folder the program was started in; U: and S: hold the folders for the maker's
// files (the user's and the one shared by every user), which DOS names could not reach
// otherwise.
// - POSIX: Z: is the host root; U: is $XDG_DATA_HOME/packvault, S: <prefix>/share/packvault.
// - Windows: the real drives keep their letters, and the real C: is Z:, so that every
//   PATH element on a real drive has a DOS form; a real drive on U:, S: or Z: moves to the
//   highest letter still free (Wine's Z:, the Unix root, becomes Y:). U: is
//   %LOCALAPPDATA%\packvault, S: the folder of pakdump.exe. The code file is therefore looked
//   for in the current folder, along PATH, in %LOCALAPPDATA%\packvault and beside the program.
// (dos.h, windows_drive_letters.)
#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/dos/codepage.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/files_internal.h"

namespace dos::fs {
namespace {

struct Drive {
    bool present = false;
    std::string root;  // host folder, without a trailing "/" (except "/")
    // Its resolved form, for the "stays inside" test; a folder that did not exist when the
    // drive was mapped (the maker's folders are made later) is resolved once it does, so
    // that the test compares like with like (links, and on Windows short names and case).
    mutable std::string real_root;
    mutable bool real_known = false;
    std::uint8_t map_value = 0;
    std::string directory;  // current directory, upper case, "" for the root
};

Drive drives[drive_count + 1];
int current = 3;
std::map<std::string, std::uint8_t> attribute_table;
std::uint8_t critical_code = 0;
int critical_pending = 0;

using host::join;
using host::real_path;

bool inside(const Drive& d, const std::string& real) {
    if (real.empty()) return false;
    if (!d.real_known) {
        const std::string now = real_path(d.root);
        if (!now.empty()) {
            d.real_root = now;
            d.real_known = true;
        }
    }
    if (host::is_root_path(d.real_root)) {
        // The host's root holds everything on it ("C:\" only what is on C:).
        return real.size() >= d.real_root.size() &&
               real.compare(0, d.real_root.size(), d.real_root) == 0;
    }
    return real == d.real_root || (real.size() > d.real_root.size() &&
                                   real.compare(0, d.real_root.size(), d.real_root) == 0 &&
                                   host::is_separator(real[d.real_root.size()]));
}

// Finds `component` in host folder `folder`: its own upper-case spelling first, else the
// chosen spelling among those that match without regard to case, from the folder's name
// table or, when that cannot tell, a listing. Returns the host name found, or "".
std::string find_in_folder(const std::string& folder, const std::string& component) {
    const std::string exact = host_spelling(component);
    host::Entry st;
    if (host::link_entry_of(join(folder, exact), st)) return exact;
    FolderLookup table = lookup_folder_name(folder, component);
    if (table.answered) return table.found;
    std::vector<std::string> names;
    if (!host::list_folder(folder, names)) return std::string();
    const std::string wanted = upper(component);
    std::string found;
    std::string key;
    for (const std::string& n : names) {
        if (dos_key(n, key) && key == wanted && (found.empty() || chosen_before(n, found)))
            found = n;
    }
    return found;
}

bool bad_character(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return true;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '|':
    case '/':
    case ':': return true;
    default: return false;
    }
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

}  // namespace

long long disk_space_left = -1;

std::string upper(const std::string& s) { return codepage::upper(s); }

std::string host_spelling(const std::string& component) {
    return codepage::to_utf8(codepage::upper(component));
}

bool dos_key(const std::string& host_name, std::string& key) {
    if (!codepage::dos_name_of(host_name, key)) return false;
    key = codepage::upper(key);
    return true;
}

bool device_name_of(const std::string& component, std::string* device) {
    std::string base = upper(component);
    const auto dot = base.find('.');
    if (dot != std::string::npos) base.resize(dot);
    static const char* const names[] = {"CON", "NUL", "AUX", "PRN", "COM1", "COM2", "COM3", "COM4"};
    for (const char* n : names) {
        if (base == n) {
            if (device != nullptr) *device = n;
            return true;
        }
    }
    return false;
}

void reset_drives() {
    forget_folder_names();
    for (auto& d : drives) d = Drive{};
    attribute_table.clear();
    const auto& config = machine_config();
    std::string c_root = config.drive_c_root;
    if (c_root.empty()) c_root = host::current_folder();
    set_drive_root('C', c_root);
    set_drive_root('Z', config.drive_z_root.empty() ? "/" : config.drive_z_root);
    // The folders for the maker's files; a folder that does not exist yet still makes its
    // drive, on which nothing is found.
    set_drive_root('U', config.drive_u_root);
    set_drive_root('S', config.drive_s_root);
    for (const auto& [letter, root] : config.other_drives) set_drive_root(letter, root);
    current = 3;
}

bool stays_inside(int drive, const std::string& host) {
    return drive_present(drive) && inside(drives[drive], real_path(host));
}

bool drive_present(int drive) {
    return drive >= 1 && drive <= drive_count && drives[drive].present;
}
const std::string& drive_host_root(int drive) { return drives[drive].root; }
std::uint8_t drive_map_value(int drive) { return drives[drive].map_value; }
int default_drive() { return current; }
const std::string& directory_of(int drive) { return drives[drive].directory; }
void set_directory_of(int drive, const std::string& directory) {
    drives[drive].directory = upper(directory);
}

namespace {

// Takes a drive prefix ("C:") off `s` into the drive number; false for a letter that is no
// drive or a drive that is not there.
bool take_drive(std::string& s, int& drive) {
    drive = current;
    if (s.size() >= 2 && s[1] == ':') {
        const char letter = upper(s.substr(0, 1))[0];
        if (letter < 'A' || letter > 'Z') return false;
        drive = letter - 'A' + 1;
        s.erase(0, 2);
    }
    return drive_present(drive);
}

// Appends the components of a DOS path to `parts`, "." and ".." applied; ".." at the root
// stays there.
void add_components(std::vector<std::string>& parts, const std::string& text) {
    std::string part;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\\' || text[i] == '/') {
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += text[i];
        }
    }
}

// A character DOS refuses, or a wildcard in a folder's part: the error DOS gives, else 0.
std::uint16_t component_error(const std::vector<std::string>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool folder_part = i + 1 < parts.size();
        for (char c : parts[i]) {
            if (bad_character(c))
                return folder_part ? dos_error::path_not_found : dos_error::file_not_found;
        }
        if (folder_part && has_wildcard(parts[i])) return dos_error::path_not_found;
    }
    return 0;
}

// Walks the folders of the path (all parts but the last) from the drive's root, matching
// each without regard to case and keeping inside the drive; false when one is missing.
bool walk_folders(const Drive& d, const std::vector<std::string>& parts, Resolved& r) {
    std::string folder = d.root;
    std::string dos_folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string found = find_in_folder(folder, parts[i]);
        host::Entry st;
        const std::string next = join(folder, found);
        if (found.empty() || !host::entry_of(next, st) || st.kind != host::Kind::folder ||
            !inside(d, real_path(next)))
            return false;
        folder = next;
        if (!dos_folder.empty()) dos_folder += '\\';
        dos_folder += upper(parts[i]);
    }
    r.parent = folder;
    r.directory = dos_folder;
    return true;
}

// The last part in its folder: what is there under it (a link is followed only inside the
// drive), or the host spelling a new file would get.
void find_last_part(const Drive& d, bool names_folder, Resolved& r) {
    const std::string found = find_in_folder(r.parent, r.name);
    if (found.empty()) {
        r.host = join(r.parent, host_spelling(r.name));
        return;
    }
    r.host = join(r.parent, found);
    if (!host::link_entry_of(r.host, r.lst)) {
        r.lst = {};
        return;
    }
    r.link = r.lst.kind == host::Kind::link;
    if (r.link && (!host::entry_of(r.host, r.st) || !inside(d, real_path(r.host)))) {
        r.outside = true;
        return;
    }
    if (!host::entry_of(r.host, r.st)) return;
    r.exists = true;
    if (names_folder && r.st.kind != host::Kind::folder) {
        r.exists = false;
        r.error = dos_error::path_not_found;
    }
}

}  // namespace

Resolved resolve(const char* name, bool wildcards_allowed) {
    Resolved r;
    std::string s = name != nullptr ? name : "";
    int drive = 0;
    if (!take_drive(s, drive)) {
        r.error = dos_error::invalid_drive;
        return r;
    }
    r.drive = drive;
    const Drive& d = drives[drive];

    // The full DOS path's components, then the root itself or the checks of its parts.
    std::vector<std::string> parts;
    if (s.empty() || (s[0] != '\\' && s[0] != '/')) add_components(parts, d.directory);
    const bool names_folder = s.empty() || s.back() == '\\' || s.back() == '/';
    add_components(parts, s);
    if (parts.empty()) {
        r.is_root = true;
        r.exists = true;
        r.host = d.root;
        r.parent = d.root;
        host::entry_of(d.root, r.st);
        return r;
    }
    r.error = component_error(parts);
    if (r.error != 0) return r;
    r.name = parts.back();
    if (!names_folder && device_name_of(r.name, &r.device_name)) {
        r.device = true;
        r.exists = true;
        return r;
    }

    // The folders on the way, then the last part (a pattern is kept as it is where allowed).
    if (!walk_folders(d, parts, r)) {
        r.error = dos_error::path_not_found;
        return r;
    }
    if (has_wildcard(r.name)) {
        if (wildcards_allowed) r.host = join(r.parent, r.name);
        else r.error = dos_error::file_not_found;
        return r;
    }
    find_last_part(d, names_folder, r);
    return r;
}

std::uint8_t attributes_of(const std::string& host, const host::Entry& st) {
    const bool folder = st.kind == host::Kind::folder;
    std::uint8_t a = folder ? attr::directory : attr::archive;
    const auto it = attribute_table.find(host);
    if (it != attribute_table.end()) a = std::uint8_t(it->second & ~attr::directory);
    if (folder) a = std::uint8_t(a | attr::directory);
    if (!st.writable) a = std::uint8_t(a | attr::read_only);
    return a;
}

void set_attributes_of(const std::string& host, std::uint8_t attributes) {
    attribute_table[host] = std::uint8_t(attributes & 0x27);
    // Keep the host's write permission in step, so other programs see the same thing.
    host::set_read_only(host, (attributes & attr::read_only) != 0);
}

void forget_attributes(const std::string& host) { attribute_table.erase(host); }

std::uint16_t dos_error_from_errno(int error, bool writing) {
    switch (error) {
    case ENOENT: return dos_error::file_not_found;
    case ENOTDIR: return dos_error::path_not_found;
    case EEXIST: return dos_error::file_exists;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ELOOP:
    case ENXIO:
    case ETXTBSY: return dos_error::access_denied;
    case EMFILE:
    case ENFILE: return dos_error::too_many_handles;
    case EROFS: return dos_error::write_protected;
    case ENOMEM: return dos_error::insufficient_memory;
    case EIO: return writing ? dos_error::write_fault : dos_error::read_fault;
    default: return dos_error::general_failure;
    }
}

int critical_error_raised(bool writing, int drive) {
    if (critical_pending <= 0) return 0;
    --critical_pending;
    pc::CpuRegs regs{};
    regs.ax = std::uint16_t((writing ? 0x0100 : 0) | ((drive - 1) & 0xFF));
    regs.di = critical_code;
    int action = 3;
    if (pc::is_code_token(pc::get_vector(0x24))) {
        pc::cpu_interrupt(0x24, regs);
        action = regs.al();
    }
    if (action == 1) return 0;
    if (action == 0) return 2;
    return 1;
}

void reset_critical_errors() {
    critical_pending = 0;
    critical_code = 0;
    disk_space_left = machine_config().disk_free;
}

}  // namespace dos::fs

namespace dos {

void set_drive_root(char letter, const std::string& host_root, std::uint8_t map_value) {
    const char u = fs::upper(std::string(1, letter))[0];
    if (u < 'A' || u > 'Z') return;
    auto& d = fs::drives[u - 'A' + 1];
    d = fs::Drive{};
    if (host_root.empty()) return;
    d.present = true;
    d.root = host_root;
    while (d.root.size() > 1 && !host::is_root_path(d.root) && host::is_separator(d.root.back()))
        d.root.pop_back();
    d.real_root = fs::real_path(d.root);
    d.real_known = !d.real_root.empty();
    if (!d.real_known) d.real_root = d.root;
    d.map_value = map_value;
}

void clear_drives() {
    for (auto& d : fs::drives) d = fs::Drive{};
}

std::string drive_root(char letter) {
    const char u = fs::upper(std::string(1, letter))[0];
    if (u < 'A' || u > 'Z') return std::string();
    return fs::drives[u - 'A' + 1].root;
}

char current_drive() { return char('A' + fs::current - 1); }

void set_current_drive(char letter) {
    const char u = fs::upper(std::string(1, letter))[0];
    if (u >= 'A' && u <= 'Z') fs::current = u - 'A' + 1;
}

void set_current_directory(char letter, const std::string& dos_directory) {
    const char u = fs::upper(std::string(1, letter))[0];
    if (u < 'A' || u > 'Z') return;
    std::string d = dos_directory;
    while (!d.empty() && (d.front() == '\\' || d.front() == '/')) d.erase(0, 1);
    while (!d.empty() && (d.back() == '\\' || d.back() == '/')) d.pop_back();
    fs::set_directory_of(u - 'A' + 1, d);
}

int file_attributes(const std::string& dos_path) {
    const auto r = fs::resolve(dos_path.c_str());
    if (r.error != 0 || !r.exists || r.device || r.is_root) return -1;
    return fs::attributes_of(r.host, r.st);
}

bool set_file_attributes(const std::string& dos_path, std::uint8_t attributes) {
    const auto r = fs::resolve(dos_path.c_str());
    if (r.error != 0 || !r.exists || r.device || r.is_root) return false;
    fs::set_attributes_of(r.host, attributes);
    return true;
}

void inject_critical_error(std::uint8_t code, int count) {
    fs::critical_code = code;
    fs::critical_pending = count;
}

void set_disk_space(long long bytes) { fs::disk_space_left = bytes; }

std::string host_path(const std::string& dos_path) {
    const auto r = fs::resolve(dos_path.c_str());
    if (r.error != 0 || r.outside || r.device) return std::string();
    return r.host;
}

}  // namespace dos
