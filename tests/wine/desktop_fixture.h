// packvault.exe on a desktop of the test's own: an X server (Xvfb, on a free display that it
// picks itself), the openbox window manager and Wine, driven as a user drives it, with X key
// and mouse events (xdotool). The test sees what the user sees: windows by their titles, the
// screen (xwd, and ImageMagick's import for a PNG a person can open), and what the program left
// behind in the prefix's registry (read with Wine's own reg) and in its folders.
//
// Every wait polls for the thing itself with a bound. A test's pictures and files go into a
// folder of its own under the build folder, emptied when the test starts and kept after it, so
// that a failure's screenshot (named in its message) can be looked at afterwards.
//
// Without Xvfb, openbox, xdotool or xwd the tests are skipped, except under CI (CI=true),
// where a missing part is a failure, as for the other Wine tests.
#pragma once

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "wine_fixture.h"

namespace wine_desktop {

inline std::string packvault_exe() {
    return std::string(PV_WINDOWS_BUILD_DIR) + "/bin/packvault.exe";
}

// A program's path by the PATH folders; empty when none has it.
inline std::string find_program(const std::string& name) {
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= folders.size()) {
        std::size_t end = folders.find(':', from);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(from, end - from);
        from = end + 1;
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// A pause between two looks at something that is being waited for.
inline void between_looks(int ms = 100) { poll(nullptr, 0, ms); }

// The key of the front end's settings, as Wine's reg takes it.
inline const std::string settings_key = "HKCU\\Software\\Vaultware\\Packvault";

// The screen as an X dump (xwd) reads it: 32 bits a pixel, the masks saying where the colours
// are.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t masks[3] = {0, 0, 0};

    // The brightness of a pixel, 0 to 255 (the plain mean of its colours); -1 outside.
    int brightness(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return -1;
        const std::uint32_t p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
        int sum = 0;
        for (std::uint32_t mask : masks) {
            if (mask == 0) return -1;
            int shift = 0;
            while (((mask >> shift) & 1u) == 0) ++shift;
            const std::uint32_t top = mask >> shift;
            sum += int(((p & mask) >> shift) * 255u / (top ? top : 1u));
        }
        return sum / 3;
    }
    // The column right of the rectangle's last dark pixel, or `left` when there is none.
    int dark_extent(int left, int top, int width_, int height_) const {
        int right = left;
        for (int y = top; y < top + height_; ++y)
            for (int x = left; x < left + width_; ++x) {
                const int b = brightness(x, y);
                if (b >= 0 && b < 100) right = std::max(right, x + 1);
            }
        return right;
    }
    // How many pixels of the rectangle are dark (text, lines).
    int dark_pixels(int left, int top, int width_, int height_) const {
        int dark = 0;
        for (int y = top; y < top + height_; ++y)
            for (int x = left; x < left + width_; ++x) {
                const int b = brightness(x, y);
                if (b >= 0 && b < 100) ++dark;
            }
        return dark;
    }
};

// An X dump file read back: its header is big-endian 32-bit words, then the window's name,
// the colour table and the rows. Only the forms of a 24-bit screen and of a window with an
// alpha channel are read: 3 or 4 bytes a pixel.
inline std::optional<Picture> read_xwd(const std::filesystem::path& file) {
    std::optional<std::string> bytes = wine_e2e::read_file(file);
    if (!bytes || bytes->size() < 100) return std::nullopt;
    const auto word = [&](std::size_t index) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>((*bytes)[index * 4 + i]);
        return v;
    };
    const std::uint32_t header_size = word(0), format = word(2), width = word(4), height = word(5),
                        byte_order = word(7), bits_per_pixel = word(11), bytes_per_line = word(12),
                        colours = word(19);
    constexpr std::uint32_t z_pixmap = 2, colour_entry_size = 12;
    if (format != z_pixmap || (bits_per_pixel != 24 && bits_per_pixel != 32) || width == 0 ||
        height == 0 || width > 16384 || height > 16384 ||
        bytes_per_line < width * (bits_per_pixel / 8))
        return std::nullopt;
    const std::uint32_t stride = bits_per_pixel / 8;
    const std::uint64_t start =
        std::uint64_t(header_size) + std::uint64_t(colours) * colour_entry_size;
    if (start + std::uint64_t(bytes_per_line) * height > bytes->size()) return std::nullopt;
    Picture picture;
    picture.width = int(width);
    picture.height = int(height);
    picture.masks[0] = word(14);
    picture.masks[1] = word(15);
    picture.masks[2] = word(16);
    picture.pixels.resize(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at =
                std::size_t(start) + std::size_t(y) * bytes_per_line + x * stride;
            std::uint32_t v = 0;
            for (std::size_t i = 0; i < stride; ++i) {
                const std::uint32_t b = static_cast<unsigned char>((*bytes)[at + i]);
                v |= byte_order == 0 ? b << (8 * i) : b << (8 * (stride - 1 - i));
            }
            picture.pixels[std::size_t(y) * width + x] = v;
        }
    return picture;
}

