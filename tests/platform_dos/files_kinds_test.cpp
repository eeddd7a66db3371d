// What the file services do with host entries that are not plain files of the folder (FIFOs,
// device nodes, folders, symbolic links), with a DOS name that has several host spellings,
// and with names beyond ASCII (code page 850 inside, UTF-8 on the host).
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "tests/common/dos_machine.h"
#include "tests/common/dos_calls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using test_common::call;
using test_common::call_name;

namespace fs = std::filesystem;

struct FileKinds : ::testing::Test {
    fs::path root;

    void SetUp() override {
        root = test_common::make_temp_folder("/tmp/fkXXXXXX");
        ASSERT_FALSE(root.empty());
        dos::machine_start(test_common::machine_config(root.string()));
    }
    void TearDown() override {
        for (const auto& e : fs::directory_iterator(root)) {
            std::error_code ignored;
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
        fs::remove_all(root);
    }
    void put(const std::string& name, const std::string& text) const {
        test_common::write_text_file(root / name, text);
    }
    std::string get(const std::string& name) const {
        return test_common::read_text_file(root / name);
    }

    // A whole call's answer: the handle (closed again) or the DOS error, as -error.
    static int answer(const pc::CpuRegs& r, bool close_handle = true) {
        if (r.carry()) return -int(r.ax);
        if (close_handle) {
            pc::CpuRegs c;
            c.bx = r.ax;
            call(0x3E00, c);
        }
        return int(r.ax);
    }
    static int write_all(int handle, const std::string& data) {
        pc::CpuRegs r;
        r.bx = std::uint16_t(handle);
        r.cx = std::uint16_t(data.size());
        r.ptr = const_cast<char*>(data.data());
        r = call(0x4000, r);
        return r.carry() ? -int(r.ax) : int(r.ax);
    }
    static std::string read_all(int handle) {
        std::string buffer(256, '\0');
        pc::CpuRegs r;
        r.bx = std::uint16_t(handle);
        r.cx = 256;
        r.ptr = buffer.data();
        r = call(0x3F00, r);
        buffer.resize(r.carry() ? 0 : r.ax);
        return buffer;
    }
    // The names of the entries a search for `pattern` finds, with their sizes.
    static std::vector<std::string> search(const char* pattern) {
        std::uint8_t area[44] = {};
        pc::CpuRegs set;
        set.ptr = area;
        call(0x1A00, set);
        std::vector<std::string> found;
        for (pc::CpuRegs r = call_name(0x4E00, pattern, 0x16); !r.carry(); r = call(0x4F00)) {
            const std::uint32_t size = std::uint32_t(area[26] | (area[27] << 8) | (area[28] << 16));
            found.push_back(std::string(reinterpret_cast<const char*>(area + 30)) + " " +
                            std::to_string(size));
        }
        return found;
    }
};

// ---- Entries that are not files of the folder ----------------------------------------------

struct Kind {
    const char* what;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
};

bool make_fifo(const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; }
bool make_device(const fs::path& p) {
    return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // the null device
}

std::vector<Kind> kinds() {
    return {
        {"FIFO", make_fifo},
        {"device node", make_device},
        {"folder", [](const fs::path& p) { return fs::create_directory(p); }},
        {"link to a file of the folder",
         [](const fs::path& p) {
             fs::create_symlink("MYPACK.TPK", p);
             return true;
         }},
        {"link to a device outside",
         [](const fs::path& p) {
             fs::create_symlink("/dev/null", p);
             return true;
         }},
    };
}

struct CreateCall {
    const char* what;
    std::uint16_t ax, bx, cx, dx;
};

const CreateCall create_calls[] = {
    {"3Ch create", 0x3C00, 0, 0, 0},
    {"5Bh create new", 0x5B00, 0, 0, 0},
    {"6Ch replace or create", 0x6C00, 0x0002, 0, 0x0012},
    {"6Ch create new", 0x6C00, 0x0002, 0, 0x0010},
};

TEST_F(FileKinds, CreateRefusesEverythingButARegularFileWithFiveAndTouchesNothing) {
    for (const Kind& k : kinds()) {
        for (const CreateCall& c : create_calls) {
            SCOPED_TRACE(std::string(k.what) + ", " + c.what);
            fs::remove_all(root);
            fs::create_directory(root);
            put("MYPACK.TPK", "the image");
            if (!k.make(root / "PROG.TB3")) {
                // Only a device node needs rights (root); without them its rows are left out.
                EXPECT_STREQ(k.what, "device node");
                continue;
            }
            const auto before = fs::symlink_status(root / "PROG.TB3").type();
            pc::CpuRegs r;
            r.bx = c.bx;
            r.cx = c.cx;
            r.dx = c.dx;
            r.ptr = const_cast<char*>("PROG.TB3");
            EXPECT_EQ(answer(call(c.ax, r)), -5);
            EXPECT_EQ(fs::symlink_status(root / "PROG.TB3").type(), before);
            EXPECT_EQ(get("MYPACK.TPK"), "the image");
        }
    }
}

TEST_F(FileKinds, OpenRefusesAFifoAndADeviceNodeWithoutWaiting) {
    ASSERT_TRUE(make_fifo(root / "PIPE.DAT"));
    const bool node = make_device(root / "NODE.DAT");  // needs root
    for (std::uint16_t access : {0x3D00, 0x3D01, 0x3D02}) {
        EXPECT_EQ(answer(call_name(access, "PIPE.DAT")), -5) << access;
        if (node) {
            EXPECT_EQ(answer(call_name(access, "NODE.DAT")), -5) << access;
        }
    }
}

TEST_F(FileKinds, LinkToAFileOfTheFolderStillOpensForReading) {
    // Characterisation: reading through a link inside the drive is kept; only creates refuse.
    put("MYPACK.TPK", "the image");
    fs::create_symlink("MYPACK.TPK", root / "ALIAS.TPK");
    const int h = answer(call_name(0x3D00, "ALIAS.TPK"), false);
    ASSERT_GE(h, 5);
    EXPECT_EQ(read_all(h), "the image");
    answer(call(0x3E00, [h] {
        pc::CpuRegs r;
        r.bx = std::uint16_t(h);
        return r;
    }()));
}

TEST_F(FileKinds, ExtendedOpenReportsWhatItDid) {
    struct Case {
        const char* what;
        bool exists;
        std::uint16_t dx;
        int result;           // >= 0: the action in CX; < 0: the DOS error
        const char* content;  // the file afterwards ("" absent)
    };
    const Case cases[] = {
        {"open an existing file", true, 0x0001, 1, "old"},
        {"replace an existing file", true, 0x0002, 3, ""},
        {"create a missing file", false, 0x0010, 2, ""},
        {"existing file, fail if there", true, 0x0010, -80, "old"},
        {"missing file, fail if absent", false, 0x0001, -2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root / "EXT.DAT");
        if (c.exists) put("EXT.DAT", "old");
        const pc::CpuRegs r = call_name(0x6C00, "ext.dat", 0, c.dx, 0x0002);
        if (c.result < 0) {
            EXPECT_EQ(answer(r), c.result);
        } else {
            ASSERT_FALSE(r.carry());
            EXPECT_EQ(r.cx, c.result);
            answer(r);
        }
        if (c.content == nullptr) {
            EXPECT_FALSE(fs::exists(root / "EXT.DAT"));
        } else {
            EXPECT_EQ(get("EXT.DAT"), c.content);
        }
    }
}

// ---- One DOS name, several host spellings ---------------------------------------------------

struct Spellings {
    const char* what;
    std::vector<std::string> host_names;  // each holds its own name as its content
    const char* dos_name;
    std::string chosen;  // the one every service takes
};

const Spellings spelling_cases[] = {
    {"two mixed spellings: the first in byte order",
     {"mypack.tpk", "MyPack.Tpk"},
     "MYPACK.TPK",
     "MyPack.Tpk"},
    {"the name's own upper-case spelling first",
     {"mypack.tpk", "MYPACK.TPK", "MyPack.Tpk"},
     "mypack.tpk",
     "MYPACK.TPK"},
    {"beyond ASCII: the UTF-8 capital before a raw code page byte",
     {"B\x8ER.TPK", "B\xC3\x84R.TPK", "b\xC3\xA4r.tpk"},
     "b\x84r.tpk",
     "B\xC3\x84R.TPK"},
    {"beyond ASCII, no upper-case spelling",
     {"b\xC3\xA4r.tpk", "B\xC3\xA4R.tpk"},
     "B\x8ER.TPK",
     "B\xC3\xA4R.tpk"},
};

struct Service {
    const char* what;
    // Acts on the DOS name; returns what it saw (content, attributes ...) for the check.
    std::function<void(FileKinds&, const Spellings&)> act;
    // The chosen file afterwards: its content, or nullptr when it is gone.
    std::function<const char*(const Spellings&)> chosen_after;
};

TEST_F(FileKinds, EveryServiceTakesTheSameSpellingAndLeavesTheOthers) {
    const Service services[] = {
        {"3Dh open and read",
         [](FileKinds& f, const Spellings& s) {
             const int h = f.answer(call_name(0x3D00, s.dos_name), false);
             ASSERT_GE(h, 5);
             EXPECT_EQ(f.read_all(h), s.chosen);
             pc::CpuRegs c;
             c.bx = std::uint16_t(h);
             call(0x3E00, c);
         },
         [](const Spellings& s) { return s.chosen.c_str(); }},
        {"3Ch create replaces in place",
         [](FileKinds& f, const Spellings& s) {
             const int h = f.answer(call_name(0x3C00, s.dos_name), false);
             ASSERT_GE(h, 5);
             EXPECT_EQ(f.write_all(h, "new"), 3);
             pc::CpuRegs c;
             c.bx = std::uint16_t(h);
             call(0x3E00, c);
         },
         [](const Spellings&) { return "new"; }},
        {"5Bh create new finds it there",
         [](FileKinds& f, const Spellings& s) {
             EXPECT_EQ(f.answer(call_name(0x5B00, s.dos_name)), -80);
         },
         [](const Spellings& s) { return s.chosen.c_str(); }},
        {"41h delete",
         [](FileKinds&, const Spellings& s) {
             EXPECT_FALSE(call_name(0x4100, s.dos_name).carry());
         },
         [](const Spellings&) { return nullptr; }},
        {"43h attributes",
         [](FileKinds& f, const Spellings& s) {
             EXPECT_FALSE(call_name(0x4301, s.dos_name, 0x01).carry());
             const auto perms = fs::status(f.root / s.chosen).permissions();
             EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);
             EXPECT_EQ(call_name(0x4300, s.dos_name).cx & 0x01, 0x01);
         },
         [](const Spellings& s) { return s.chosen.c_str(); }},
        {"4Eh search shows it once, with its size",
         [](FileKinds& f, const Spellings& s) {
             std::string pattern = s.dos_name;
             pattern[0] = '?';
             const std::vector<std::string> found = f.search(pattern.c_str());
             ASSERT_EQ(found.size(), 1u);
             EXPECT_EQ(found[0].substr(found[0].find(' ') + 1), std::to_string(s.chosen.size()));
         },
         [](const Spellings& s) { return s.chosen.c_str(); }},
        {"56h rename moves it",
         [](FileKinds& f, const Spellings& s) {
             pc::CpuRegs r;
             r.ptr = const_cast<char*>(s.dos_name);
             r.ptr2 = const_cast<char*>("MOVED.TPK");
             EXPECT_FALSE(call(0x5600, r).carry());
             EXPECT_EQ(f.get("MOVED.TPK"), s.chosen);
         },
         [](const Spellings&) { return nullptr; }},
        {"56h replace puts the new file in its place",
         [](FileKinds& f, const Spellings& s) {
             f.put("NEW.TP$", "new");
             pc::CpuRegs r;
             r.ptr = const_cast<char*>("NEW.TP$");
             r.ptr2 = const_cast<char*>(s.dos_name);
             EXPECT_FALSE(call(0x5601, r).carry());
             EXPECT_FALSE(fs::exists(f.root / "NEW.TP$"));
         },
         [](const Spellings&) { return "new"; }},
    };
    for (const Spellings& s : spelling_cases) {
        for (const Service& service : services) {
            SCOPED_TRACE(std::string(s.what) + ": " + service.what);
            TearDown();
            fs::create_directory(root);
            dos::machine_start(test_common::machine_config(root.string()));
            for (const std::string& n : s.host_names) put(n, n);
            service.act(*this, s);
            for (const std::string& n : s.host_names) {
                if (n != s.chosen) {
                    EXPECT_EQ(get(n), n) << "another spelling changed: " << n;
                    continue;
                }
                const char* expected = service.chosen_after(s);
                if (expected == nullptr) {
                    EXPECT_FALSE(fs::exists(root / n)) << n;
                } else {
                    EXPECT_EQ(get(n), expected) << n;
                }
            }
            // No new spelling appeared beside them.
            std::size_t extra = 0;
            for (const auto& e : fs::directory_iterator(root)) {
                const std::string n = e.path().filename().string();
                if (n != "MOVED.TPK" &&
                    std::find(s.host_names.begin(), s.host_names.end(), n) == s.host_names.end())
                    ++extra;
            }
            EXPECT_EQ(extra, 0u);
        }
    }
}

