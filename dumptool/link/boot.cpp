// The code download into the handheld's boot service.
//
// The code file is opened for reading only, and looked for in the current folder, along
// PATH, then on the drives of the folders for the maker's files (U: the user's, S: the one
// for every user). The tool looks before it opens the port; when the file is nowhere, the
// message names the places, the PATH folders that DOS could not name and so were not
// searched (the DOS layer leaves them in PATH_SKIPPED1 to PATH_SKIPPED4, with the reason),
// and where the maker's file goes. The simulator's stand-in is sent only to a peer whose boot
// reply said it is the simulator.
//
// Besides the checks of the load (memory, length, checksum), a file that ends inside its
// checksum, relocation count or relocation list, and a relocation that names bytes outside
// the image, are refused: the values there would be undefined and the relocation would
// write outside the image.
#include "dumptool/link/boot.h"

#include "dumptool/control/abort.h"
#include "dumptool/link/proto.h"
#include "support/format.h"
#include "support/io.h"
#include "support/names.h"
#include "support/startup.h"

#include <cstring>

std::uint8_t* code_image = nullptr;
std::uint16_t code_length = 0;
std::int16_t code_slot = -1;

namespace {

// The file driver reads at most this many bytes per request.
constexpr std::uint16_t largest_read = 16384;

void close_code_file() {
    if (code_slot >= 0) slot_close(std::uint16_t(code_slot));
    code_slot = -1;
}

[[noreturn]] void refuse(const char* message) {
    close_code_file();
    fatal_abort(message);
}

// Reads exactly `count` bytes; false when the file ends (or fails) before.
bool read_exactly(std::uint8_t* into, std::uint32_t count) {
    while (count > 0) {
        std::uint16_t piece = std::uint16_t(count < largest_read ? count : largest_read);
        std::int16_t got = slot_read(std::uint16_t(code_slot), into, piece);
        if (got <= 0) return false;
        into += got;
        count -= std::uint32_t(got);
    }
    return true;
}

// A big-endian word of the file; a file that ends inside it is refused.
std::uint16_t read_word() {
    std::uint8_t b[2];
    if (!read_exactly(b, 2)) refuse("Premature end of file");
    return std::uint16_t((b[0] << 8) | b[1]);
}

// The name the file was found under (for the refusal of the stand-in).
char found_name[code_candidate_size] = "";

bool open_candidate(const char* candidate) {
    std::int16_t slot = slot_open_read(candidate, 1);
    if (slot < 0) return false;
    code_slot = slot;
    std::size_t n = std::strlen(candidate);
    if (n >= sizeof found_name) n = sizeof found_name - 1;
    std::memcpy(found_name, candidate, n);
    found_name[n] = 0;
    return true;
}

// `folder` (a drive or PATH element of `length` characters), '\' unless it ends with one,
// and the name; false when the candidate would not fit its buffer.
bool open_in_folder(const char* folder, std::size_t length, const char* name) {
    const std::size_t name_length = std::strlen(name);
    const bool has_separator = length > 0 && folder[length - 1] == '\\';
    const std::size_t needed = length + (has_separator ? 0 : 1) + name_length + 1;
    if (length == 0 || needed > code_candidate_size) return false;
    char candidate[code_candidate_size];
    std::memcpy(candidate, folder, length);
    std::size_t at = length;
    if (!has_separator) candidate[at++] = '\\';
    std::memcpy(candidate + at, name, name_length + 1);
    return open_candidate(candidate);
}

// The host folder behind a drive of the maker's files, from the environment, or `fallback`.
const char* drive_folder(const char* variable, char* buffer, std::uint16_t size,
                         const char* fallback) {
    if (env_get(variable, buffer, size) != 0 || buffer[0] == 0) return fallback;
    return buffer;
}

constexpr std::uint16_t folder_text_size = 200;
constexpr char user_folder_fallback[] = "~/.local/share/packvault/";
constexpr char shared_folder_fallback[] = "<prefix>/share/packvault/";

// Where the file was found, in the user's terms: the current folder, one of the folders for
// the maker's files, or the PATH candidate as DOS names it.
const char* found_place(char* buffer, std::uint16_t size) {
    if (std::strchr(found_name, '\\') == nullptr) return "in the current folder";
    if (std::strncmp(found_name, code_user_drive, sizeof code_user_drive - 1) == 0)
        return drive_folder("DRIVE_U", buffer, size, user_folder_fallback);
    if (std::strncmp(found_name, code_shared_drive, sizeof code_shared_drive - 1) == 0)
        return drive_folder("DRIVE_S", buffer, size, shared_folder_fallback);
    return found_name;
}

}  // namespace

bool code_peer_is_simulator = false;

bool code_find(const char* name) {
    if (open_candidate(name)) return true;

    char path[code_path_size];
    if (env_get("PATH", path, sizeof path) == 0) {
        for (const char* element = path; *element;) {
            const char* end = std::strchr(element, ';');
            std::size_t length = end ? std::size_t(end - element) : std::strlen(element);
            // Empty elements and those that would not fit the candidate are skipped.
            if (open_in_folder(element, length, name)) return true;
            if (!end) break;
            element = end + 1;
        }
    }
    // The folders for the maker's files: the user's, then the one for every user.
    for (const char* drive : {code_user_drive, code_shared_drive})
        if (open_in_folder(drive, std::strlen(drive), name)) return true;
    return false;
}

