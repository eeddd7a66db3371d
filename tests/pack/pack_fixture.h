// A started library on a machine whose drive C: is a fresh temporary folder, with the file
// drivers registered, and helpers to read what the pack module leaves in that folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "dumptool/pack/textfile.h"
#include "platform/dos/dos.h"
#include "support/io.h"
#include "support/startup.h"
#include "tests/common/dos_machine.h"
#include "tests/common/pack_image.h"
#include "tests/common/started_library.h"

struct PackFolder : ::testing::Test {
    std::filesystem::path folder;

    void SetUp() override {
        folder = test_common::fresh_test_folder("pack_test");
        test_common::start_library_with_files(test_common::machine_config(folder.string()));
        text_reset_for_tests();
        dos::console_output().clear();
    }
    void TearDown() override { test_common::remove_drive_folder(folder); }

    static std::string console() { return dos::console_output(); }

    // The folder's file names (the DOS layer may store them in upper case).
    std::vector<std::string> files() const { return test_common::folder_names(folder); }
    // The content of the file of that name, compared without regard to case.
    std::optional<std::string> content(const std::string& name) const {
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            std::string a = e.path().filename().string(), b = name;
            for (char& c : a) c = char(std::toupper(static_cast<unsigned char>(c)));
            for (char& c : b) c = char(std::toupper(static_cast<unsigned char>(c)));
            if (a != b) continue;
            std::ifstream in(e.path(), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
        return std::nullopt;
    }
    void write_host_file(const std::string& name, const Bytes& data) const {
        test_common::write_host_file(folder / name, data);
    }
};