// ---- Names beyond ASCII ---------------------------------------------------------------------

TEST_F(FileKinds, NewNamesAreUpperCaseUtf8OnTheHost) {
    struct Case {
        const char* what;
        std::uint16_t ax;
        const char* dos_name;
        const char* host_name;
    };
    const Case cases[] = {
        {"3Ch with a small a umlaut", 0x3C00, "b\x84r.tpk", "B\xC3\x84R.TPK"},
        {"5Bh with a capital", 0x5B00, "\x99L.TXT", "\xC3\x96L.TXT"},
        {"3Ch, a letter without capital", 0x3C00,
         "stra\xE1"
         "e.txt",
         "STRA\xC3\x9F"
         "E.TXT"},
        {"39h make directory", 0x3900, "m\x81nze", "M\xC3\x9CNZE"},
        {"3Ch, ASCII in small letters", 0x3C00, "NewFile.Txt", "NEWFILE.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_GE(answer(call_name(c.ax, c.dos_name)), 0);
        EXPECT_TRUE(fs::exists(fs::symlink_status(root / c.host_name)));
        EXPECT_EQ(dos::host_path(c.dos_name), (root / c.host_name).string());
    }
}

TEST_F(FileKinds, HostNamesBeyondAsciiAreFoundAndListedInCodePage850) {
    fs::create_directory(root / "j\xC3\xBCrgen");
    put("j\xC3\xBCrgen/PAKDUMP.BIN", "code");
    put("\xE2\x82\xAC"
        "URO.TXT",
        "euro");                // no DOS form: never a DOS name
    put("RAW\x84.TXT", "raw");  // not UTF-8: the byte is a code page 850 ä
    const int h = answer(call_name(0x3D00, "C:\\J\x9ARGEN\\PAKDUMP.BIN"), false);
    ASSERT_GE(h, 5);
    EXPECT_EQ(read_all(h), "code");
    answer(call(0x3E00, [h] {
        pc::CpuRegs r;
        r.bx = std::uint16_t(h);
        return r;
    }()));
    EXPECT_EQ(search("*.*"), (std::vector<std::string>{"J\x9ARGEN 0", "RAW\x8E.TXT 3"}));
    EXPECT_GE(answer(call_name(0x3D00, "RAW\x8E.TXT")), 5);
    EXPECT_EQ(answer(call_name(0x3D00, "?URO.TXT")), -2);
    // 47h gives the folder in code page 850.
    EXPECT_FALSE(call_name(0x3B00, "j\x81rgen").carry());
    char folder[64] = {};
    pc::CpuRegs r;
    r.ptr = folder;
    EXPECT_FALSE(call(0x4700, r).carry());
    EXPECT_STREQ(folder, "J\x9ARGEN");
}

}  // namespace
