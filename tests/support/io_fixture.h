// The library started on a machine whose drive C: is a fresh temporary folder, with the
// dump tool's file drivers registered.
#pragma once

#include "startup_fixture.h"

#include "platform/dos/files.h"
#include "support/io.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct FilesLibrary : StartedLibrary {
    std::filesystem::path root;

    void SetUp() override {
        char pattern[] = "/tmp/h5-lib-XXXXXX";
        root = ::mkdtemp(pattern);
        config.drive_c_root = root.string();
        start();
        io_reset_for_tests();
        DriverNode* chains[] = {file_driver_chain(), nullptr};
        io_init(chains);
        dos::console_output().clear();
    }
    void TearDown() override {
        for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
        }
        std::filesystem::remove_all(root);
    }

    void put(const std::string& name, const std::string& text) const {
        const auto p = root / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(root / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(root / name); }
};
