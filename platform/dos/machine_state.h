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

// Little-endian word access to the PSP.
inline void put_word(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v & 0xFF);
    p[1] = std::uint8_t(v >> 8);
}
inline std::uint16_t get_word(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

}  // namespace dos::detail
