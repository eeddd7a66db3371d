// The Windows build's pakdump.exe run under Wine against this build's handheld simulator.
//
// How the line reaches the program: Wine opens COM1 through the path that the registry value
// HKLM\Software\Wine\Ports\COM1 names, and follows a symbolic link there. The value is written
// once per Wine prefix, to the link COM1 in this test's build folder (Wine reads it when its
// server starts, so the server is stopped after the write); each run then re-points the link
// at its own pseudo-terminal. The prefix is WINEPREFIX when set (the test command makes one
// per run and shares it with the Windows build's unit tests), else wine-prefix in the build
// folder. Keys go in through a pipe, which the program reads as a file; its output comes back
// through a pipe unchanged. Every wait is bounded; a run still going at the end is killed.
//
// Without Wine or the Windows build the tests are skipped with a line saying what is missing,
// except under CI (CI=true), where a missing part is a failure.
#pragma once

#include "tests/e2e/child.h"
#include "tests/e2e/files.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace wine_e2e {

using e2e::folder_files;
using e2e::read_file;
using e2e::upper;

inline std::string simulator_path() { return e2e::build_dir() + "/bin/tabulon-sim"; }
inline std::string code_file_path() { return e2e::build_dir() + "/bin/PAKDUMP.BIN"; }
inline std::string pakdump_exe() { return std::string(PV_WINDOWS_BUILD_DIR) + "/bin/pakdump.exe"; }
inline std::filesystem::path com1_link() {
    return std::filesystem::path(PV_WINE_TEST_DIR) / "COM1";
}

inline bool under_ci() {
    const char* ci = getenv("CI");
    return ci && std::string(ci) == "true";
}

inline std::string wine_prefix() {
    const char* set = getenv("WINEPREFIX");
    if (set && *set) return set;
    return e2e::build_dir() + "/wine-prefix";
}

