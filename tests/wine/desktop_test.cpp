// packvault.exe whole under Wine, on an X desktop of the test's own, driven with keys and clicks
// as a user drives it: the settings it reads when it opens and writes when it closes (in the
// prefix's registry), the recently used list on the screen, a whole backup from the name typed
// on the Backup tab to the image and its split files in the Documents folder, with the keys
// typed into PAKDUMP's console window, the error message of a backup without a pack, and a
// restore from the Restore tab with PAKBURN in the host's real DOSBox.
#include "desktop_fixture.h"
#include "line_peer.h"

#include <signal.h>

#include <algorithm>

namespace {

using wine_desktop::DesktopRun;
using WineDesktop = DesktopRun;

// The windows' places and sizes are the form's, in twips; Wine gives the window 96 dpi, 15
// twips a pixel.
constexpr int twips_per_pixel = 15;
// The recently used list on the Restore tab (cbImageMRU): its middle.
constexpr int mru_x = (1335 + 3505 / 2) / twips_per_pixel;
constexpr int mru_y = (1440 + 315 / 2) / twips_per_pixel;

// Generous bounds: every wait ends as soon as what it waits for is there.
constexpr int window_ms = 60000;
constexpr int step_ms = 30000;

// The Windows path of a file in the prefix's Documents folder.
std::string documents_path(const std::string& name) {
    return "C:\\users\\" + DesktopRun::user_name() + "\\Documents" +
           (name.empty() ? "" : "\\" + name);
}

// Chosen on the Setup tab by its access key and closed with Alt+F4: the port is stored, and so
// is the folder, which the window has even when none was stored.
TEST_F(WineDesktop, Com2ChosenOnAFreshStartIsStoredAtTheClose) {
    start_packvault();
    ASSERT_TRUE(key_into(main_window, {"key", "--clearmodifiers", "alt+s"}));
    ASSERT_TRUE(key_into(main_window, {"key", "--clearmodifiers", "alt+2"}));
    screenshot("com2-chosen");
    ASSERT_TRUE(close_packvault());
    const std::map<std::string, std::string> stored = stored_settings();
    EXPECT_EQ(stored.count("Port") ? stored.at("Port") : "(none)", "2");
    ASSERT_EQ(stored.count("lastPath"), 1u);
    EXPECT_FALSE(stored.at("lastPath").empty());
    for (const auto& [name, data] : stored)
        EXPECT_EQ(name.rfind("MRU\\", 0), std::string::npos)
            << "an empty list is not stored: " << name;
}

// What the window read at its start it writes back at its close, untouched; meanwhile its
// recently used list shows the two images stored, one line each, when it is opened with a
// click.
TEST_F(WineDesktop, SettingsReadAtTheStartAreWrittenBackAndTheListShowsThem) {
    ASSERT_TRUE(make_documents());
    ASSERT_TRUE(store_settings({{"", "Port", "2"},
                                {"", "lastPath", documents_path("")},
                                {"MRU", "1", documents_path("Games.tpk")},
                                {"MRU", "2", "Z:\\tmp\\Older\\Travel.tpk"}}));
    const std::map<std::string, std::string> before = stored_settings();
    ASSERT_EQ(before.size(), 4u);

    start_packvault();
    // The window opens on About; the list is on the Restore tab.
    ASSERT_TRUE(key_into(main_window, {"key", "--clearmodifiers", "alt+r"}));
    const std::string closed = screenshot("list-closed");
    ASSERT_TRUE(
        key_into(main_window, {"mousemove", "--sync", "--window", main_window,
                               std::to_string(mru_x), std::to_string(mru_y), "click", "1"}));
    // The open list is a window of its own just below the closed one.
    const std::string list = wait_for_window({"--pid", window_pid}, step_ms, {main_window});
    ASSERT_FALSE(list.empty()) << "the click opened no list" << shown_in("no-list");
    const std::string open = screenshot("list-open");
    const std::optional<wine_desktop::Picture> shown = window_picture(list, "list");
    ASSERT_TRUE(shown.has_value()) << "cannot read the list's picture; see " << open;
    // Two lines of text, inside the list's frame: dark letters in its top half and in its
    // bottom half. The second line is the longer: its folder follows its name, the first
    // one's does not, being the folder the window started in.
    const int inner_w = shown->width - 4, half = (shown->height - 4) / 2;
    EXPECT_GT(shown->dark_pixels(2, 2, inner_w, half), 10)
        << "no first entry in the list; see " << open;
    EXPECT_GT(shown->dark_pixels(2, 2 + half, inner_w, half), 10)
        << "no second entry in the list; see " << open << " (closed: " << closed << ")";
    EXPECT_LT(shown->dark_extent(2, 2, inner_w, half) + 40,
              shown->dark_extent(2, 2 + half, inner_w, half))
        << "\"Games\" and \"Travel  (Z:\\tmp\\Older)\" are not as long as they should be; see "
        << open;
    ASSERT_TRUE(key_into(main_window, {"key", "--clearmodifiers", "Escape"}));
    ASSERT_TRUE(wait_until_gone({"--pid", window_pid}, list, step_ms))
        << "the list stays open" << shown_in("list-stays");

    ASSERT_TRUE(close_packvault());
    EXPECT_EQ(stored_settings(), before);
}

// The backups: Documents a folder of the prefix's own, the maker's code file where packvault.exe
// looks for it, the settings naming Documents as the folder, and the simulator on COM1.
struct WineDesktopBackup : DesktopRun {
    std::filesystem::path documents;
    std::vector<Setting> settings;