// The values under the settings key and its sub-keys as Wine's `reg query /s` prints them:
// "Port", "lastPath", "MRU\1" ... with their data.
inline std::map<std::string, std::string> parse_reg_query(const std::string& printed) {
    std::map<std::string, std::string> values;
    std::string section;
    std::size_t from = 0;
    while (from < printed.size()) {
        std::size_t end = printed.find('\n', from);
        if (end == std::string::npos) end = printed.size();
        std::string line = printed.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("HKEY_", 0) == 0) {
            // The key itself, or one of its sub-keys below it.
            const std::size_t cut = line.find("\\Packvault");
            section = cut == std::string::npos ? line : line.substr(cut + 10);
            if (!section.empty() && section.front() == '\\') section.erase(0, 1);
            continue;
        }
        const std::string gap = "    ";
        if (line.rfind(gap, 0) != 0) continue;
        line.erase(0, gap.size());
        const std::size_t name_end = line.find(gap);
        if (name_end == std::string::npos) continue;
        const std::size_t type_end = line.find(gap, name_end + gap.size());
        const std::string name = line.substr(0, name_end);
        const std::string data =
            type_end == std::string::npos ? "" : line.substr(type_end + gap.size());
        values[section.empty() ? name : section + "\\" + name] = data;
    }
    return values;
}

struct XdoResult {
    int code = -1;  // -1: did not end in time
    std::string output;
};

struct DesktopRun : wine_e2e::WineRun {
    std::filesystem::path folder;  // the test's own, kept after it
    std::string xvfb, openbox, xdotool, xwd, import;
    std::string display;
    std::unique_ptr<e2e::Child> x_server;
    std::unique_ptr<e2e::Child> window_manager;
    std::unique_ptr<e2e::Child> packvault;
    std::string main_window;
    std::string window_pid;  // packvault.exe's, as its windows name it
    int shots = 0;

    void SetUp() override {
        xvfb = find_program("Xvfb");
        openbox = find_program("openbox");
        xdotool = find_program("xdotool");
        xwd = find_program("xwd");
        import = find_program("import");
        std::string missing;
        for (const auto& [path, name] : {std::pair{&xvfb, "Xvfb"},
                                         {&openbox, "openbox"},
                                         {&xdotool, "xdotool"},
                                         {&xwd, "xwd"}})
            if (path->empty()) missing += std::string(name) + " is not installed\n";
        std::error_code ec;
        if (!std::filesystem::exists(packvault_exe(), ec))
            missing += "the Windows build has no " + packvault_exe() + "\n";
        if (!missing.empty()) {
            missing += "(scripts/install-deps.sh installs xvfb, openbox, x11-apps and xdotool)\n";
            if (wine_e2e::under_ci())
                FAIL() << "under CI the desktop tests must run, but:\n" << missing;
            GTEST_SKIP() << "the desktop tests do not run here:\n" << missing;
        }
        WineRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;

        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::path(PV_WINE_TEST_DIR) / "desktop" / info->name();
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder / "home", ec);
        ASSERT_FALSE(ec) << "cannot make " << folder << ": " << ec.message();

