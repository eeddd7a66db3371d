// The machine the tests run the tool on: a captured console, an end of program that throws,
// and, where a test needs files, drive C: on a fresh host folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "tests/common/host_calls.h"

namespace test_common {

// Captured console, exits that throw, C: on `drive_c` when one is given.
inline dos::MachineConfig machine_config(const std::string& drive_c = {}) {
    dos::MachineConfig config;
    config.capture_console = true;
    config.exit_throws = true;
    if (!drive_c.empty()) config.drive_c_root = drive_c;
    return config;
}

// A new empty host folder made from a mkdtemp pattern ("/tmp/xxXXXXXX": short, so that
// DOS names built on it fit the tool's buffers); empty when it cannot be made.
inline std::filesystem::path make_temp_folder(const char* pattern) {
    return new_temp_folder(pattern);
}

// A new empty host folder in the temporary folder, named after the running test and this
// process (prefix_pid_test), so that tests run at once never share one.
inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        (prefix + "_" + std::to_string(process_id()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Removes a test's drive folder: the files the program left open are closed first, and
// read-only entries are removed too (Windows refuses both otherwise).
inline void remove_drive_folder(const std::filesystem::path& folder) {
    dos::close_files();
    remove_tree(folder);
}

// The names in a host folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline void write_host_file(const std::filesystem::path& path,
                            const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::optional<std::vector<std::uint8_t>> read_host_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_text_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The file's content; empty when it cannot be read.
inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace test_common