    void SetUp() override {
        DesktopRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(make_documents());
        documents = user_folder() / "Documents";
        std::error_code ec;
        // What an earlier run filed ("My first pack.tpk", its folder, a "(2)" beside them).
        std::vector<std::filesystem::path> earlier;
        for (const auto& entry : std::filesystem::directory_iterator(documents, ec))
            if (entry.path().filename().string().rfind("My first pack", 0) == 0)
                earlier.push_back(entry.path());
        for (const std::filesystem::path& p : earlier) std::filesystem::remove_all(p, ec);
        const std::filesystem::path maker = user_folder() / "AppData/Local/packvault";
        std::filesystem::create_directories(maker, ec);
        std::filesystem::copy_file(wine_e2e::code_file_path(), maker / "PAKDUMP.BIN",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << "cannot copy the code file into " << maker << ": " << ec.message();
        settings = {{"", "Port", "1"},
                    {"", "lastPath", documents_path("")},
                    {"MRU", "1", documents_path("Games.tpk")}};
        ASSERT_TRUE(store_settings(settings));
    }

    void TearDown() override {
        // The simulator's shell passes the signal on; a run cut short ends its simulator too.
        if (sim) sim->send_signal(SIGTERM);
        DesktopRun::TearDown();
    }

    // The simulator as WineRun starts it, telling its steps (--verbose) into simulator.log,
    // under a shell that says when it has ended and how ("simulator ended N" on its stdout):
    // the test waits for the steps that PAKDUMP's keys lead to.
    void start_watched_simulator(std::vector<std::string> args) {
        e2e::ChildOptions o;
        o.args = {"-c",
                  "trap 'kill $p 2>/dev/null' TERM; \"$0\" \"$@\" 2>>\"$PV_DESKTOP_LOG\" & p=$!; "
                  "wait $p; c=$?; "
                  "echo \"simulator ended $c\"; exit $c",
                  wine_e2e::simulator_path()};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.args.insert(o.args.end(), {"--verbose", "--timeout", "240"});
        o.env["PV_DESKTOP_LOG"] = (folder / "simulator.log").string();
        sim = std::make_unique<e2e::Child>("/bin/sh", o);
        ASSERT_TRUE(sim->wait_for("/dev/", 10000))
            << "no device from the simulator: " << sim->output();
        ASSERT_TRUE(sim->wait_for("\n", 10000, sim->output().find("/dev/")));
        const std::size_t at = sim->output().find("/dev/");
        device = sim->output().substr(at, sim->output().find('\n', at) - at);
        ASSERT_TRUE(wine_e2e::point_com1_at(device));
    }

    // Names the image on the Backup tab and presses Start backup, both by their access keys.
    void start_backup(const std::string& name) {
        ASSERT_TRUE(key_into(main_window, {"key", "--clearmodifiers", "alt+b"}));
        ASSERT_TRUE(key_into(main_window, {"key", "--clearmodifiers", "alt+n"}));
        ASSERT_TRUE(key_into(main_window, {"type", "--clearmodifiers", name}));
        screenshot("named");
        ASSERT_TRUE(key_into(main_window, {"key", "--clearmodifiers", "alt+t"}));
    }

    // PAKDUMP's console window once it is there. Empty when nothing at all came: neither it
    // nor a message box (which is told apart by the caller).
    std::string wait_for_console(std::string& message_box) {
        const double deadline = test_common::now_s() + step_ms / 1000.0;
        for (;;) {
            const std::vector<std::string> consoles = windows({"--name", "PAKDUMP\\.EXE"});
            if (!consoles.empty()) return consoles.front();
            for (const std::string& id : windows({"--name", "^Packvault"}))
                if (id != main_window) message_box = id;
            if (!message_box.empty() || test_common::now_s() > deadline) return {};
            wine_desktop::between_looks();
        }
    }

    // Presses Space in the console window, as the user asked to place the pack does, until
    // the handheld hears of it: a key that comes before PAKDUMP has emptied its keyboard buffer
    // is thrown away.
    ::testing::AssertionResult place_the_pack(const std::string& console) {
        for (int attempt = 0; attempt < 60; ++attempt) {
            ::testing::AssertionResult typed =
                key_into(console, {"key", "--clearmodifiers", "space"});
            if (wait_for_log("simulator.log", " start message\n", 1000))
                return ::testing::AssertionSuccess();
            if (!typed) return typed << shown_in("no-key");
        }
        return ::testing::AssertionFailure() << "the key never started the transfer"
                                             << shown_in("no-transfer") << log_of("simulator.log");
    }

    // Answers PAKDUMP's four questions with Y, once it has ended the link (it empties the
    // keyboard buffer then, and asks): the keys wait for the questions in the console's input.
    // Should one have come before the buffer was emptied, Y again, until the window closes at
    // the end of the split.
    ::testing::AssertionResult answer_yes(const std::string& console) {
        if (!wait_for_log("simulator.log", " the PC ended the run\n", 120000))
            return ::testing::AssertionFailure()
                   << "the transfer never ended" << shown_in("no-end") << log_of("simulator.log");
        const std::vector<std::string> search = {"--name", "PAKDUMP\\.EXE"};
        ::testing::AssertionResult typed = key_into(console, {"type", "--clearmodifiers", "YYYY"});
        for (int again = 0; !wait_until_gone(search, console, again == 0 ? 10000 : 3000); ++again) {
            if (!typed || again == 4)
                return ::testing::AssertionFailure()
                       << "the console window stays" << shown_in("console-stays");
            typed = key_into(console, {"type", "--clearmodifiers", "Y"});
        }
        return ::testing::AssertionSuccess();
    }

    // A failed run's console window stays, with what went wrong, until Enter puts it away; the
    // message comes only then. Enter is pressed again should it have come before the window
    // was held (keys typed during the run are not taken as the answer).
    ::testing::AssertionResult put_away_held(const std::string& console) {
        const std::vector<std::string> search = {"--name", "PAKDUMP\\.EXE"};
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (attempt == 0) screenshot("held");
            for (const std::string& id : windows({"--name", "^Packvault"}))
                if (id != main_window)
                    return ::testing::AssertionFailure()
                           << "a message came while the console window was held"
                           << shown_in("message-while-held");
            ::testing::AssertionResult typed =
                key_into(console, {"key", "--clearmodifiers", "Return"});
            if (wait_until_gone(search, console, 3000)) return ::testing::AssertionSuccess();
            if (!typed) return typed << shown_in("not-held");
        }
        return ::testing::AssertionFailure()
               << "Enter does not close the held window" << shown_in("console-stays");
    }