        // Nothing of an earlier run in this prefix (a Wine desktop on a display that is gone)
        // is left to serve this test's programs.
        std::string said;
        wine_e2e::run_wine(PV_WINESERVER, {"-k"}, said, 30000);
        // A fresh start: no settings (reg ends with 1 when there were none).
        wine_e2e::run_wine(PV_WINE64, {"reg", "delete", settings_key, "/f"}, said);
        start_desktop();
    }

    void TearDown() override {
        if (packvault) packvault->kill_now();
        // Wine's console host and desktop process end with the server, before their display.
        std::string said;
        if (!main_window.empty() || packvault)
            wine_e2e::run_wine(PV_WINESERVER, {"-k"}, said, 30000);
        window_manager.reset();
        x_server.reset();
    }

    // ---- The desktop

    std::map<std::string, std::optional<std::string>> desktop_env() const {
        std::map<std::string, std::optional<std::string>> env = wine_e2e::wine_env();
        env["DISPLAY"] = display;
        return env;
    }

    // A program that runs beside the test with its stderr (and with `all`, its stdout too)
    // going to <log> in the test's folder: a pipe that nobody reads while the test waits for
    // something else would fill up and stop the program at its next line.
    std::unique_ptr<e2e::Child> start_logged(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const std::string& log, bool all,
                                             e2e::ChildOptions o = {}) {
        o.args = {"-c",
                  all ? "exec \"$0\" \"$@\" >>\"$PV_DESKTOP_LOG\" 2>&1"
                      : "exec \"$0\" \"$@\" 2>>\"$PV_DESKTOP_LOG\"",
                  program};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.env["PV_DESKTOP_LOG"] = (folder / log).string();
        if (o.input_file.empty()) o.input_file = "/dev/null";
        return std::make_unique<e2e::Child>("/bin/sh", o);
    }
    // The end of a log, for a failure's message.
    std::string log_of(const std::string& log) const {
        const std::string text = wine_e2e::read_file(folder / log).value_or("(none)");
        const std::size_t keep = 3000;
        return "\n" + (folder / log).string() + (text.size() > keep ? " ends:\n" : ":\n") +
               text.substr(text.size() > keep ? text.size() - keep : 0);
    }

    // True once `text` is in the log, within the time.
    bool wait_for_log(const std::string& log, const std::string& text, int timeout_ms) const {
        const double deadline = test_common::now_s() + timeout_ms / 1000.0;
        for (;;) {
            if (wine_e2e::read_file(folder / log).value_or("").find(text) != std::string::npos)
                return true;
            if (test_common::now_s() > deadline) return false;
            between_looks();
        }
    }

    void start_desktop() {
        x_server = start_logged(
            xvfb, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            "xvfb.log", false);
        ASSERT_TRUE(x_server->wait_for("\n", 20000)) << "no X server" << log_of("xvfb.log");
        display = ":" + x_server->output().substr(0, x_server->output().find('\n'));

        // The window manager keeps what it writes in the test's folder, not in the user's home.
        e2e::ChildOptions wm;
        const std::string home = (folder / "home").string();
        wm.env = {{"DISPLAY", display},
                  {"HOME", home},
                  {"XDG_CONFIG_HOME", home + "/.config"},
                  {"XDG_CACHE_HOME", home + "/.cache"},
                  {"XDG_DATA_HOME", home + "/.local/share"}};
        window_manager =
            start_logged(openbox, {"--startup", "/bin/echo ready"}, "openbox.log", false, wm);
        ASSERT_TRUE(window_manager->wait_for("ready", 20000))
            << "no window manager" << log_of("openbox.log");
    }

    XdoResult xdo(std::vector<std::string> args) {
        e2e::ChildOptions o;
        o.args = std::move(args);
        o.env = {{"DISPLAY", display}};
        o.input_file = "/dev/null";
        e2e::Child run(xdotool, o);
        XdoResult result;
        result.code = run.finish(20000);
        result.output = run.output();
        while (!result.output.empty() &&
               (result.output.back() == '\n' || result.output.back() == ' '))
            result.output.pop_back();
        return result;
    }

    // The shown windows that `xdotool search` finds with these words, by id.
    std::vector<std::string> windows(const std::vector<std::string>& search) {
        std::vector<std::string> args = {"search", "--onlyvisible"};
        args.insert(args.end(), search.begin(), search.end());
        const XdoResult found = xdo(args);
        std::vector<std::string> ids;
        std::size_t from = 0;
        while (from < found.output.size()) {
            std::size_t end = found.output.find('\n', from);
            if (end == std::string::npos) end = found.output.size();
            if (end > from) ids.push_back(found.output.substr(from, end - from));
            from = end + 1;
        }
        return ids;
    }

    // The first shown window that the search finds and that is not among `known`, once there
    // is one; empty when none comes within the time.
    std::string wait_for_window(const std::vector<std::string>& search, int timeout_ms,
                                const std::vector<std::string>& known = {}) {
        const double deadline = test_common::now_s() + timeout_ms / 1000.0;
        for (;;) {
            for (const std::string& id : windows(search)) {
                bool old = false;
                for (const std::string& k : known) old = old || k == id;
                if (!old) return id;
            }
            if (test_common::now_s() > deadline) return {};
            between_looks();
        }
    }

    // True once `id` is no longer among the shown windows that the search finds.
    bool wait_until_gone(const std::vector<std::string>& search, const std::string& id,
                         int timeout_ms) {
        const double deadline = test_common::now_s() + timeout_ms / 1000.0;
        for (;;) {
            bool there = false;
            for (const std::string& w : windows(search)) there = there || w == id;
            if (!there) return true;
            if (test_common::now_s() > deadline) return false;
            between_looks();
        }
    }

    // Keys go to the window in front: they are typed once the window manager has put `window`
    // there, which may take its time on a loaded machine.
    ::testing::AssertionResult key_into(const std::string& window, std::vector<std::string> keys) {
        const double deadline = test_common::now_s() + 20.0;
        while (xdo({"getactivewindow"}).output != window) {
            if (test_common::now_s() > deadline)
                return ::testing::AssertionFailure()
                       << "window " << window << " never came to the front"
                       << shown_in("not-in-front");
            xdo({"windowactivate", "--sync", window});
        }
        const XdoResult typed = xdo(std::move(keys));
        if (typed.code != 0)
            return ::testing::AssertionFailure() << "xdotool ended with " << typed.code;
        return ::testing::AssertionSuccess();
    }

    // The whole screen into the test's folder as <n>-<name>.xwd, and as .png where ImageMagick
    // is installed (copied into PV_DESKTOP_SHOTS too when that names a folder); gives the path
    // of the picture a person would open.
    std::string screenshot(const std::string& name) {
        const std::string base = (folder / (std::to_string(++shots) + "-" + name)).string();
        e2e::ChildOptions o;
        o.env = {{"DISPLAY", display}};
        o.input_file = "/dev/null";
        o.args = {"-root", "-silent", "-out", base + ".xwd"};
        e2e::Child(xwd, o).finish(30000);
        std::string shot = base + ".xwd";
        if (!import.empty()) {
            o.args = {"-window", "root", base + ".png"};
            e2e::Child(import, o).finish(30000);
            shot = base + ".png";
        }
        // A copy for a person to look at after the run, named after the test.
        if (const char* keep = getenv("PV_DESKTOP_SHOTS"); keep && *keep) {
            std::error_code ec;
            const std::filesystem::path from = shot;
            std::filesystem::copy_file(
                from,
                std::filesystem::path(keep) /
                    (folder.filename().string() + "-" + from.filename().string()),
                std::filesystem::copy_options::overwrite_existing, ec);
        }
        return shot;
    }
    // For a failure's message: the screen at that moment.
    std::string shown_in(const std::string& name) { return "\nthe screen: " + screenshot(name); }
    // What one window shows, read from its own dump (a dump of the whole screen gives the
    // windows that have a visual other than the screen's as black); kept as <n>-<name>.xwd.
    std::optional<Picture> window_picture(const std::string& window, const std::string& name) {
        const std::filesystem::path file = folder / (std::to_string(++shots) + "-" + name + ".xwd");
        e2e::ChildOptions o;
        o.env = {{"DISPLAY", display}};
        o.input_file = "/dev/null";
        o.args = {"-id", window, "-silent", "-out", file.string()};
        if (e2e::Child(xwd, o).finish(30000) != 0) return std::nullopt;
        return read_xwd(file);
    }

    // ---- packvault.exe

    void start_packvault() {
        e2e::ChildOptions o;
        o.env = desktop_env();
        o.cwd = folder.string();
        packvault = start_logged(PV_WINE64, {packvault_exe()}, "packvault.log", true, o);
        // At the start the program's only window is its main window.
        main_window = wait_for_window({"--name", "^Packvault$"}, 60000);
        ASSERT_FALSE(main_window.empty())
            << "packvault.exe showed no window" << shown_in("no-window") << log_of("packvault.log");
        // Wine's X windows carry the id of the process they belong to.
        window_pid = xdo({"getwindowpid", main_window}).output;
        ASSERT_FALSE(window_pid.empty()) << "the window names no process";
    }

    // Closes the window as the user does (Alt+F4) and waits for the program's end.
    ::testing::AssertionResult close_packvault() {
        ::testing::AssertionResult keyed =
            key_into(main_window, {"key", "--clearmodifiers", "alt+F4"});
        if (!keyed) return keyed;
        const int code = packvault->finish(30000);
        if (code != 0)
            return ::testing::AssertionFailure()
                   << "packvault.exe ended with " << code << shown_in("not-closed")
                   << log_of("packvault.log");
        return ::testing::AssertionSuccess();
    }

    // ---- The prefix

    // What the settings key holds now, read by Wine's reg (empty: no key).
    std::map<std::string, std::string> stored_settings() {
        std::string said;
        const int code = wine_e2e::run_wine(PV_WINE64, {"reg", "query", settings_key, "/s"}, said);
        if (code != 0) return {};
        return parse_reg_query(said);
    }

    struct Setting {
        std::string sub_key;  // empty: the key itself
        std::string name;
        std::string data;
    };
    // Stores the values in one go, as a registry file that Wine's reg imports.
    ::testing::AssertionResult store_settings(const std::vector<Setting>& settings) {
        std::string text = "REGEDIT4\r\n";
        const std::string root = "HKEY_CURRENT_USER\\Software\\Vaultware\\Packvault";
        std::string section = "-";
        for (const Setting& s : settings) {
            if (s.sub_key != section) {
                section = s.sub_key;
                text += "\r\n[" + root + (section.empty() ? "" : "\\" + section) + "]\r\n";
            }
            text += "\"" + s.name + "\"=\"" + wine_e2e::registry_text(s.data) + "\"\r\n";
        }
        const std::filesystem::path file = folder / "settings.reg";
        { std::ofstream(file, std::ios::binary) << text; }
        std::string windows = "Z:" + file.string();
        std::replace(windows.begin(), windows.end(), '/', '\\');
        std::string said;
        const int code = wine_e2e::run_wine(PV_WINE64, {"reg", "import", windows}, said);
        if (code != 0)
            return ::testing::AssertionFailure() << "reg import " << file << ": " << said;
        return ::testing::AssertionSuccess();
    }

    // The Windows user's folder in the prefix; Wine names it after the Unix user.
    static std::filesystem::path user_folder() {
        const std::filesystem::path users =
            std::filesystem::path(wine_e2e::wine_prefix()) / "drive_c/users";
        std::error_code ec;
        if (const passwd* pw = getpwuid(getuid());
            pw && pw->pw_name && std::filesystem::exists(users / pw->pw_name, ec))
            return users / pw->pw_name;
        const char* user = getenv("USER");
        return users / (user && *user ? user : "root");
    }
    static std::string user_name() { return user_folder().filename().string(); }

    // The user's Documents folder, a folder of the prefix's own: Wine links it to the Unix
    // home when it makes a prefix, and the tests' images go there (the link goes, not what it
    // points at).
    static ::testing::AssertionResult make_documents() {
        const std::filesystem::path documents = user_folder() / "Documents";
        std::error_code ec;
        if (std::filesystem::is_symlink(documents, ec)) std::filesystem::remove(documents, ec);
        std::filesystem::create_directories(documents, ec);
        if (!std::filesystem::is_directory(documents, ec) ||
            std::filesystem::is_symlink(documents, ec))
            return ::testing::AssertionFailure() << "no folder " << documents;
        return ::testing::AssertionSuccess();
    }
};

}  // namespace wine_desktop
