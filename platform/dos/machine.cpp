// The machine: configuration, the interrupt 21h dispatcher and its function table, the
// program segment prefix and the environment block.
//
// The dispatcher stands in vector 21h as a code token. It looks the function up by AH in a
// table that the service files fill from their install routines; a function that nobody
// registered returns DOS error 1 (invalid function) with the carry flag set. The command
// tail and the environment block are built from the configuration's UTF-8 strings in code
// page 850, each cut to its DOS size at a whole character.
#include "platform/dos/codepage.h"
#include "platform/dos/machine_state.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace dos {
namespace detail {

Machine& machine() {
    static Machine m;
    return m;
}

}  // namespace detail

namespace {

using detail::machine;

struct FunctionEntry {
    const char* name = nullptr;
    Function handler = nullptr;
};

std::array<FunctionEntry, 256>& function_table() {
    static std::array<FunctionEntry, 256> table;
    return table;
}

std::string& captured_output() {
    static std::string out;
    return out;
}

std::deque<std::uint8_t>& captured_keys() {
    static std::deque<std::uint8_t> keys;
    return keys;
}

void dispatch(pc::CpuRegs& regs) {
    const FunctionEntry& e = function_table()[regs.ah()];
    if (!e.handler) {
        fail(regs, 1);
        return;
    }
    e.handler(regs);
}

// Command tail: the words joined by single blanks, in code page 850, at most 127 bytes,
// then CR when the PSP has room for it (a tail of the full 127 bytes fills the PSP to its
// last byte).
void build_command_tail(std::array<std::uint8_t, psp::size>& p,
                        const std::vector<std::string>& words) {
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) joined += ' ';
        joined += words[i];
    }
    const std::string tail = codepage::from_utf8(joined, psp::tail_max);
    p[psp::tail_length] = std::uint8_t(tail.size());
    std::memcpy(&p[psp::tail_text], tail.data(), tail.size());
    std::size_t cr = psp::tail_text + tail.size();
    if (cr < p.size()) p[cr] = '\r';
}

void build_psp(detail::Machine& m) {
    m.psp.fill(0);
    m.psp[0] = 0xCD;  // INT 20h, as DOS leaves it
    m.psp[1] = 0x20;
    detail::put_word(&m.psp[psp::top_of_memory], m.top_of_memory);
    detail::put_word(&m.psp[psp::environment], detail::environment_seg);
    build_command_tail(m.psp, m.config.arguments);
}

bool is_path_string(const std::string& s) { return s.rfind("PATH=", 0) == 0; }

// PATH=... in code page 850 cut to `room` bytes after its last whole element that fits.
std::string path_that_fits(const std::string& path, std::size_t room) {
    std::string text = codepage::from_utf8(path);
    if (text.size() <= room) return text;
    const std::size_t cut = text.rfind(';', room);
    const std::size_t name = std::string("PATH=").size();
    text.resize(cut == std::string::npos || cut < name ? name : cut);
    return text;
}

// The environment block: NAME=value strings each ended by a zero, an empty string, then
// the count word 1 and the program's name, as DOS 3 and later pass them. PATH comes first
// (cut after its last whole element that fits), then every other string that fits whole;
// the strings and the empty string after them take at most environment_size bytes.
void build_environment(detail::Machine& m) {
    m.environment.clear();
    std::size_t room = environment_size - 1;  // the empty string's zero
    auto add = [&m, &room](const std::string& text) {
        m.environment.insert(m.environment.end(), text.begin(), text.end());
        m.environment.push_back(0);
        room -= text.size() + 1;
    };
    for (const std::string& s : m.config.environment) {
        if (!is_path_string(s)) continue;
        add(path_that_fits(s, room - 1));
        break;
    }
    for (const std::string& s : m.config.environment) {
        // An empty string would end the block, and a string without a name before its "="
        // would end every search of it there.
        const std::size_t equals = s.find('=');
        if (equals == 0 || equals == std::string::npos || is_path_string(s)) continue;
        const std::string text = codepage::from_utf8(s);
        if (text.size() + 1 <= room) add(text);
    }
    m.environment.push_back(0);
    if (m.environment.size() == 1) m.environment.push_back(0);  // empty: two zero bytes
    m.environment.push_back(1);
    m.environment.push_back(0);
    const char name[] = "C:\\PAKDUMP.EXE";
    m.environment.insert(m.environment.end(), name, name + sizeof name);
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

}  // namespace

// ---- Configuration ------------------------------------------------------------------------