    // The message box that ends the backup, its title, and the screen with it; answered with
    // Enter, as the user does.
    void read_the_message(std::string& box, std::string& title, std::string& shot) {
        if (box.empty()) box = wait_for_window({"--name", "^Packvault"}, window_ms, {main_window});
        ASSERT_FALSE(box.empty()) << "no message came" << shown_in("no-message")
                                  << log_of("packvault.log");
        title = xdo({"getwindowname", box}).output;
        shot = screenshot("message");
        ASSERT_TRUE(key_into(box, {"key", "--clearmodifiers", "Return"}));
        ASSERT_TRUE(wait_until_gone({"--name", "^Packvault"}, box, step_ms))
            << "the message box stays" << shown_in("message-stays");
        // The window is back, as it was before the backup.
        ASSERT_EQ(wait_for_window({"--name", "^Packvault$"}, step_ms), main_window)
            << "the window is not shown again" << shown_in("window-gone");
        screenshot("answered");
    }

    // The backup as the user does it, up to the message that ends it.
    void back_up(const std::string& name, bool pack_there, std::string& title, std::string& shot) {
        start_packvault();
        if (HasFatalFailure()) return;
        start_backup(name);
        if (HasFatalFailure()) return;
        std::string box;
        const std::string console = wait_for_console(box);
        if (console.empty() && box.empty()) {
            const std::string nothing =
                "\"Start backup\" on packvault.exe's Backup tab started no PAKDUMP console "
                "window and showed no message: the backup is not behind the button";
            // A build from before the button had its backup is skipped; under CI, where the
            // build is this tree's, it is a fault.
            if (wine_e2e::under_ci()) FAIL() << nothing << shown_in("nothing-started");
            GTEST_SKIP() << nothing << shown_in("nothing-started");
        }
        ASSERT_FALSE(console.empty())
            << "a message came instead of PAKDUMP's console window" << shown_in("no-console");
        // While PAKDUMP runs the window keeps out of its way: it is minimized.
        EXPECT_TRUE(wait_until_gone({"--name", "^Packvault$"}, main_window, step_ms))
            << "the window stays on the screen during the run" << shown_in("window-stays");
        screenshot("console");
        ASSERT_TRUE(place_the_pack(console));
        if (pack_there) {
            ASSERT_TRUE(answer_yes(console));
        } else {
            ASSERT_TRUE(put_away_held(console));
        }
        read_the_message(box, title, shot);
    }
};

// The whole backup: the image under the long name typed, byte for byte the pack served, and
// beside it the folder named after it with the split files that the simulator expects from
// four answers Y. The image is first in the recently used list at the close.
TEST_F(WineDesktopBackup, LongNameFilesTheImageAndItsSplitFilesInDocuments) {
    start_watched_simulator({"--generate", "20000", "--save", (folder / "served.tpk").string(),
                             "--expect", (folder / "expect").string()});
    std::string title, shot;
    back_up("My first pack", true, title, shot);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(title, "Packvault") << "see " << shot;
    EXPECT_TRUE(sim->wait_for("simulator ended 0", step_ms)) << log_of("simulator.log");

    const std::optional<std::string> image = wine_e2e::read_file(documents / "My first pack.tpk");
    ASSERT_TRUE(image.has_value()) << "no image in " << documents << "; see " << shot;
    EXPECT_TRUE(*image == wine_e2e::read_file(folder / "served.tpk").value_or(""))
        << "the image is not the served pack";
    const std::filesystem::path split = documents / "My first pack";
    ASSERT_TRUE(std::filesystem::is_directory(split)) << "no folder " << split << "; see " << shot;
    std::map<std::string, std::string> filed, expected;
    for (const auto& entry : std::filesystem::directory_iterator(split))
        filed[entry.path().filename().string()] = wine_e2e::read_file(entry.path()).value_or("");
    for (const auto& entry : std::filesystem::directory_iterator(folder / "expect"))
        expected[entry.path().filename().string()] = wine_e2e::read_file(entry.path()).value_or("");
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, content] : expected) {
        ASSERT_EQ(filed.count(name), 1u) << name << " is not in " << split;
        EXPECT_TRUE(filed.at(name) == content) << name << " differs";
    }
    EXPECT_EQ(filed.size(), expected.size()) << "more files than the split gives in " << split;

    ASSERT_TRUE(close_packvault());
    std::map<std::string, std::string> stored = stored_settings();
    EXPECT_EQ(stored["Port"], "1");
    EXPECT_EQ(stored["lastPath"], documents_path(""));
    EXPECT_EQ(stored["MRU\\1"], documents_path("My first pack.tpk"));
    EXPECT_EQ(stored["MRU\\2"], documents_path("Games.tpk"));
}

