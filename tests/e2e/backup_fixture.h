// A backup run end to end: the handheld simulator on a pseudo-terminal, the dump tool on
// COM1 (or COM2) pointed at the simulator's device, keys typed on the tool's stdin when its
// prompts appear. Every wait is bounded; whatever is still running at the end is killed.
#pragma once

#include "child.h"
#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

inline std::string simulator_path() { return build_dir() + "/bin/tabulon-sim"; }
inline std::string code_file_path() { return build_dir() + "/bin/PAKDUMP.BIN"; }

struct BackupRun : ::testing::Test {
    TempFolder temp;
    std::filesystem::path run_folder;  // the tool's current folder (drive C:)
    std::unique_ptr<Child> sim;
    std::unique_ptr<Child> tool;
    std::string device;

    void SetUp() override {
        if (!std::filesystem::exists(simulator_path()) ||
            !std::filesystem::exists(code_file_path()))
            GTEST_SKIP() << "the handheld simulator or the code file is not built";
        run_folder = temp.path / "run";
        std::filesystem::create_directories(run_folder);
        std::filesystem::copy_file(code_file_path(), run_folder / "PAKDUMP.BIN");
    }

    // Starts the simulator and reads the device name it prints.
    void start_simulator(std::vector<std::string> args) {
        args.push_back("--timeout");
        args.push_back("90");
        ChildOptions o;
        o.args = std::move(args);
        sim = std::make_unique<Child>(simulator_path(), o);
        ASSERT_TRUE(sim->wait_for("\n", 10000))
            << "no device from the simulator: " << sim->errors();
        device = sim->output().substr(0, sim->output().find('\n'));
        ASSERT_FALSE(device.empty());
    }

    // Starts the tool in the run folder with COM1 (or the given variable) on the device.
    void start_tool(std::vector<std::string> args,
                    const std::string& port_variable = "PAKDUMP_COM1",
                    std::map<std::string, std::optional<std::string>> env = {}) {
        ChildOptions o;
        o.args = std::move(args);
        o.cwd = run_folder.string();
        o.env = std::move(env);
        o.env[port_variable] = device;
        tool = std::make_unique<Child>(pakdump_path(), o);
    }

    // Presses a key until the transfer has started: a key that arrives before the tool has
    // emptied the keyboard buffer is discarded, so one press may not be enough. Keys left
    // over are discarded again before the first question.
    bool press_key_until_transfer(const std::string& started = "Loading pack data block",
                                  int attempts = 40) {
        if (!tool->wait_for("then press a key on the PC.", 60000)) return false;
        for (int i = 0; i < attempts; ++i) {
            tool->send("x");
            if (tool->wait_for(started, 500)) return true;
            if (tool->output().find("Pack not loaded") != std::string::npos) return true;
        }
        return false;
    }

    // Answers the next question that appears with `key`.
    bool answer(const std::string& question, const std::string& key) {
        if (!tool->wait_for(question, 60000)) return false;
        // Count the prompts: only the newest one is answered.
        tool->send(key);
        return true;
    }

    // Runs a whole backup with the answers given ("" answers nothing: no question expected).
    int backup(const std::vector<std::string>& answers) {
        if (!press_key_until_transfer()) return -2;
        const char* questions[] = {
            "break the pack image into parts (Y/N) ?", "produce .TPL source files (Y/N) ?",
            "include deleted records (Y/N) ?", "include all deleted blocks? (Y/N) ?"};
        for (std::size_t i = 0; i < answers.size() && i < 4; ++i)
            if (!answer(questions[i], answers[i])) return -3;
        return tool->finish(90000);
    }

    int simulator_result() { return sim ? sim->finish(30000) : -1; }

    std::optional<std::string> run_file(const std::string& name) const {
        for (const auto& [n, content] : folder_files(run_folder))
            if (n == upper(name)) return content;
        return std::nullopt;
    }
};

}  // namespace e2e
