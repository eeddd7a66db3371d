// run_dump: reads the command line, prints the banner or the usage text, and runs one
// backup: the serial port, the boot exchange and code download, the wait for the pack, the
// transfer into the image file and the four questions that decide the split.
//
// Besides the checks of the command line, a file name word of more than 15 characters gets
// the usage text (it would not fit image_file_name with ".TPK"), and a rate part of more than
// 9 characters before a comma gets "Invalid baud rate" (it would not fit its buffer; no rate
// text is that long).
//
// The image name is checked as soon as it is built, before the break handlers and the port:
// a word of more than 8 characters, a device's name, a folder in the way or a folder that
// cannot take the file ends the run at once with the reason, instead of after the boot, the
// download and the whole transfer. The abort steps are harmless then: nothing is connected,
// no port is open and no handler is installed.
//
// The code file is found (and opened) before the port, too: a missing one is reported
// before the user boots the handheld, with the places searched.
#include "dumptool/driver/run_dump.h"

#include "dumptool/control/abort.h"
#include "dumptool/control/keys.h"
#include "dumptool/link/boot.h"
#include "dumptool/link/proto.h"
#include "dumptool/link/serial.h"
#include "dumptool/pack/image.h"
#include "dumptool/pack/split.h"
#include "dumptool/pack/transfer.h"
#include "support/args.h"
#include "support/format.h"
#include "support/io.h"
#include "support/startup.h"

#include <cstring>

char message_buffer[message_buffer_size];

namespace {

constexpr char version_text[] = "Version 3.20";
constexpr char notice_text[] = "Tabulon pack backup over the Cordlet link";
constexpr char code_file_name[] = "PAKDUMP.BIN";
constexpr char default_rate[] = "9600";
constexpr int command_line_size = 256;
constexpr int max_words = 3;
constexpr int rate_part_size = 10;  // at most 9 characters and the zero byte
constexpr std::size_t max_base_name = image_file_name_size - 5;  // room for ".TPK" and 0
constexpr std::size_t longest_dos_name = 8;  // a DOS file name before its extension
constexpr std::uint16_t service_name_max = message_buffer_size - 1;

// The usage text, then the end of the program with exit code 240.
[[noreturn]] void show_usage() {
    console_print("Syntax is: pakdump <file name>[ <baudrate>[ <port>]]");
    console_print("           <file name>   Name of .TPK file (without extension)");
    console_print("           <baudrate>    RS232 baudrate (default 9600)");
    console_print("           <port>        RS232 port on PC, either 1 or 2 (defualt 1)");
    library_exit(usage_exit_code);
}

// A rate of the port driver's table.
bool rate_known(const char* text) {
    for (const RateEntry* row = rate_table; *row->text; ++row)
        if (std::strcmp(row->text, text) == 0) return true;
    return false;
}

std::uint8_t* message_bytes() { return reinterpret_cast<std::uint8_t*>(message_buffer); }

// The boot service, the download, and the connection to the downloaded code.
void boot_and_download() {
    if (link_connect() != 0) fatal_abort("No Link");
    std::uint16_t n = link_get(message_bytes(), service_name_max);
    message_buffer[n < service_name_max ? n : service_name_max] = 0;
    if (std::strcmp(message_buffer, "boot") != 0 && std::strcmp(message_buffer, "BOOT") != 0)
        fatal_abort("Service name was not BOOT");
    message_buffer[0] = 0;
    link_put(message_bytes(), 1);
    // The reply says nothing to the download, except whether the peer is the simulator,
    // the one peer that may take the stand-in code file.
    n = link_get(message_bytes(), service_name_max);
    code_peer_is_simulator = boot_reply_names_simulator(message_bytes(), n);
    console_print("Loading code...");
    code_download(code_file_name);
    if (link_connect() != 0) fatal_abort("No Link");
}

}  // namespace

void build_image_name(const char* word) {
    char* out = image_file_name;
    for (; *word; ++word) *out++ = char(to_upper(static_cast<unsigned char>(*word)));
    std::memcpy(out, ".TPK", 5);
}

int keepalive_until_key() {
    while (true) {
        int k = poll_key();
        std::uint8_t keepalive[2] = {0, 0};
        link_get(keepalive, 2);
        if (k != 0) return k;
        link_put(keepalive, 2);
    }
}

bool ask_yes_no(const char* question) {
    console_print(question);
    while (true) {
        int k = read_key();
        if (k == KEY_ESC) fatal_abort("ESC pressed");
        k = to_upper(k);
        if (k == 'N') return false;
        if (k == 'Y') return true;
    }
}