void code_find_or_abort(const char* name) {
    if (code_slot >= 0 || code_find(name)) return;
    char user[folder_text_size];
    char shared[folder_text_size];
    const char* user_folder = drive_folder("DRIVE_U", user, sizeof user, user_folder_fallback);
    const char* shared_folder =
        drive_folder("DRIVE_S", shared, sizeof shared, shared_folder_fallback);
    console_print("Looked for %s in the current folder, along PATH,", {name});
    console_print("in %s and in %s.", {user_folder, shared_folder});
    bool named_any = false;
    for (char n = '1'; n <= '4'; ++n) {
        char variable[] = "PATH_SKIPPED1";
        variable[sizeof variable - 2] = n;
        char folder[folder_text_size];
        if (env_get(variable, folder, sizeof folder) != 0 || folder[0] == 0) continue;
        if (!named_any) console_print("Not searched, as DOS cannot name them:");
        named_any = true;
        console_print("  PATH folder %s", {folder});
    }
    console_print("Copy the maker's %s (from its developer pack) into %s", {name, user_folder});
    fatal_abort("Unable to find PAKDUMP.BIN");
}

bool boot_reply_names_simulator(const std::uint8_t* reply, std::uint16_t n) {
    const std::size_t mark = sizeof boot_simulator_mark - 1;
    return n >= 2 + mark && std::memcmp(reply + 2, boot_simulator_mark, mark) == 0;
}

bool code_is_stand_in() {
    const std::size_t mark = sizeof code_stand_in_mark - 1;
    if (code_image == nullptr || code_length < mark) return false;
    for (std::size_t at = 0; at + mark <= code_length; ++at)
        if (std::memcmp(code_image + at, code_stand_in_mark, mark) == 0) return true;
    return false;
}

std::uint16_t code_load(const char* name) {
    if (code_slot < 0 && !code_find(name)) return 0;

    std::uint16_t n = read_word();
    code_image = static_cast<std::uint8_t*>(heap_alloc(n));
    if (!code_image) refuse("No memory available");
    if (!read_exactly(code_image, n)) refuse("Premature end of file");

    std::uint16_t sum = 0;
    for (std::uint16_t i = 0; i < n; ++i) sum = std::uint16_t(sum + code_image[i]);
    if (read_word() != sum) refuse("Checksum failure");
    code_length = n;
    return n;
}

void code_relocate(std::uint16_t load_address) {
    std::uint16_t m = read_word();
    for (std::uint16_t i = 0; i < m; ++i) {
        std::uint16_t o = read_word();
        // The word at o and o + 1 must lie inside the image.
        if (code_length < 2 || o > code_length - 2) refuse("Checksum failure");
        std::uint16_t w = std::uint16_t((code_image[o] << 8) | code_image[o + 1]);
        w = std::uint16_t(w + load_address);
        code_image[o] = std::uint8_t(w >> 8);
        code_image[o + 1] = std::uint8_t(w & 0xFF);
    }
    close_code_file();
}

void code_download(const char* name) {
    code_find_or_abort(name);
    std::uint16_t n = code_load(name);
    if (n == 0) fatal_abort("Unable to find PAKDUMP.BIN");
    // The stand-in is no program for a handheld: not one byte of it goes to a peer that has
    // not said it is the simulator (a pseudo-terminal may lead to real hardware).
    if (code_is_stand_in() && !code_peer_is_simulator) {
        char user[folder_text_size];
        char place[folder_text_size];
        console_print("This %s (%s) is the simulator's stand-in, not the handheld's dump code:",
                      {name, found_place(place, sizeof place)});
        console_print("it goes only to tabulon-sim, and the device on the line is not it.");
        console_print("Copy the maker's %s (from its developer pack) into %s",
                      {name, drive_folder("DRIVE_U", user, sizeof user, user_folder_fallback)});
        console_print("and take the stand-in out of the folders searched before it.");
        refuse("Stand-in PAKDUMP.BIN not sent");
    }

    std::uint8_t message[2 + code_chunk_size];
    message[0] = std::uint8_t(n >> 8);
    message[1] = std::uint8_t(n & 0xFF);
    link_put(message, 2);

    // The load address; a shorter reply would leave part of it undefined.
    if (link_get(message, 2) < 2) fatal_abort("Link failure in get");
    std::uint16_t load_address = std::uint16_t((message[0] << 8) | message[1]);
    code_relocate(load_address);

    std::uint16_t a = load_address;
    for (std::uint32_t sent = 0; sent < n;) {
        std::uint16_t k = std::uint16_t(n - sent < code_chunk_size ? n - sent : code_chunk_size);
        message[0] = std::uint8_t(a >> 8);
        message[1] = std::uint8_t(a & 0xFF);
        std::memcpy(message + 2, code_image + sent, k);
        link_put(message, std::uint16_t(2 + k));
        // An empty reply carries no "stored" status: it counts as a failure as well.
        std::uint8_t status = 0xFF;
        link_get(&status, 1);
        if (status != 0) fatal_abort("Link lost");
        a = std::uint16_t(a + k);
        sent += k;
    }
    link_disconnect(0);
}
