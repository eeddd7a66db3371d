// The end-to-end tests' side of the child-process runner (tests/common/child.h): where the
// built programs are, a fresh folder for each test, and a child that starts without the
// PAKDUMP_ settings of the caller's environment unless a test gives them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "tests/common/child.h"

namespace e2e {

inline std::string build_dir() { return PV_BUILD_DIR; }
inline std::string pakdump_path() { return build_dir() + "/bin/pakdump"; }

// A fresh empty folder for one test, removed when the object goes.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        char pattern[] = "/tmp/pakdump-e2e-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "/tmp";
    }
    ~TempFolder() {
        std::error_code ec;
        if (path != "/tmp") std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

using test_common::ChildOptions;

class Child : public test_common::Child {
public:
    Child(const std::string& program, const ChildOptions& options)
        : test_common::Child(program, without_settings(options)) {}

private:
    static ChildOptions without_settings(ChildOptions options) {
        for (const char* name :
             {"PAKDUMP_DOS_VERSION", "PAKDUMP_DOS_MEMORY", "PAKDUMP_COM1", "PAKDUMP_COM2"})
            if (!options.env.count(name)) options.env[name] = std::nullopt;
        return options;
    }
};

}  // namespace e2e