int run_dump() {
    // The file drivers, then the command line: positional words only, at most three.
    DriverNode* const chains[] = {file_driver_chain(), nullptr};
    io_init(chains);
    char command_line[command_line_size];
    command_tail_copy(command_line);
    char* words[max_words] = {nullptr, nullptr, nullptr};
    arg_list positional;
    positional.max = max_words;
    positional.items = words;
    int parsed = args_parse(command_line, "", {&positional});

    // The banner.
    console_print("");
    console_print("THE PAKDUMP UTILITY");
    console_print("%s - %s\n", {version_text, notice_text});

    // Usage text on a bad command line, no word, "?" first, or a word "/?" anywhere, as DOS
    // programs answer it ("-?" is a switch, which the line refuses with the same text).
    bool asked = false;
    for (int i = 0; i < positional.count; ++i)
        if (std::strcmp(words[i], "/?") == 0) asked = true;
    if (parsed != 0 || positional.count == 0 || words[0][0] == '?' || asked) show_usage();

    // The image file name, and whether DOS can create the image under it.
    if (std::strlen(words[0]) > max_base_name) show_usage();
    build_image_name(words[0]);
    if (std::strlen(words[0]) > longest_dos_name)
        fatal_abort("Cannot create %s: the name has more than 8 characters before .TPK",
                    {image_file_name});
    check_image_target();

    // The rate text, and a port word split off a second word "rate,port".
    int count = positional.count;
    const char* rate_text = default_rate;
    const char* port_word = count == 3 ? words[2] : nullptr;
    char rate_part[rate_part_size];
    bool rate_too_long = false;
    if (count >= 2) rate_text = words[1];
    if (count == 2) {
        if (char* comma = std::strchr(words[1], ',')) {
            std::size_t length = std::size_t(comma - words[1]);
            if (length >= sizeof rate_part) {
                rate_too_long = true;
                length = 0;
            }
            std::memcpy(rate_part, words[1], length);
            rate_part[length] = 0;
            rate_text = rate_part;
            port_word = comma + 1;
            count = 3;
        }
    }

    // The port: the first character of the port word, '1' for COM1, higher for COM2.
    int port = 0;
    if (count == 3) port = int(static_cast<unsigned char>(port_word[0])) - '1';
    if (port < 0) show_usage();

    // From here on Ctrl-C and Ctrl-Break are ignored and DOS calls fail without asking.
    install_break_handlers();

    // The serial port.
    if (rate_too_long) {
        console_print("Invalid baud rate");
        show_usage();
    }
    // The code file is looked for before the port opens, so that a missing file is told
    // before the user boots the handheld; a rate the driver refuses gets its usage first.
    if (rate_known(rate_text)) code_find_or_abort(code_file_name);
    if (serial_setup(rate_text, port) != 0) show_usage();

    // What the user does on the handheld.
    console_print("Saves the contents of a pack in the file %s\n\n", {image_file_name});
    console_print("If not already booted, boot in the CORDLET on the Tabulon. ");
    console_print("Enter the COMMS menu and choose the BOOT option.");
    console_print("In response to NAME:, press the EXE key.\n");

    // Boot, download, connect to the downloaded code.
    link_init();
    boot_and_download();

    // Wait for the pack, keeping the link alive.
    console_print("Place pack to be loaded in C:, then press a key on the PC.");
    flush_keys();
    keepalive_until_key();

    // The start message; its second byte is what the boot exchange left there.
    message_buffer[0] = 2;
    link_put(message_bytes(), 2);

    // The transfer, then the link and the port are closed.
    if (pack_transfer() != 0) {
        console_print("\nPack not loaded");
        link_disconnect(0);
        serial_close();
    } else {
        link_disconnect(0);
        serial_close();
        flush_keys();

        // The questions that decide the split.
        if (ask_yes_no("\nDo you want to break the pack image into parts (Y/N) ?")) {
            split_sources = 0;
            if (ask_yes_no("\nDo you want to produce .TPL source files (Y/N) ?")) split_sources = 1;
            split_deleted_records = 0;
            if (ask_yes_no("\nDo you want to include deleted records (Y/N) ?")) {
                split_deleted_records = 1;
                console_print("\nDeleted records will be indicated by (*)");
            }
            split_deleted_blocks = 0;
            if (ask_yes_no("\nDo you want to include all deleted blocks? (Y/N) ?"))
                split_deleted_blocks = 1;
            console_print("");
            pack_split();
        }
    }

    // The end of the run.
    restore_break_handlers();
    return run_end_exit_code;
}
