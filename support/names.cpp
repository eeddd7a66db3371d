// File name expansion, file deletion and entry information, the DOS directory search, the
// listing drivers and the environment lookup. No state of its own; a listing channel lives
// from its open to its close.
#include "support/names.h"

#include <cstring>

#include "support/dos_call.h"
#include "support/errors.h"
#include "support/format.h"
#include "support/startup.h"

namespace {

constexpr int longest_drive = 2;
constexpr int longest_path = 64;
constexpr int longest_name = 8;
constexpr int longest_extension = 4;  // the dot included

constexpr std::uint16_t search_attributes = 0x1E;  // hidden, system, volume label, directory
constexpr std::uint16_t directory_bit = 0x10;

// One name split into its parts (offsets into the text).
struct Split {
    const char* text = "";
    int drive = 0, path = 0, name = 0, extension = 0;  // lengths
    const char* drive_at() const { return text; }
    const char* path_at() const { return text + drive; }
    const char* name_at() const { return text + drive + path; }
    const char* extension_at() const { return text + drive + path + name; }
};

bool has_node_prefix(const char* text) {
    return std::strlen(text) >= 5 && text[3] == ':' && text[4] == ':';
}

Split split_name(const char* text) {
    Split s;
    s.text = text;
    const int length = int(std::strlen(text));
    const char* colon = std::strchr(text, ':');
    s.drive = colon != nullptr ? int(colon - text) + 1 : 0;
    const char* slash = std::strrchr(text, '\\');
    int path_end = slash != nullptr ? int(slash - text) + 1 : 0;
    if (path_end < s.drive) path_end = s.drive;
    s.path = path_end - s.drive;
    const char* dot = std::strrchr(text + path_end, '.');
    const int extension_start = dot != nullptr ? int(dot - text) : length;
    s.name = extension_start - path_end;
    s.extension = length - extension_start;
    return s;
}

bool printable(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        if (!is_print(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

bool has_wildcard(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        if (text[i] == '*' || text[i] == '?') return true;
    }
    return false;
}

std::int16_t check(const Split& s) {
    if (s.drive > longest_drive || !printable(s.drive_at(), s.drive)) return E_BAD_DRIVE;
    if (s.extension > longest_extension || !printable(s.extension_at(), s.extension))
        return E_BAD_NAME;
    if (s.name > longest_name || !printable(s.name_at(), s.name)) return E_BAD_NAME;
    if (s.path > longest_path || !printable(s.path_at(), s.path)) return E_BAD_PATH;
    return 0;
}

// Appends `length` bytes upper-cased.
char* put_upper(char* out, const char* text, int length) {
    for (int i = 0; i < length; ++i) *out++ = char(to_upper(static_cast<unsigned char>(text[i])));
    return out;
}

std::int16_t search_call(std::uint8_t ah, const char* dos_name, std::uint16_t attributes) {
    RegisterRecord in;
    RegisterRecord out;
    in.ax = std::uint16_t(ah << 8);
    in.cx = attributes;
    in.ptr = const_cast<char*>(dos_name);
    return call_dos(in, out);
}

// ---- Listing channel objects --------------------------------------------------------------
struct DirectoryListing {
    ChannelObject head;
    std::uint16_t spare;
    std::int16_t status;  // of the last search
    std::uint8_t area[search_area_size];
};

struct DriveListing {
    ChannelObject head;
    std::uint16_t next_drive;  // 1 = A:
};

struct NodeListing {
    ChannelObject head;
    std::uint16_t delivered;
};

constexpr int entry_name_offset = 30;
constexpr int entry_name_size = 13;

std::int16_t dfl_handler(ChannelObject* object, Request* request) {
    auto* listing = reinterpret_cast<DirectoryListing*>(object);
    if (request->service != service::read) return common_handler(object, request);
    if (listing->status == 0) {
        char* out = static_cast<char*>(request->argument1);
        const auto* name = reinterpret_cast<const char*>(listing->area + entry_name_offset);
        const std::size_t n = strnlen(name, entry_name_size - 1);
        std::memcpy(out, name, n);
        out[n] = '\0';
        if (request->argument2 != nullptr) {
            info_from_search_area(listing->area, static_cast<InfoRecord*>(request->argument2));
        }
        listing->status = find_entry(nullptr, listing->area, search_attributes);
        io_complete(request, 0);
    } else {
        io_complete(request,
                    listing->status == E_NOT_FOUND ? std::int16_t(E_EOF) : listing->status);
    }
    return 0;
}

std::int16_t vfl_handler(ChannelObject* object, Request* request) {
    auto* listing = reinterpret_cast<DriveListing*>(object);
    if (request->service != service::read) return common_handler(object, request);
    while (listing->next_drive <= 26) {
        const std::uint16_t n = listing->next_drive++;
        RegisterRecord in;
        RegisterRecord out;
        in.ax = 0x440E;
        in.bx = n;
        std::uint8_t map = 0;
        if (call_dos(in, out) == 0) {
            map = std::uint8_t(out.ax & 0xFF);
        } else if (last_dos_error != 1) {
            in.ax = 0x4409;
            in.bx = n;
            if (call_dos(in, out) != 0) continue;
        }
        if (map != 0 && map != n) continue;  // another name of a drive already listed
        char* text = static_cast<char*>(request->argument1);
        text[0] = char('A' + n - 1);
        text[1] = ':';
        text[2] = '\0';
        io_complete(request, 0);
        return 0;
    }
    io_complete(request, E_EOF);
    return 0;
}

std::int16_t nfl_handler(ChannelObject* object, Request* request) {
    auto* listing = reinterpret_cast<NodeListing*>(object);
    if (request->service != service::read) return common_handler(object, request);
    if (listing->delivered != 0) {
        io_complete(request, E_EOF);
        return 0;
    }
    listing->delivered = 1;
    std::memcpy(request->argument1, "LOC::", 6);
    if (request->argument2 != nullptr) {
        auto* info = static_cast<InfoRecord*>(request->argument2);
        info->kind = 2;
        info->attributes = 1;
        info->size &= 0xFFFF0000u;
    }
    io_complete(request, 0);
    return 0;
}

}  // namespace

DriverNode dfl_driver = {nullptr, "DFL", nullptr, nullptr, dfl_open};
DriverNode vfl_driver = {nullptr, "VFL", nullptr, nullptr, vfl_open};
DriverNode nfl_driver = {nullptr, "NFL", nullptr, nullptr, nfl_open};

std::int16_t name_parse(const char* name, const char* default_name, char* output,
                        PartLengths* lengths) {
    // Everything is decided from the inputs first and built in a buffer of its own, so the
    // output may be the name's own buffer.
    const char* prefix = nullptr;
    if (has_node_prefix(name)) {
        if (compare_folded(name, 3, "LOC", 3) != 0) return E_BAD_NODE;
        prefix = name;
        name += node_prefix_length;
    }
    const char* fallback = default_name != nullptr ? default_name : "";
    if (has_node_prefix(fallback)) {
        if (compare_folded(fallback, 3, "LOC", 3) != 0) return E_BAD_NODE;
        if (prefix == nullptr) prefix = fallback;
        fallback += node_prefix_length;
    }
    if (prefix == nullptr) prefix = "LOC::";

    const Split given = split_name(name);
    const Split other = split_name(fallback);
    if (std::int16_t r = check(given); r != 0) return r;
    if (std::int16_t r = check(other); r != 0) return r;

    RegisterRecord in;
    RegisterRecord out;
    in.ax = 0x1900;
    if (std::int16_t r = call_dos(in, out); r != 0) return r;
    const char current_drive[2] = {char('A' + (out.ax & 0xFF)), ':'};
    char directory[64 + 2] = {};
    in.ax = 0x4700;
    in.dx = 0;
    in.ptr = directory + 1;
    if (std::int16_t r = call_dos(in, out); r != 0) return r;
    directory[0] = '\\';
    directory[sizeof directory - 1] = '\0';
    int directory_length = int(std::strlen(directory));
    if (directory_length > 1) directory[directory_length++] = '\\';

    char built[parsed_name_size];
    char* p = built;
    std::memcpy(p, prefix, node_prefix_length);
    p += node_prefix_length;
    PartLengths parts{node_prefix_length, 0, 0, 0, 0, 0};

    const char* start = p;
    if (given.drive > 0) {
        p = put_upper(p, given.drive_at(), given.drive);
    } else if (other.drive > 0) {
        p = put_upper(p, other.drive_at(), other.drive);
    } else {
        p = put_upper(p, current_drive, 2);
    }
    parts.drive = std::uint8_t(p - start);

    start = p;
    if (given.path > 0) {
        p = put_upper(p, given.path_at(), given.path);
    } else if (other.path > 0) {
        p = put_upper(p, other.path_at(), other.path);
    } else {
        p = put_upper(p, directory, directory_length);
    }
    parts.path = std::uint8_t(p - start);

    start = p;
    const Split& name_from = given.name > 0 ? given : other;
    p = put_upper(p, name_from.name_at(), name_from.name);
    parts.name = std::uint8_t(p - start);
    if (has_wildcard(name_from.name_at(), name_from.name)) parts.wildcards |= 0x03;

    start = p;
    const Split& extension_from = given.extension > 0 ? given : other;
    p = put_upper(p, extension_from.extension_at(), extension_from.extension);
    parts.extension = std::uint8_t(p - start);
    if (has_wildcard(extension_from.extension_at(), extension_from.extension))
        parts.wildcards |= 0x05;
    *p++ = '\0';

    std::memcpy(output, built, std::size_t(p - built));
    if (lengths != nullptr) *lengths = parts;
    return 0;
}

std::int16_t find_entry(const char* dos_name, std::uint8_t* search_area, std::uint16_t attributes) {
    RegisterRecord in;
    RegisterRecord out;
    in.ax = 0x2F00;
    call_dos(in, out);
    void* previous = out.ptr;
    in.ax = 0x1A00;
    in.ptr = search_area;
    call_dos(in, out);
    const std::int16_t result = dos_name != nullptr ? search_call(0x4E, dos_name, attributes)
                                                    : search_call(0x4F, nullptr, 0);
    // Put the old area back without disturbing the search's last DOS error.
    in.ax = 0x1A00;
    in.ptr = previous;
    call_interrupt(0x21, in, out);
    return result;
}

bool dos_time_to_seconds(std::uint16_t date, std::uint16_t time, std::uint32_t* seconds) {
    static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = 1980 + (date >> 9);
    const int month = ((date >> 5) & 0x0F) - 1;
    const int day = date & 0x1F;
    const int hours = time >> 11;
    const int minutes = (time >> 5) & 0x3F;
    const int secs = (time & 0x1F) * 2;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 0 || month > 11) return false;
    const int length = month_days[month] + (month == 1 && leap ? 1 : 0);
    if (day < 1 || day > length || hours > 23 || minutes > 59 || secs > 59) return false;
    long long days = 0;
    for (int y = 1900; y < year; ++y) {
        days += ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 366 : 365;
    }
    for (int m = 0; m < month; ++m) days += month_days[m] + (m == 1 && leap ? 1 : 0);
    days += day - 1;
    const long long result = (days - 25567) * 86400LL + hours * 3600LL + minutes * 60LL + secs;
    if (result < 0 || result > 0xFFFFFFFFLL) return false;
    *seconds = std::uint32_t(result);
    return true;
}

void info_from_search_area(const std::uint8_t* area, InfoRecord* info) {
    const std::uint8_t attributes = area[21];
    info->kind = 2;
    info->attributes =
        std::uint16_t((attributes & 0x3E) | 0x500 | ((attributes & 0x01) ? 0 : 0x01));
    info->size = std::uint32_t(area[26] | (area[27] << 8) | (area[28] << 16)) |
                 (std::uint32_t(area[29]) << 24);
    const std::uint16_t time = std::uint16_t(area[22] | (area[23] << 8));
    const std::uint16_t date = std::uint16_t(area[24] | (area[25] << 8));
    std::uint32_t seconds = 0;
    if (dos_time_to_seconds(date, time, &seconds)) {
        info->modified = seconds;
    } else {
        info->modified = 0;
    }
}

std::int16_t file_info(const char* name, InfoRecord* info) {
    char parsed[parsed_name_size];
    std::int16_t result = name_parse(name, "*", parsed, nullptr);
    if (result != 0) return result;
    std::uint8_t area[search_area_size] = {};
    result = find_entry(parsed + node_prefix_length, area, search_attributes);
    if (result == 0) info_from_search_area(area, info);
    return result;
}

std::int16_t file_delete(const char* name) {
    char parsed[parsed_name_size];
    std::int16_t result = name_parse(name, nullptr, parsed, nullptr);
    if (result != 0) return result;
    InfoRecord info{};
    result = file_info(parsed, &info);
    if (result != 0) return result;
    const bool directory = (info.attributes & directory_bit) != 0;
    RegisterRecord in;
    RegisterRecord out;
    in.ax = directory ? 0x3A00 : 0x4100;
    in.ptr = parsed + node_prefix_length;
    if ((call_interrupt(0x21, in, out) & 0x0001) == 0) return 0;
    switch (out.ax) {
    case 3: return directory ? E_BAD_PATH : E_BAD_NAME;
    case 5: return directory ? E_EXISTS : E_ACCESS;
    default: last_dos_error = std::int16_t(out.ax); return E_DOS;
    }
}

bool is_device_name(const char* name) {
    const char* base = name;
    for (const char* c = name; *c; ++c)
        if (*c == '\\' || *c == '/' || *c == ':') base = c + 1;
    int length = 0;
    while (base[length] != 0 && base[length] != '.') ++length;
    static const char* const devices[] = {"NUL",    "CON",    "AUX",    "PRN",
                                          "CLOCK$", "CONIN$", "CONOUT$"};
    // Device names are plain ASCII: only a..z fold (a CP850 letter is never a device).
    auto same = [base](const char* d, int n) {
        for (int i = 0; i < n; ++i)
            if ((base[i] >= 'a' && base[i] <= 'z' ? base[i] - 'a' + 'A' : base[i]) != d[i])
                return false;
        return true;
    };
    for (const char* d : devices)
        if (text_length(d) == length && same(d, length)) return true;
    // COM and LPT with a digit, or a superscript 1 to 3 (code page 850 FBh, FDh, FCh): DOS has
    // the first few, Windows all of them, and an image made on one host must be a file on the
    // other as well.
    if (length != 4 || !(same("COM", 3) || same("LPT", 3))) return false;
    const auto last = static_cast<unsigned char>(base[3]);
    return (last >= '0' && last <= '9') || last == 0xFB || last == 0xFD || last == 0xFC;
}

std::int16_t env_get(const char* variable, char* output, std::uint16_t size) {
    const int pattern_length = int(std::strlen(variable));
    std::size_t at = 0;
    while (at < environment_copy_size) {
        const char* entry = environment_copy + at;
        const std::size_t length = strnlen(entry, environment_copy_size - at);
        const char* equals = static_cast<const char*>(std::memchr(entry, '=', length));
        if (equals == nullptr) return E_NOT_FOUND;
        const int name_length = int(equals - entry);
        if (match_wildcard(entry, name_length, variable, pattern_length, 1)) {
            const std::size_t value_length = length - std::size_t(name_length) - 1;
            if (value_length + 1 > size) {
                if (size > 0) output[0] = '\0';
                return E_TOO_BIG;
            }
            std::memcpy(output, equals + 1, value_length);
            output[value_length] = '\0';
            return 0;
        }
        at += length + 1;
    }
    return E_NOT_FOUND;
}

std::int16_t dfl_open(Channel* handle, char* name, std::uint16_t) {
    std::int16_t result = channel_new(handle, sizeof(DirectoryListing), dfl_handler);
    if (result != 0) return result;
    auto* listing = reinterpret_cast<DirectoryListing*>(*handle);
    char parsed[parsed_name_size];
    result = name_parse(name, "*.*", parsed, nullptr);
    if (result == 0) {
        result = find_entry(parsed + node_prefix_length, listing->area, search_attributes);
        listing->status = result;
        if (result == E_NOT_FOUND) result = 0;
    }
    if (result != 0) {
        object_free(listing);
        *handle = nullptr;
    }
    return result;
}

std::int16_t vfl_open(Channel* handle, char*, std::uint16_t) {
    const std::int16_t result = channel_new(handle, sizeof(DriveListing), vfl_handler);
    if (result == 0) reinterpret_cast<DriveListing*>(*handle)->next_drive = 1;
    return result;
}

std::int16_t nfl_open(Channel* handle, char*, std::uint16_t) {
    const std::int16_t result = channel_new(handle, sizeof(NodeListing), nfl_handler);
    if (result == 0) reinterpret_cast<NodeListing*>(*handle)->delivered = 0;
    return result;
}
