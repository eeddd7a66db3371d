// The machine's state shared by the service files of this layer (not for the program).
#pragma once

#include "platform/dos/dos.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace dos::detail {

// Fixed segments of what the loader set up. The data group sits at 0x1000 so that the
// default 0x9000 paragraphs end at 0xA000, the top of 640 KB.
constexpr std::uint16_t environment_seg = 0x0060;
constexpr std::uint16_t psp_seg = 0x0800;
constexpr std::uint16_t data_group_seg = 0x1000;

struct Machine {
    MachineConfig config;
    std::array<std::uint8_t, psp::size> psp{};
    std::vector<std::uint8_t> environment;  // the block: strings, empty string, count, name
    std::uint16_t top_of_memory = 0;        // first segment past the memory block
    std::uint16_t block_paragraphs = 0;     // current size of the program's block
    std::vector<std::function<void()>> terminate_hooks;
};

Machine& machine();

// Reads the test and tuning settings of the host's environment (PAKDUMP_DOS_VERSION,
// PAKDUMP_DOS_MEMORY, PAKDUMP_DOS_DISK_FREE) into `c`; config_from_host of each host side
// calls it after the host's own part.
void read_settings(MachineConfig& c);

// The PATH folders left out (at most path_skipped_max) as strings PATH_SKIPPED1= to
// PATH_SKIPPED4= ("C:\Program Files\Tools (no short name)"), inserted into the environment
// at `at`, right after the folders of the maker's files, so that a full environment never
// crowds them out. A folder is cut to path_skipped_folder_max bytes at a whole character.
constexpr std::size_t path_skipped_max = 4;
constexpr std::size_t path_skipped_folder_max = 120;
void add_path_skipped(MachineConfig& c, std::size_t at, const std::vector<PathLeftOut>& left_out);
// True for a host environment string that the layer makes itself (DRIVE_U=, DRIVE_S=,
// PATH_SKIPPEDn=), in any case of its name: the host's own of that name gives way.
bool layer_string(const std::string& s);

// Little-endian word access to the PSP.
inline void put_word(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v & 0xFF);
    p[1] = std::uint8_t(v >> 8);
}
inline std::uint16_t get_word(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

}  // namespace dos::detail
