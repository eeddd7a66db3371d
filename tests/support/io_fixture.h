// The library started on a machine whose drive C: is a fresh temporary folder, with the
// dump tool's file drivers registered.
#pragma once

#include "startup_fixture.h"

#include "platform/dos/files.h"
#include "support/io.h"
#include "tests/common/dos_machine.h"
#include "tests/common/started_library.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Gives each test its own temporary folder as drive C: and a library started on it, so a test
// prepares and checks files from the host side while the code under test reaches them by DOS
// names. SetUp must have run before put, get or exists, since they resolve names against root.
struct FilesLibrary : StartedLibrary {
    std::filesystem::path root;

    void SetUp() override {
        root = test_common::make_temp_folder("/tmp/h5-lib-XXXXXX");
        ASSERT_FALSE(root.empty());
        config.drive_c_root = root.string();
        test_common::start_library_with_files(config);
        // Whatever start-up printed is dropped, so a test can compare the console with exact text.
        dos::console_output().clear();
    }
    void TearDown() override { test_common::remove_drive_folder(root); }

    void put(const std::string& name, const std::string& text) const {
        const auto p = root / name;
        std::filesystem::create_directories(p.parent_path());
        test_common::write_text_file(p, text);
    }
    std::string get(const std::string& name) const {
        return test_common::read_text_file(root / name);
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(root / name); }
};