bool parse_dos_version(const std::string& text, std::uint8_t& major, std::uint8_t& minor) {
    std::string maj = text, min;
    std::size_t dot = text.find('.');
    if (dot != std::string::npos) {
        maj = text.substr(0, dot);
        min = text.substr(dot + 1);
        if (!all_digits(min) || min.size() > 2) return false;
    }
    if (!all_digits(maj) || maj.size() > 3) return false;
    unsigned long v = std::strtoul(maj.c_str(), nullptr, 10);
    if (v > 255) return false;
    major = std::uint8_t(v);
    // The minor part is hundredths: "3.1" and "3.10" are both 3.10, "3.2" is 3.20.
    if (min.size() == 1) min += '0';
    minor = min.empty() ? 0 : std::uint8_t(std::strtoul(min.c_str(), nullptr, 10));
    return true;
}

bool parse_paragraphs(const std::string& text, std::uint32_t& paragraphs) {
    unsigned long v = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::string digits = text.substr(2);
        if (digits.size() > 4) return false;
        for (unsigned char c : digits)
            if (!std::isxdigit(c)) return false;
        v = std::strtoul(digits.c_str(), nullptr, 16);
    } else {
        if (!all_digits(text) || text.size() > 5) return false;
        v = std::strtoul(text.c_str(), nullptr, 10);
    }
    // The top-of-memory word must still fit 16 bits.
    if (v > 0xFFFFul - detail::data_group_seg) return false;
    paragraphs = std::uint32_t(v);
    return true;
}

bool parse_byte_count(const std::string& text, long long& bytes) {
    // Up to 18 digits, so that the count always fits.
    if (!all_digits(text) || text.size() > 18) return false;
    bytes = std::stoll(text);
    return true;
}

namespace {

// Longest path part of a DOS name, leading and closing '\' included.
constexpr std::size_t longest_dos_path = 64;

// One host name as DOS can write it in a path: characters that code page 850 has and that
// DOS allows in a name, not beginning with a dot (".local" is no DOS name), upper case. The
// file services match longer names than 8.3 without regard to case, so length is not
// asked here; the whole path is (longest_dos_path).
bool dos_component(const std::string& host, std::string& dos) {
    std::string text;
    if (host.empty() || host[0] == '.' || !codepage::dos_name_of(host, text)) return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F || std::strchr("\"*+,/:;<=>?[]|\\", c) != nullptr) return false;
    }
    dos = codepage::upper(text);
    return true;
}

// How far DOS can name a host folder.
enum class Naming { named, unnamed, too_long };

// A host folder's components in DOS form on drive `dos` ("Z:" and "usr/bin" give
// "Z:\\USR\\BIN") into `out`; `separators` are the host's. `unnamed` when a component has no
// DOS name, `too_long` when the path would pass the 64 characters of a DOS path.
Naming dos_folder(const std::string& dos, const std::string& element, const char* separators,
                  std::string& out) {
    std::string path;
    std::size_t start = 0;
    while (start <= element.size()) {
        std::size_t end = element.find_first_of(separators, start);
        if (end == std::string::npos) end = element.size();
        const std::string part = element.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        std::string name;
        if (part == ".." || !dos_component(part, name)) return Naming::unnamed;
        path += '\\';
        path += name;
    }
    if (path.empty()) path = "\\";
    // The program adds '\' before a file name: the path part then ends with it.
    const std::size_t part = path.size() + (path.back() == '\\' ? 0 : 1);
    if (part > longest_dos_path) return Naming::too_long;
    out = codepage::to_utf8(dos + path);
    return Naming::named;
}

const char* why_not(Naming n) {
    return n == Naming::too_long ? "too long for DOS" : "a name DOS cannot write";
}

