// DOS services over POSIX: the interrupt 21h function table, the program segment prefix,
// the environment block, the console and the machine's configuration.
//
// How this works. `machine_start` sets up one process-wide machine: it installs the DOS
// dispatcher on vector 21h, builds the PSP (command tail from the program's arguments) and
// the environment block, and maps the drives. Functions keep their numbers, register use,
// carry flag and DOS error numbers; an unknown function returns error 1. Each area of
// services (console, memory, files, keyboard ...) lives in a file of its own and registers
// its handlers from its install routine, called by `machine_start`.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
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
    std::vector<std::string> arguments;  // the program's words (not its name)
    std::vector<std::string> environment;  // NAME=value strings, PATH already in DOS form
    std::string drive_c_root;  // host folder of C:; empty: the current host directory
    std::string drive_z_root = "/";
    // Console: when `capture_console` is set, output goes into `console_output` instead of
    // stdout and keys come from `scripted_keys` instead of stdin.
    bool capture_console = false;
    // Termination: when set, function 4Ch throws ProgramExit instead of ending the process.
    bool exit_throws = false;
};

// Thrown by function 4Ch when MachineConfig::exit_throws is set (tests).
struct ProgramExit {
    int code;
};

// Reads PAKDUMP_DOS_VERSION ("3.10") and PAKDUMP_DOS_MEMORY (paragraphs) and the host
// environment into a configuration for a user's run.
MachineConfig config_from_host(int argc, char** argv);

// Sets the machine up (also resets the CPU) and makes it current.
void machine_start(const MachineConfig& config);
const MachineConfig& machine_config();

// Captured console (tests): bytes written, keys still to deliver.
std::string& console_output();
std::deque<std::uint8_t>& scripted_keys();

// ---- Function table ---------------------------------------------------------------------
using Function = void (*)(pc::CpuRegs& regs);
// Registers the handler of function AH; `name` is for diagnostics ("3Dh open file").
void register_function(std::uint8_t ah, const char* name, Function handler);
// Helpers for handlers: carry clear, or carry set with the DOS error number in AX.
void succeed(pc::CpuRegs& regs);
void fail(pc::CpuRegs& regs, std::uint16_t dos_error);

// Install routines of the service areas, each in its own file.
void install_console_services();   // 09h, 40h on handles 1 and 2 (when files are absent)
void install_process_services();   // 30h, 4Ah, 4Ch, 35h, 25h, 62h
void install_file_services();      // file, directory and device services
void install_keyboard_services();  // 07h, 0Bh and the break vectors

// ---- Memory the program can address -------------------------------------------------------
// Segments of the PSP and of the environment block; `segment_pointer` gives the host address
// of a segment the layer knows (PSP, environment), or nullptr.
std::uint16_t psp_segment();
std::uint16_t environment_segment();
void* segment_pointer(std::uint16_t segment);

}  // namespace dos
