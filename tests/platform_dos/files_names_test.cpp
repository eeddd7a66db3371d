// Names found without regard to case stay right while the folder changes under the DOS
// layer: entries made, removed or renamed by the host between two lookups, a folder put in
// the place of another, and the files the layer creates itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "tests/common/dos_machine.h"
#include "tests/common/dos_calls.h"

namespace {

using test_common::call;
using test_common::call_name;

namespace fs = std::filesystem;

struct FolderNames : ::testing::Test {
    fs::path root;

    void SetUp() override {
        root = test_common::make_temp_folder("/tmp/h13-names-XXXXXX");
        ASSERT_FALSE(root.empty());
        dos::machine_start(test_common::machine_config(root.string()));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root / "Sub", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root);
    }
    void put(const fs::path& relative) const {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << relative.string();
    }
    // The host entry that the DOS name designates, relative to the drive's folder.
    std::string host(const std::string& dos_name) const {
        const std::string h = dos::host_path(dos_name);
        return h.empty() ? std::string("(none)") : fs::path(h).lexically_relative(root).string();
    }
};

struct HostChange {
    const char* what;
    std::function<void(const FolderNames&)> before;  // the folder as the first lookup sees it
    const char* dos_name;
    const char* first;                               // what the first lookup finds
    std::function<void(const FolderNames&)> change;  // done by the host between the lookups
    const char* second;                              // what the lookup finds afterwards
};

TEST_F(FolderNames, LookupsFollowTheHostsChangesBetweenThem) {
    const HostChange cases[] = {
        {"made in other case", [](const FolderNames&) {}, "C:\\NEW.TXT", "NEW.TXT",
         [](const FolderNames& f) { f.put("New.txt"); }, "New.txt"},
        {"removed", [](const FolderNames& f) { f.put("Old.txt"); }, "C:\\OLD.TXT", "Old.txt",
         [](const FolderNames& f) { fs::remove(f.root / "Old.txt"); }, "OLD.TXT"},
        {"renamed away", [](const FolderNames& f) { f.put("Before.txt"); }, "C:\\BEFORE.TXT",
         "Before.txt",
         [](const FolderNames& f) { fs::rename(f.root / "Before.txt", f.root / "Later.txt"); },
         "BEFORE.TXT"},
        {"renamed in", [](const FolderNames& f) { f.put("Other.txt"); }, "C:\\AFTER.TXT",
         "AFTER.TXT",
         [](const FolderNames& f) { fs::rename(f.root / "Other.txt", f.root / "After.txt"); },
         "After.txt"},
        {"renamed into another case", [](const FolderNames& f) { f.put("Case.txt"); },
         "C:\\CASE.TXT", "Case.txt",
         [](const FolderNames& f) { fs::rename(f.root / "Case.txt", f.root / "cASE.txt"); },
         "cASE.txt"},
        {"folder made", [](const FolderNames&) {}, "C:\\DIR\\IN.TXT", "(none)",
         [](const FolderNames& f) { f.put("Dir/In.txt"); }, "Dir/In.txt"},
        {"folder put in the place of another", [](const FolderNames& f) { f.put("Sub/Inner.txt"); },
         "C:\\SUB\\INNER.TXT", "Sub/Inner.txt",
         [](const FolderNames& f) {
             fs::rename(f.root / "Sub", f.root / "Aside");
             f.put("Sub/inner.TXT");
         },
         "Sub/inner.TXT"},
        {"folder removed and made again empty",
         [](const FolderNames& f) { f.put("Gone/File.txt"); }, "C:\\GONE\\FILE.TXT",
         "Gone/File.txt",
         [](const FolderNames& f) {
             fs::remove_all(f.root / "Gone");
             fs::create_directory(f.root / "Gone");
         },
         "Gone/FILE.TXT"},
    };
    for (const HostChange& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::create_directory(root);
        c.before(*this);
        EXPECT_EQ(host(c.dos_name), c.first);
        c.change(*this);
        EXPECT_EQ(host(c.dos_name), c.second);
        // A second look answers the same.
        EXPECT_EQ(host(c.dos_name), c.second);
    }
}

TEST_F(FolderNames, FilesTheLayerCreatesAreFoundInAnyCase) {
    for (int i = 0; i < 40; ++i) {
        const std::string name = "C:\\Made" + std::to_string(i) + ".txt";
        const auto r = call_name(0x3C00, name.c_str());
        ASSERT_FALSE(r.carry()) << name;
        pc::CpuRegs c;
        c.ax = 0x3E00;
        c.bx = r.ax;
        pc::cpu_interrupt(0x21, c);
    }
    for (int i = 0; i < 40; ++i) {
        const std::string upper = "C:\\MADE" + std::to_string(i) + ".TXT";
        EXPECT_EQ(host(upper), upper.substr(3)) << "created in upper case";
        const auto r = call_name(0x3D00, upper.c_str());
        EXPECT_FALSE(r.carry()) << upper;
        pc::CpuRegs c;
        c.ax = 0x3E00;
        c.bx = r.ax;
        pc::cpu_interrupt(0x21, c);
    }
    const auto missing = call_name(0x3D00, "C:\\MADE40.TXT");
    EXPECT_TRUE(missing.carry());
    EXPECT_EQ(missing.ax, 2);
}

TEST_F(FolderNames, NameWithTwoHostSpellingsIsFoundAndTheOtherAfterOneGoes) {
    put("Twin.txt");
    put("tWIN.txt");
    const std::string first = host("C:\\TWIN.TXT");
    EXPECT_TRUE(first == "Twin.txt" || first == "tWIN.txt") << first;
    fs::remove(root / first);
    EXPECT_EQ(host("C:\\TWIN.TXT"), first == "Twin.txt" ? "tWIN.txt" : "Twin.txt");
}

TEST_F(FolderNames, FolderMadeUnreadableIsNoLongerSearchedByCase) {
    put("Sub/Inner.txt");
    EXPECT_EQ(host("C:\\SUB\\INNER.TXT"), "Sub/Inner.txt");
    fs::permissions(root / "Sub", fs::perms::owner_write | fs::perms::owner_exec);
    // A folder that cannot be listed is searched by the exact name only; a process that may
    // list any folder still finds the name.
    const bool listable = ::access((root / "Sub").c_str(), R_OK) == 0;
    EXPECT_EQ(host("C:\\SUB\\INNER.TXT"), listable ? "Sub/Inner.txt" : "Sub/INNER.TXT");
}

TEST_F(FolderNames, MoreChangesThanTheEventQueueHoldsAreStillSeen) {
    int queued = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    if (queued <= 0 || queued > 70000) GTEST_SKIP() << "event queue of " << queued;
    put("Keep.txt");
    EXPECT_EQ(host("C:\\KEEP.TXT"), "Keep.txt");
    for (int i = 0; i <= queued; ++i) {
        const std::string n = (root / ("f" + std::to_string(i))).string();
        ASSERT_EQ(::mkdir(n.c_str(), 0700), 0);
        ASSERT_EQ(::rmdir(n.c_str()), 0);
    }
    fs::rename(root / "Keep.txt", root / "kEEP.txt");
    EXPECT_EQ(host("C:\\KEEP.TXT"), "kEEP.txt");
}

}  // namespace
