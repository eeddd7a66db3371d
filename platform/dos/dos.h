// DOS services over the host (POSIX or Win32): the interrupt 21h function table, the program
// segment prefix, the environment block, the console and the machine's configuration.
//
// How this works. `machine_start` sets up one process-wide machine: it installs the DOS
// dispatcher on vector 21h, builds the PSP (command tail from the program's arguments) and
// the environment block, and maps the drives. Functions keep their numbers, register use,
// carry flag and DOS error numbers; an unknown function returns error 1. Each area of
// services (console, memory, files, keyboard ...) lives in a file of its own and registers
// its handlers from its install routine, called by `machine_start`.
//
// Text. The program sees code page 850; the host speaks UTF-8. The layer converts at its
// edges (codepage.h): the command tail and the environment block are built from the
// configuration's UTF-8 strings, the file services create and list host names in UTF-8,
// and console output reaches stdout as UTF-8 (the captured console of tests keeps the
// program's bytes as they are).
//
// One extension of our own: function 56h with AL = 01h renames and replaces an existing
// regular file under the new name in one step (rename.cpp); with AL = 00h it answers as DOS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc/cpu.h"

namespace dos {

// ---- Configuration ----------------------------------------------------------------------
struct MachineConfig {
    std::uint8_t version_major = 5;
    std::uint8_t version_minor = 0;
    // Paragraphs from the start of the data group to the end of the program's memory block
    // (640 KB of conventional memory less what DOS and the program's code take).
    std::uint32_t memory_paragraphs = 0x9000;
    // The program's words (not its name), UTF-8; the command tail holds them in code page
    // 850, cut after 127 bytes.
    std::vector<std::string> arguments;
    // NAME=value strings, UTF-8, PATH already in DOS form. The block holds PATH first (cut
    // after its last whole element that fits), then the other strings that fit whole, in
    // environment_size bytes, in code page 850.
    std::vector<std::string> environment;
    std::string drive_c_root;  // host folder of C:; empty: the current host directory
    std::string drive_z_root = "/";
    // The folders for the maker's files, which DOS names cannot reach (".local", long
    // names): U: the user's ($XDG_DATA_HOME/packvault), S: the one shared by every user
    // (<prefix>/share/packvault beside the program). Empty: the drive is absent.
    std::string drive_u_root;
    std::string drive_s_root;
    // Further drives: letter and host folder (a Windows host's real drives); they are mapped
    // after C:, Z:, U: and S: and take the place of one of those of the same letter.
    std::vector<std::pair<char, std::string>> other_drives;
    // Console: when `capture_console` is set, output goes into `console_output` instead of
    // stdout and keys come from `scripted_keys` instead of stdin.
    bool capture_console = false;
    // Termination: when set, function 4Ch throws ProgramExit instead of ending the process.
    bool exit_throws = false;
    // A disk that fills up: file writes may add this many bytes to files in all during the
    // run; after that they write short, as on a full disk. Negative: no limit.
    long long disk_free = -1;
};

// Bytes the environment block's strings may take, the empty string that ends them included.
constexpr std::size_t environment_size = 2048;

// Thrown by function 4Ch when MachineConfig::exit_throws is set (tests).
struct ProgramExit {
    int code;
};

// Reads PAKDUMP_DOS_VERSION ("3.10"), PAKDUMP_DOS_MEMORY (paragraphs, decimal or 0x hex),
// PAKDUMP_DOS_DISK_FREE (bytes, decimal; a test setting for a full disk) and the host
// environment into a configuration for a user's run. A value that cannot be read is
// reported once on stderr and the default is used. PATH is rewritten into DOS form:
// an absolute element /usr/bin becomes Z:\USR\BIN, a relative one is taken on C:; an
// element that DOS cannot name is left out (see dos_path_from_host). The drives U: and S:
// get the folders for the maker's files, and the strings DRIVE_U= and DRIVE_S= name those
// host folders (for the program's messages; they come right after PATH).
// On Windows the words always come from the wide command line (argc and argv are not used:
// the C library's words are in the ANSI code page), the environment from the wide
// environment block, PATH (";"-separated, any case of its name) through
// windows_drive_letters, and the drives are mapped as that function says.
MachineConfig config_from_host(int argc, char** argv);
// The same pieces on their own (tests): a version text gives false when it is no version.
bool parse_dos_version(const std::string& text, std::uint8_t& major, std::uint8_t& minor);
bool parse_paragraphs(const std::string& text, std::uint32_t& paragraphs);
bool parse_byte_count(const std::string& text, long long& bytes);
// A PATH folder that DOS cannot name, and why ("a name DOS cannot write", "too long for
// DOS", "no short name" ...), for the program's message when the code file is not found.
struct PathLeftOut {
    std::string folder;  // as the host names it
    std::string why;
};
// A host PATH in DOS form. Elements that DOS cannot name are left out (and added to
// `left_out` when it is given): one with a component that begins with a dot (".local") or
// holds a blank, a character DOS refuses in names or one that code page 850 lacks, or whose
// path would pass the 64 characters of a DOS path ('\' before the file name included). Empty
// elements stay empty.
std::string dos_path_from_host(const std::string& host_path,
                               std::vector<PathLeftOut>* left_out = nullptr);
// The folders for the maker's files from the host's XDG_DATA_HOME or HOME and the program's
// own file (empty when they cannot be told).
std::string user_files_folder(const char* xdg_data_home, const char* home);
std::string shared_files_folder(const std::string& program_file);

// The Windows host. Its real drives keep their letters, except those the layer takes for
// its own: C: is the start folder, U: and S: the folders for the maker's files (U:
// %LOCALAPPDATA%\packvault, S: the folder of pakdump.exe). The real C: becomes Z:, and a
// real drive on U:, S: or Z: takes the highest letter still free (Y:, X: ...). Given the
// letters of the real drives ("CDE"), the pairs of real letter and DOS letter; a drive for
// which no letter is left is not reached.
std::vector<std::pair<char, char>> windows_drive_letters(const std::string& real_letters);
// The short (8.3) form of a Windows folder ("C:\PROGRA~1\Tools" for "C:\Program
// Files\Tools"): "" when the volume keeps none for it, nullopt when the folder is not there.
using ShortFolderName = std::function<std::optional<std::string>(const std::string& folder)>;
// A Windows PATH (";"-separated, "C:\Tools\bin") in DOS form through those letters, by the
// same rules as dos_path_from_host. An element DOS cannot name as it is (a blank, a long or
// deep path) is taken by its short name from `short_name` where that one can be named; an
// element without one, on no mapped drive, or not absolute (no drive letter, or none followed
// by '\'), is left out, and goes to `left_out` with its reason. One that `short_name` finds
// not there is left out without a word: it cannot hold the code file.
std::string dos_path_from_windows(const std::string& host_path,
                                  const std::vector<std::pair<char, char>>& letters,
                                  const ShortFolderName& short_name = {},
                                  std::vector<PathLeftOut>* left_out = nullptr);
// The folders for the maker's files on Windows from %LOCALAPPDATA% and the program's file.
std::string windows_user_files_folder(const char* local_app_data);
std::string windows_shared_files_folder(const std::string& program_file);

// Sets the machine up (also resets the CPU) and makes it current.
void machine_start(const MachineConfig& config);
const MachineConfig& machine_config();

// Captured console (tests): bytes written, keys still to deliver.
std::string& console_output();
std::deque<std::uint8_t>& scripted_keys();

// Writes bytes to the console: to stdout as UTF-8, or into `console_output` unchanged when
// captured. Every service that writes to the console device uses it.
void console_write(const void* data, std::size_t n);

// Registers a routine that function 4Ch runs before the process ends (layers that must put
// the host terminal or a line back). Hooks run in the reverse order of registration;
// `machine_start` forgets them.
void on_terminate(std::function<void()> hook);

// Registers the program's own end for a host signal that ends it (SIGHUP, SIGTERM, SIGQUIT,
// SIGPIPE). It is called once, with the signal number, at the next point where the program
// may end (the entry of an interrupt 21h call, the key wait of 07h, a wait of the CPU on the
// host); it runs the program's exit list and ends through function 4Ch. It returns when the
// program is already ending, which then goes on. Without one, the layer ends the program
// through 4Ch with 128 + the signal number. `machine_start` forgets it.
using HostSignalEnd = void (*)(int signal);
void on_host_signal(HostSignalEnd end);

// ---- Function table ---------------------------------------------------------------------
using Function = void (*)(pc::CpuRegs& regs);
// Registers the handler of function AH; `name` is for diagnostics ("3Dh open file").
void register_function(std::uint8_t ah, const char* name, Function handler);
// Helpers for handlers: carry clear, or carry set with the DOS error number in AX.
void succeed(pc::CpuRegs& regs);
void fail(pc::CpuRegs& regs, std::uint16_t dos_error);

// Diagnostic name of function AH ("30h get version"), or nullptr when none is registered.
const char* function_name(std::uint8_t ah);

// Install routines of the service areas, each in its own file.
void install_console_services();   // 09h, 40h on handles 1 and 2 (when files are absent)
void install_process_services();   // 30h, 4Ah, 4Ch, 35h, 25h, 62h
void install_file_services();      // file, directory and device services
void install_keyboard_services();  // 07h, 0Bh and the break vectors
void install_rename_service();     // 56h, AL 01h replacing (after the file services)

// ---- Memory the program can address -------------------------------------------------------
// Segments of the PSP and of the environment block; `segment_pointer` gives the host address
// of a segment the layer knows (PSP, environment), or nullptr.
std::uint16_t psp_segment();
std::uint16_t environment_segment();
void* segment_pointer(std::uint16_t segment);
// Segment at which the loader placed the program's data group; the PSP's top-of-memory word
// is this segment plus MachineConfig::memory_paragraphs (at most 0xFFFF).
std::uint16_t data_group_segment();
// Size of the program's memory block (from the PSP) in paragraphs, as function 4Ah left it.
std::uint16_t memory_block_paragraphs();

// PSP layout.
namespace psp {
constexpr std::size_t size = 256;
constexpr std::size_t top_of_memory = 0x02;  // word: first segment beyond the memory block
constexpr std::size_t environment = 0x2C;    // word: segment of the environment block
constexpr std::size_t tail_length = 0x80;    // byte: length of the command tail
constexpr std::size_t tail_text = 0x81;      // the tail, ended by CR when there is room
constexpr std::size_t tail_max = 127;
}  // namespace psp

}  // namespace dos