// The environment of every Wine process of the tests: the prefix, no debug channels, no
// offer to install Wine's .NET and HTML runtimes when a prefix is made, and a UTF-8 locale:
// Wine turns the words the tests pass (UTF-8, "bär") into the Windows command line by the
// host's locale, and a machine without LANG would hand pakdump.exe other letters than a
// Windows owner types.
inline std::map<std::string, std::optional<std::string>> wine_env() {
    return {{"WINEPREFIX", wine_prefix()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree=;mshtml="},
            {"LC_ALL", "C.UTF-8"}};
}

// What is missing for a run, one line each; empty when everything is there.
inline std::string missing_parts() {
    std::string missing;
    std::error_code ec;
    if (!std::filesystem::exists(PV_WINE64, ec))
        missing += std::string("Wine is not installed (no ") + PV_WINE64 +
                   "; scripts/install-deps.sh installs wine64)\n";
    if (!std::filesystem::exists(PV_WINESERVER, ec))
        missing += std::string("Wine's server is not installed (no ") + PV_WINESERVER + ")\n";
    if (!std::filesystem::exists(pakdump_exe(), ec))
        missing += "the Windows build has no " + pakdump_exe() +
                   " (cross-build it: cmake -S . -B build-win -G Ninja "
                   "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake, or set PV_WINDOWS_BUILD_DIR)\n";
    if (!std::filesystem::exists(simulator_path(), ec) ||
        !std::filesystem::exists(code_file_path(), ec))
        missing += "the handheld simulator or its code file is not built in " + e2e::build_dir() +
                   "/bin\n";
    return missing;
}

// A path as Wine's registry files spell it inside quotes.
inline std::string registry_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// True when the prefix's saved registry maps COM1 to `target`. Read from system.reg, which
// the server writes when it stops: reading costs no Wine start.
inline bool com1_mapped_to(const std::string& target) {
    std::optional<std::string> reg = read_file(std::filesystem::path(wine_prefix()) / "system.reg");
    if (!reg) return false;
    const std::string section = "\n[Software\\\\Wine\\\\Ports]";
    std::size_t at = reg->find(section);
    if (at == std::string::npos) return false;
    std::size_t end = reg->find("\n[", at + section.size());
    const std::string body =
        reg->substr(at, end == std::string::npos ? std::string::npos : end - at);
    return body.find("\n\"COM1\"=\"" + registry_text(target) + "\"\n") != std::string::npos;
}

// Runs one Wine command to its end; its exit code, or -1 when it did not end in time.
inline int run_wine(const std::string& program, std::vector<std::string> args, std::string& said,
                    int timeout_ms = 120000) {
    e2e::ChildOptions o;
    o.args = std::move(args);
    o.env = wine_env();
    o.input_file = "/dev/null";
    e2e::Child c(program, o);
    int code = c.finish(timeout_ms);
    said = c.output() + c.errors();
    return code;
}

// Maps the prefix's COM1 to the link, once: the value is written only when the saved one
// differs (a new prefix, or one last used by another build folder).
inline ::testing::AssertionResult map_com1() {
    const std::string link = com1_link().string();
    if (com1_mapped_to(link)) return ::testing::AssertionSuccess();
    std::string said;
    int code = run_wine(PV_WINE64,
                        {"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM1", "/t", "REG_SZ",
                         "/d", link, "/f"},
                        said);
    if (code != 0)
        return ::testing::AssertionFailure()
               << "reg add of COM1 in " << wine_prefix() << " ended with " << code << ": " << said;
    code = run_wine(PV_WINESERVER, {"-k"}, said, 30000);
    // -k ends with 1 when no server was running; the value is saved either way.
    if (!com1_mapped_to(link))
        return ::testing::AssertionFailure()
               << "COM1 is not saved in " << wine_prefix() << "/system.reg after wineserver -k ("
               << code << "): " << said;
    return ::testing::AssertionSuccess();
}

// Points the COM1 link at `device` in one step, so that Wine never sees it missing.
inline ::testing::AssertionResult point_com1_at(const std::string& device) {
    const std::filesystem::path link = com1_link();
    const std::filesystem::path fresh = link.string() + ".new";
    std::error_code ec;
    std::filesystem::create_directories(link.parent_path(), ec);
    std::filesystem::remove(fresh, ec);
    std::filesystem::create_symlink(device, fresh, ec);
    if (ec) return ::testing::AssertionFailure() << "cannot link " << fresh << ": " << ec.message();
    std::filesystem::rename(fresh, link, ec);
    if (ec)
        return ::testing::AssertionFailure() << "cannot rename to " << link << ": " << ec.message();
    return ::testing::AssertionSuccess();
}

struct WineRun : ::testing::Test {
    e2e::TempFolder temp;
    std::filesystem::path run_folder;  // the tool's current folder, its drive C:
    std::unique_ptr<e2e::Child> sim;
    std::unique_ptr<e2e::Child> tool;
    std::string device;

    void SetUp() override {
        const std::string missing = missing_parts();
        if (!missing.empty()) {
            if (under_ci()) FAIL() << "under CI the Wine tests must run, but:\n" << missing;
            GTEST_SKIP() << "the Wine tests do not run here:\n" << missing;
        }
        ASSERT_TRUE(map_com1());
        run_folder = temp.path / "run";
        std::filesystem::create_directories(run_folder);
        // The stand-in goes only to the simulator, which says who it is.
        std::filesystem::copy_file(code_file_path(), run_folder / "PAKDUMP.BIN");
    }

    // Starts the simulator, reads the device it prints and points COM1 at it.
    void start_simulator(std::vector<std::string> args) {
        args.push_back("--timeout");
        args.push_back("240");
        e2e::ChildOptions o;
        o.args = std::move(args);
        sim = std::make_unique<e2e::Child>(simulator_path(), o);
        ASSERT_TRUE(sim->wait_for("\n", 10000))
            << "no device from the simulator: " << sim->errors();
        device = sim->output().substr(0, sim->output().find('\n'));
        ASSERT_FALSE(device.empty());
        ASSERT_TRUE(point_com1_at(device));
    }

    // Starts pakdump.exe under Wine in the run folder, with `env` on top of Wine's settings.
    // The caller's PAKDUMP_ settings are left out, so COM1 is Wine's COM1.
    void start_tool(std::vector<std::string> args,
                    const std::map<std::string, std::optional<std::string>>& env = {}) {
        e2e::ChildOptions o;
        o.args = {pakdump_exe()};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.cwd = run_folder.string();
        o.env = wine_env();
        for (const auto& [name, value] : env) o.env[name] = value;
        tool = std::make_unique<e2e::Child>(PV_WINE64, o);
    }

    // Presses a key until the transfer has started: a key that arrives before the tool has
    // emptied the keyboard buffer is discarded, so one press may not be enough.
    bool press_key_until_transfer() {
        if (!tool->wait_for("then press a key on the PC.", 120000)) return false;
        for (int i = 0; i < 60; ++i) {
            tool->send("x");
            if (tool->wait_for("Loading pack data block", 1000)) return true;
            if (tool->output().find("Pack not loaded") != std::string::npos) return true;
        }
        return false;
    }

    // Answers the questions in order with the keys given.
    bool answer(const std::vector<std::string>& keys) {
        const char* questions[] = {
            "break the pack image into parts (Y/N) ?", "produce .TPL source files (Y/N) ?",
            "include deleted records (Y/N) ?", "include all deleted blocks? (Y/N) ?"};
        for (std::size_t i = 0; i < keys.size() && i < 4; ++i) {
            if (!tool->wait_for(questions[i], 120000)) return false;
            tool->send(keys[i]);
        }
        return true;
    }

    std::optional<std::string> run_file(const std::string& name) const {
        for (const auto& [n, content] : folder_files(run_folder))
            if (n == upper(name)) return content;
        return std::nullopt;
    }
};

}  // namespace wine_e2e