// A handheld without a pack in its slot: the error message, no image and no folder filed, and
// the settings as they were.
TEST_F(WineDesktopBackup, NoPackInTheSlotIsAnErrorAndFilesNothing) {
    start_watched_simulator({"--status", "246"});
    const std::map<std::string, std::string> before = stored_settings();
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(documents))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> there = listing();
    std::string title, shot;
    back_up("My first pack", false, title, shot);
    if (IsSkipped() || HasFatalFailure()) return;
    // The tool's last words name the cause ("There is no pack in slot C: of the handheld, no
    // data was received."), an error; a run that says nothing is told as "no data was
    // received" under the plain title.
    EXPECT_EQ(title, "Packvault error") << "see " << shot;
    EXPECT_EQ(listing(), there) << "filed in " << documents;
    ASSERT_TRUE(close_packvault());
    EXPECT_EQ(stored_settings(), before);
}

// A restore from the Restore tab: the image chosen in the list, Start restoring, PAKBURN (this
// build's DOS pack writer) in the host's real DOSBox, reached through the launcher of the
// Windows build's tests (unix_dosbox.exe) that the settings name as the DOSBox chosen on the
// Setup tab; Wine's COM1 is a pseudo-terminal of the test's, which answers with the byte that
// the pack writer ends with. The image arrives byte for byte, and the box says how it ended.
struct WineDesktopRestore : DesktopRun {
    void SetUp() override {
        DesktopRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string missing;
        std::error_code ec;
        for (const std::string& path : {std::string(PV_BUILD_DIR "/peers/dosprog/BURNPLAY.EXE"),
                                        std::string(PV_WINDOWS_BUILD_DIR "/tests/unix_dosbox.exe"),
                                        std::string("/usr/bin/dosbox")})
            if (!std::filesystem::exists(path, ec)) missing += "no " + path + "\n";
        if (!missing.empty()) {
            if (wine_e2e::under_ci()) FAIL() << "under CI the restore must run, but:\n" << missing;
            GTEST_SKIP() << "the restore through DOSBox does not run here:\n" << missing;
        }
    }
};

