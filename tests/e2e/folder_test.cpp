// Backups into folders that already hold awkward entries: a FIFO, a device node or a link
// under the name of a split file, two spellings of the image's name, a name beyond ASCII.
// The tool must neither hang, nor write through them, nor lose a file.
#include "backup_fixture.h"

#include "../common/pack_image.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>

namespace {

using e2e::BackupRun;
using e2e::read_file;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A small pack with one object block, PROG.TB3.
std::string prog_pack() {
    PackImageBuilder pack;
    pack.block(0x83, "PROG", bytes_of("\x01\x02\x03")).end();
    return text_of(pack.file());
}

struct Folder : BackupRun {
    // Serves `image` and backs it up as `name`; the tool's exit code.
    int back_up(const std::string& image, const std::string& name,
                const std::vector<std::string>& answers) {
        const auto served = temp.path / "served.tpk";
        std::ofstream(served, std::ios::binary) << image;
        start_simulator({"--pack", served.string()});
        start_tool({name});
        const int code = backup(answers);
        simulator_result();
        return code;
    }
    void put(const std::string& name, const std::string& text) const {
        std::ofstream(run_folder / name, std::ios::binary) << text;
    }
    std::optional<std::string> exact(const std::string& name) const {
        return read_file(run_folder / name);
    }
};

// A split meets an entry of the split file's name that is not a file of the folder: the
// documented refusal, the image whole, the entry as it was.
void split_refuses(Folder& f, const std::function<void(const std::filesystem::path&)>& make) {
    const std::string image = prog_pack();
    make(f.run_folder / "PROG.TB3");
    const auto type = std::filesystem::symlink_status(f.run_folder / "PROG.TB3").type();
    EXPECT_EQ(f.back_up(image, "MYPACK", {"Y", "N", "N", "N"}), 131) << f.tool->output();
    EXPECT_NE(f.tool->output().find("Unable to create .TB file"), std::string::npos)
        << f.tool->output();
    EXPECT_EQ(f.exact("MYPACK.TPK"), image);
    EXPECT_EQ(std::filesystem::symlink_status(f.run_folder / "PROG.TB3").type(), type);
}

TEST_F(Folder, SplitNameHeldByAFifoIsRefusedWithoutWaiting) {
    split_refuses(*this,
                  [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); });
}

TEST_F(Folder, SplitNameHeldByADeviceNodeIsNeverWrittenInto) {
    const auto probe = temp.path / "probe";
    if (::mknod(probe.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    split_refuses(*this, [](const std::filesystem::path& p) {
        ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    });
}

TEST_F(Folder, SplitNameHeldByALinkToTheImageLeavesTheImageWhole) {
    split_refuses(*this, [](const std::filesystem::path& p) {
        std::filesystem::create_symlink("MYPACK.TPK", p);
    });
    EXPECT_EQ(std::filesystem::read_symlink(run_folder / "PROG.TB3"), "MYPACK.TPK");
}

TEST_F(Folder, TwoSpellingsOfTheImageNameBothSurviveRunAfterRun) {
    put("mypack.tpk", "lower");
    put("MyPack.Tpk", "mixed");
    const std::string image = prog_pack();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(back_up(image, "MYPACK", {"N"}), 35) << tool->output();
        EXPECT_NE(tool->output().find("successfully"), std::string::npos) << tool->output();
        // The image takes the place of the first spelling in byte order; the other stays.
        EXPECT_EQ(exact("MyPack.Tpk"), image);
        EXPECT_EQ(exact("mypack.tpk"), "lower");
        EXPECT_FALSE(exact("MYPACK.TPK").has_value());
        EXPECT_FALSE(exact("MYPACK.TP$").has_value());
        sim.reset();
        tool.reset();
    }
}

}  // namespace
