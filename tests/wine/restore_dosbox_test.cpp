// A restore of the Windows build run whole under Wine, with PAKBURN in the host's real DOSBox:
// restore_run.exe (the Windows host's restore from the command line, its message boxes printed)
// is given unix_dosbox.exe as the DOSBox chosen on the Setup tab, which runs /usr/bin/dosbox on
// the run's configuration with Wine's COM1 turned into the Linux device behind it. PAKBURN is
// this build's BURNPLAY.EXE: it sends the staged image on COM1 at 9600 baud and ends with the
// byte the other end answers. The other end is a pseudo-terminal of the test's, which Wine's
// COM1 is pointed at; the answer byte decides the message.
//
// Without Wine, dosbox, nasm's BURNPLAY.EXE or the Windows build's helper programs the test is
// skipped with a line saying what is missing, except under CI (CI=true), where it fails.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "tests/wine/line_peer.h"
#include "tests/wine/wine_fixture.h"

namespace {

using wine_e2e::LinePeer;
using wine_e2e::read_file;

const std::string kHostDosBox = "/usr/bin/dosbox";

std::string windows_tests() { return std::string(PV_WINDOWS_BUILD_DIR) + "/tests"; }
std::string burnplay() { return e2e::build_dir() + "/peers/dosprog/BURNPLAY.EXE"; }

// A host path as Wine's drive Z: (the root) names it.
std::string on_drive_z(const std::filesystem::path& path) {
    std::string windows = "Z:" + path.string();
    for (char& c : windows)
        if (c == '/') c = '\\';
    return windows;
}

std::string missing_parts() {
    std::string missing;
    std::error_code ec;
    const std::pair<std::string, std::string> parts[] = {
        {PV_WINE64, "Wine is not installed (scripts/install-deps.sh installs wine64)"},
        {PV_WINESERVER, "Wine's server is not installed"},
        {kHostDosBox, "dosbox is not installed"},
        {burnplay(), "the DOS stand-in for PAKBURN is not built (it needs nasm)"},
        {windows_tests() + "/restore_run.exe",
         "the Windows build has not made its helper programs (cross-build it: "
         "scripts/build-windows.sh, or set PV_WINDOWS_BUILD_DIR)"},
        {windows_tests() + "/unix_dosbox.exe", "the Windows build has no unix_dosbox.exe"},
    };
    for (const auto& [path, why] : parts)
        if (!std::filesystem::exists(path, ec)) missing += why + " (no " + path + ")\n";
    return missing;
}

// The message boxes that restore_run.exe printed, each as its title, a line end and its text.
std::vector<std::string> message_boxes(const std::string& said) {
    const std::string open = "--- message box: ", close = "\n--- end\n";
    std::vector<std::string> boxes;
    for (std::size_t at = said.find(open); at != std::string::npos; at = said.find(open, at)) {
        const std::size_t end = said.find(close, at);
        if (end == std::string::npos) break;
        boxes.push_back(said.substr(at + open.size(), end - at - open.size()));
        at = end;
    }
    return boxes;
}

// The run folders of the prefix's temporary folders: the restore's and DOSBox's.
std::set<std::string> run_folders() {
    std::set<std::string> found;
    std::error_code ec;
    const std::filesystem::path users =
        std::filesystem::path(wine_e2e::wine_prefix()) / "drive_c/users";
    for (const auto& user : std::filesystem::directory_iterator(users, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(user.path() / "Temp", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Packvault-", 0) == 0 || name.rfind("packvault-dos-", 0) == 0)
                found.insert(entry.path().string());
        }
    }
    return found;
}

struct RestoreInDosBox : ::testing::Test {
    e2e::TempFolder temp;

    void SetUp() override {
        const std::string missing = missing_parts();
        if (!missing.empty()) {
            if (wine_e2e::under_ci())
                FAIL() << "under CI the Wine tests must run, but:\n" << missing;
            GTEST_SKIP() << "the Wine restore test does not run here:\n" << missing;
        }
        ASSERT_TRUE(wine_e2e::map_com1());
        const std::filesystem::path maker = temp.path / "maker";
        std::filesystem::create_directories(maker);
        std::filesystem::copy_file(burnplay(), maker / "PAKBURN.EXE");
        for (const char* name : {"PAKBURN.BIN", "APAKBURN.BIN"})
            std::ofstream(maker / name) << "code";
    }
};

TEST_F(RestoreInDosBox, TheImageGoesOutOnWinesComOneAndTheAnswerGivesTheMessage) {
    const std::filesystem::path path = temp.path / "Trip games.tpk";
    struct Case {
        unsigned char answer;
        std::string box;
    } cases[] = {
        {0, "Packrevive\nThe pack image\n" + on_drive_z(path) +
                "\nwas handed to PAKBURN and it ended without an error."},
        {40, "Packrevive error\nPAKBURN returned error 40"},
    };
    std::string data;
    for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7);
    const std::string image =
        std::string("TPK") + '\0' + char(300 >> 8) + char(300 & 0xFF) + data + "\xFF\xFF";
    std::ofstream(path, std::ios::binary) << image;
    const std::filesystem::path log = temp.path / "unix_dosbox.log";
    const std::set<std::string> before = run_folders();

    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        std::error_code ec;
        std::filesystem::remove(log, ec);
        LinePeer peer;
        ASSERT_TRUE(peer.ready());
        ASSERT_TRUE(wine_e2e::point_com1_at(peer.device()));
        peer.serve(image.size(), c.answer);

        e2e::ChildOptions o;
        o.args = {windows_tests() + "/restore_run.exe", on_drive_z(path),
                  on_drive_z(temp.path / "maker"),
                  on_drive_z(windows_tests() + "/unix_dosbox.exe")};
        o.env = wine_e2e::wine_env();
        o.env["SDL_VIDEODRIVER"] = "dummy";
        o.env["PV_UNIX_DOSBOX_LOG"] = on_drive_z(log);
        o.input_file = "/dev/null";
        e2e::Child run(PV_WINE64, o);
        const int code = run.finish(240000);
        // The C library's text mode writes CR LF.
        std::string said = run.output() + run.errors();
        std::erase(said, '\r');
        const std::string steps = read_file(log).value_or("(unix_dosbox wrote no log)");

        EXPECT_EQ(code, 0) << said << "\n" << steps;
        EXPECT_TRUE(peer.received() == image)
            << "received " << peer.received().size() << " of " << image.size() << " bytes\n"
            << steps;
        // One message box: the outcome.
        EXPECT_EQ(message_boxes(said), std::vector<std::string>{c.box}) << said << "\n" << steps;
        EXPECT_NE(said.find("--- restore ended\n"), std::string::npos) << said;
        // The staging folder and DOSBox's run folder both go with the run.
        EXPECT_EQ(run_folders(), before);
    }
}

}  // namespace