TEST_F(WineDesktopRestore, TheChosenImageGoesOutOnComOneAndTheBoxSaysHowItEnded) {
    ASSERT_TRUE(make_documents());
    const std::filesystem::path maker = user_folder() / "AppData/Local/packvault";
    std::error_code ec;
    std::filesystem::create_directories(maker, ec);
    std::filesystem::copy_file(PV_BUILD_DIR "/peers/dosprog/BURNPLAY.EXE", maker / "PAKBURN.EXE",
                               std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    for (const char* name : {"PAKBURN.BIN", "APAKBURN.BIN"}) std::ofstream(maker / name) << "code";
    std::string data;
    for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7);
    const std::string image = std::string("TPK") + '\0' + char(1) + char(44) + data + "\xFF\xFF";
    std::ofstream(user_folder() / "Documents/Games.tpk", std::ios::binary) << image;
    std::string launcher = "Z:" PV_WINDOWS_BUILD_DIR "/tests/unix_dosbox.exe";
    std::replace(launcher.begin(), launcher.end(), '/', '\\');
    ASSERT_TRUE(store_settings({{"", "Port", "1"},
                                {"", "lastPath", documents_path("")},
                                {"", "DOSBoxPath", launcher},
                                {"MRU", "1", documents_path("Games.tpk")}}));
    start_packvault();
    ASSERT_TRUE(key_into(main_window, {"key", "--clearmodifiers", "alt+r"}));
    // Start restoring is enabled once an entry is chosen from the list.
    ASSERT_TRUE(
        key_into(main_window, {"mousemove", "--sync", "--window", main_window,
                               std::to_string(mru_x), std::to_string(mru_y), "click", "1"}));
    const std::string list = wait_for_window({"--pid", window_pid}, step_ms, {main_window});
    ASSERT_FALSE(list.empty()) << "the click opened no list" << shown_in("no-list");
    ASSERT_TRUE(key_into(main_window, {"key", "--clearmodifiers", "Down"}));
    ASSERT_TRUE(key_into(main_window, {"key", "--clearmodifiers", "Return"}));
    ASSERT_TRUE(wait_until_gone({"--pid", window_pid}, list, step_ms))
        << "the list stays open" << shown_in("list-stays");
    struct Case {
        unsigned char answer;
        const char* title;
    } cases[] = {{0, "Packrevive"}, {40, "Packrevive error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        wine_e2e::LinePeer peer;
        ASSERT_TRUE(peer.ready());
        ASSERT_TRUE(wine_e2e::point_com1_at(peer.device()));
        peer.serve(image.size(), c.answer);
        ASSERT_TRUE(key_into(main_window, {"key", "--clearmodifiers", "alt+t"}));
        // The message box that ends the restore: the process's one window beside the main one.
        const std::string box = wait_for_window({"--pid", window_pid}, 120000, {main_window});
        const std::string shot = screenshot("restored");
        ASSERT_FALSE(box.empty()) << "no message box" << shown_in("no-box")
                                  << log_of("packvault.log");
        EXPECT_EQ(xdo({"getwindowname", box}).output, c.title) << "see " << shot;
        const std::string received = peer.received();
        EXPECT_TRUE(received == image)
            << "received " << received.size() << " of " << image.size() << " bytes; see " << shot;
        ASSERT_TRUE(key_into(box, {"key", "--clearmodifiers", "Return"}));
        ASSERT_TRUE(wait_until_gone({"--pid", window_pid}, box, step_ms))
            << "the box stays" << shown_in("box-stays");
    }
    ASSERT_TRUE(close_packvault());
}

}  // namespace