// A host PATH in DOS form: `element_form` gives each element's DOS form, or "" and the reason
// (into `why`, empty to leave it out unreported) when DOS cannot name it; empty elements
// stay empty. The elements left out with a reason go to `left_out` when it is given.
template <typename Form>
std::string dos_path_of(const std::string& host_path, char list_separator,
                        std::vector<PathLeftOut>* left_out, Form element_form) {
    std::string out;
    bool first = true;
    std::size_t start = 0;
    while (true) {
        std::size_t end = host_path.find(list_separator, start);
        std::string element =
            host_path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string why;
        const std::string dos = element.empty() ? std::string() : element_form(element, why);
        if (element.empty() || !dos.empty()) {
            if (!first) out += ';';
            out += dos;
            first = false;
        } else if (left_out != nullptr && !why.empty()) {
            left_out->push_back({element, why});
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::string with_slash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string dos_path_from_host(const std::string& host_path, std::vector<PathLeftOut>* left_out) {
    // Absolute elements live on Z: (the host root), relative ones on C: (the folder the
    // program was started in, whose current directory is the root).
    return dos_path_of(host_path, ':', left_out, [](const std::string& element, std::string& why) {
        std::string dos;
        const Naming n = dos_folder(element[0] == '/' ? "Z:" : "C:", element, "/", dos);
        if (n != Naming::named) why = why_not(n);
        return dos;
    });
}

std::vector<std::pair<char, char>> windows_drive_letters(const std::string& real_letters) {
    std::vector<std::pair<char, char>> out;
    bool taken[26] = {};
    taken['C' - 'A'] = taken['S' - 'A'] = taken['U' - 'A'] = true;
    auto upper_letter = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    std::string moved;  // real drives whose letter is the layer's
    for (char r : real_letters) {
        const char u = upper_letter(r);
        if (u < 'A' || u > 'Z') continue;
        if (u == 'C') {
            out.emplace_back('C', 'Z');
            taken['Z' - 'A'] = true;
        }
    }
    for (char r : real_letters) {
        const char u = upper_letter(r);
        if (u < 'A' || u > 'Z' || u == 'C') continue;
        if (taken[u - 'A'] || u == 'Z') {
            moved += u;
            continue;
        }
        taken[u - 'A'] = true;
        out.emplace_back(u, u);
    }
    for (char u : moved) {
        int free = 'Z' - 'A';
        while (free >= 0 && taken[free]) --free;
        if (free < 0) break;
        taken[free] = true;
        out.emplace_back(u, char('A' + free));
    }
    return out;
}

std::string dos_path_from_windows(const std::string& host_path,
                                  const std::vector<std::pair<char, char>>& letters,
                                  const ShortFolderName& short_name,
                                  std::vector<PathLeftOut>* left_out) {
    auto form = [&](const std::string& element, std::string& why) {
        auto separator = [](char c) { return c == '\\' || c == '/'; };
        if (element.size() < 3 || element[1] != ':' || !separator(element[2])) {
            why = separator(element[0]) && element.size() > 1 && separator(element[1])
                      ? "a network folder, on no drive letter"
                      : "not a full path with a drive letter";
            return std::string();
        }
        char u = element[0];
        if (u >= 'a' && u <= 'z') u = char(u - 'a' + 'A');
        const auto drive = std::find_if(letters.begin(), letters.end(),
                                        [u](const auto& pair) { return pair.first == u; });
        if (drive == letters.end()) {
            // A drive that is there but got no DOS letter (all 26 taken) is worth a word.
            if (!short_name || short_name(element)) why = "on a drive DOS has no letter for";
            return std::string();
        }
        const std::string dos_drive = std::string(1, drive->second) + ":";
        std::string dos;
        const Naming n = dos_folder(dos_drive, element.substr(2), "\\/", dos);
        if (n == Naming::named) return dos;
        // Most Windows folders have a blank or a long name: the volume's short name of the
        // folder (PROGRA~1) is one DOS can write, where the volume keeps them.
        const std::optional<std::string> shorter =
            short_name ? short_name(element) : std::optional<std::string>(std::string());
        if (!shorter) return std::string();  // not there: it holds nothing, nothing to say
        if (shorter->empty() || shorter->size() < 3 || shorter->compare(0, 2, element, 0, 2) != 0) {
            why = "no short name";
            return std::string();
        }
        const Naming m = dos_folder(dos_drive, shorter->substr(2), "\\/", dos);
        if (m == Naming::named) return dos;
        why = m == Naming::too_long ? "too long for DOS, even by its short name" : "no short name";
        return std::string();
    };
    return dos_path_of(host_path, ';', left_out, form);
}

std::string user_files_folder(const char* xdg_data_home, const char* home) {
    // A relative XDG_DATA_HOME is not to be used; HOME/.local/share stands in for it.
    if (xdg_data_home != nullptr && xdg_data_home[0] == '/')
        return with_slash(xdg_data_home) + "packvault/";
    if (home != nullptr && home[0] == '/') return with_slash(home) + ".local/share/packvault/";
    return std::string();
}

std::string shared_files_folder(const std::string& program_file) {
    if (program_file.empty() || program_file[0] != '/') return std::string();
    const std::filesystem::path bin = std::filesystem::path(program_file).parent_path();
    const std::filesystem::path share =
        (bin.parent_path() / "share" / "packvault").lexically_normal();
    return with_slash(share.generic_string());
}

std::string windows_user_files_folder(const char* local_app_data) {
    if (local_app_data == nullptr || local_app_data[0] == '\0') return std::string();
    std::string folder = local_app_data;
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder + "packvault\\";
}

std::string windows_shared_files_folder(const std::string& program_file) {
    const std::size_t cut = program_file.find_last_of("\\/");
    if (cut == std::string::npos) return std::string();
    return program_file.substr(0, cut + 1);
}

void detail::add_path_skipped(MachineConfig& c, std::size_t at,
                              const std::vector<PathLeftOut>& left_out) {
    std::vector<std::string> strings;
    for (const PathLeftOut& l : left_out) {
        if (strings.size() == path_skipped_max) break;
        std::string folder = l.folder;
        if (folder.size() > path_skipped_folder_max) {
            std::size_t cut = path_skipped_folder_max;
            while (cut > 0 && (static_cast<unsigned char>(folder[cut]) & 0xC0) == 0x80) --cut;
            folder.resize(cut);
            folder += "...";
        }
        strings.push_back("PATH_SKIPPED" + std::to_string(strings.size() + 1) + "=" + folder +
                          " (" + l.why + ")");
    }
    if (at > c.environment.size()) at = c.environment.size();
    c.environment.insert(c.environment.begin() + std::ptrdiff_t(at), strings.begin(),
                         strings.end());
}

bool detail::layer_string(const std::string& s) {
    auto named = [&s](const char* name) {
        std::size_t i = 0;
        for (; name[i] != '\0'; ++i) {
            if (i >= s.size()) return false;
            char c = s[i];
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            if (c != name[i]) return false;
        }
        return i < s.size() && s[i] == '=';
    };
    if (named("DRIVE_U") || named("DRIVE_S")) return true;
    for (std::size_t n = 1; n <= path_skipped_max; ++n)
        if (named(("PATH_SKIPPED" + std::to_string(n)).c_str())) return true;
    return false;
}

void detail::read_settings(MachineConfig& c) {
    if (const char* v = std::getenv("PAKDUMP_DOS_VERSION")) {
        std::uint8_t major = 0, minor = 0;
        if (parse_dos_version(v, major, minor)) {
            c.version_major = major;
            c.version_minor = minor;
        } else {
            std::fprintf(stderr,
                         "pakdump: PAKDUMP_DOS_VERSION \"%s\": not a DOS version such as 3.10; "
                         "using %u.%u\n",
                         v, unsigned(c.version_major), unsigned(c.version_minor));
        }
    }
    if (const char* v = std::getenv("PAKDUMP_DOS_MEMORY")) {
        std::uint32_t paragraphs = 0;
        if (parse_paragraphs(v, paragraphs)) {
            c.memory_paragraphs = paragraphs;
        } else {
            std::fprintf(stderr,
                         "pakdump: PAKDUMP_DOS_MEMORY \"%s\": not a number of paragraphs "
                         "(0 to %u); using %u\n",
                         v, unsigned(0xFFFF - detail::data_group_seg),
                         unsigned(c.memory_paragraphs));
        }
    }
    if (const char* v = std::getenv("PAKDUMP_DOS_DISK_FREE")) {
        long long bytes = 0;
        if (parse_byte_count(v, bytes)) {
            c.disk_free = bytes;
        } else {
            std::fprintf(stderr,
                         "pakdump: PAKDUMP_DOS_DISK_FREE \"%s\": not a number of bytes; "
                         "the disk has no limit\n",
                         v);
        }
    }
}

// ---- Set-up ----------------------------------------------------------------------------

void machine_start(const MachineConfig& config) {
    detail::Machine& m = machine();
    m.config = config;
    m.terminate_hooks.clear();
    captured_output().clear();
    captured_keys().clear();
    function_table().fill({});

    std::uint32_t top = std::uint32_t(detail::data_group_seg) + config.memory_paragraphs;
    m.top_of_memory = std::uint16_t(top > 0xFFFF ? 0xFFFF : top);
    m.block_paragraphs = std::uint16_t(m.top_of_memory - detail::psp_seg);
    build_psp(m);
    build_environment(m);

    pc::cpu_reset();
    pc::set_vector(0x21, pc::code_token(dispatch));
    install_console_services();
    install_process_services();
    install_file_services();
    install_rename_service();
    install_keyboard_services();
}

const MachineConfig& machine_config() { return machine().config; }

std::string& console_output() { return captured_output(); }
std::deque<std::uint8_t>& scripted_keys() { return captured_keys(); }

// ---- Function table ----------------------------------------------------------------------

void register_function(std::uint8_t ah, const char* name, Function handler) {
    function_table()[ah] = {name, handler};
}

const char* function_name(std::uint8_t ah) { return function_table()[ah].name; }

void succeed(pc::CpuRegs& regs) { regs.set_carry(false); }

void fail(pc::CpuRegs& regs, std::uint16_t dos_error) {
    regs.ax = dos_error;
    regs.set_carry(true);
}

// ---- Memory the program can address -------------------------------------------------------

std::uint16_t psp_segment() { return detail::psp_seg; }
std::uint16_t environment_segment() { return detail::environment_seg; }
std::uint16_t data_group_segment() { return detail::data_group_seg; }
std::uint16_t memory_block_paragraphs() { return machine().block_paragraphs; }

void* segment_pointer(std::uint16_t segment) {
    detail::Machine& m = machine();
    if (segment == detail::psp_seg) return m.psp.data();
    if (segment == detail::environment_seg) return m.environment.data();
    return nullptr;
}

}  // namespace dos
