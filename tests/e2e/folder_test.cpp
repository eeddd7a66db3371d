// Backups into folders that already hold awkward entries: a FIFO, a device node or a link
// under the name of a split file, a second name (a hard link) of the earlier or the new
// image under the receiving name or a split file's name, two spellings of the image's name,
// a name beyond ASCII. The tool must neither hang, nor write through them, nor lose a file.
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
    // Serves `image` and backs it up as `name`; the tool's exit code. `at_first_question`
    // runs when the first question has appeared, before it is answered.
    int back_up(const std::string& image, const std::string& name,
                const std::vector<std::string>& answers,
                std::vector<std::string> simulator_options = {},
                const std::function<void()>& at_first_question = nullptr) {
        const auto served = temp.path / "served.tpk";
        std::ofstream(served, std::ios::binary) << image;
        simulator_options.insert(simulator_options.begin(), {"--pack", served.string()});
        start_simulator(simulator_options);
        start_tool({name});
        if (at_first_question) {
            if (!press_key_until_transfer() ||
                !tool->wait_for("break the pack image into parts (Y/N) ?", 60000))
                return -2;
            at_first_question();
        }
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

// ---- Second names of the earlier image and of the new one ----------------------------------

// A pack of eleven 200-byte line blocks, so that a transfer can fail half way.
std::string big_prog_pack() {
    PackImageBuilder pack;
    pack.block(0x83, "PROG", Bytes(2000, 0x5A)).end();
    return text_of(pack.file());
}
const std::string earlier = "TPK the earlier image";
const std::string refused_line =
    "Cannot create PROG.TB3: the name is a link or a device, not a file of its own\r\n"
    "Unable to create .TB file\r\n";

struct LinkCase {
    const char* what;
    const char* linked;              // the entry made a second name of MYPACK.TPK
    bool at_first_question = false;  // made once the new image is there, else before the run
    bool transfer_fails = false;
    std::vector<std::string> answers;
    int exit_code = 35;
    const char* output = "";   // a part of what the tool prints
    bool new_image = false;    // MYPACK.TPK holds the new image, else the earlier one
    bool linked_left = false;  // the linked entry is still a second name of MYPACK.TPK
};

TEST_F(Folder, SecondNamesOfTheEarlierAndTheNewImageAreNeverWrittenThrough) {
    const std::string image = big_prog_pack();
    const std::string object =
        "TLN" + std::string{char(2000 >> 8), char(2000 & 0xFF), '\x83'} + std::string(2000, 'Z');
    const LinkCase cases[] = {
        {.what = "receiving name linked to the earlier image, transfer fails",
         .linked = "MYPACK.TP$",
         .transfer_fails = true,
         .exit_code = 35,
         .output = "Pack not loaded"},
        {.what = "receiving name linked to the earlier image, transfer completes",
         .linked = "MYPACK.TP$",
         .answers = {"N"},
         .exit_code = 35,
         .output = "successfully",
         .new_image = true},
        {.what = "split file linked to the new image",
         .linked = "PROG.TB3",
         .at_first_question = true,
         .answers = {"Y", "N", "N", "N"},
         .exit_code = 131,
         .output = refused_line.c_str(),
         .new_image = true,
         .linked_left = true},
        {.what = "split file linked to the earlier image, its only name once the new one is filed",
         .linked = "PROG.TB3",
         .answers = {"Y", "N", "N", "N"},
         .exit_code = 35,
         .output = "Creating file     PROG.TB3",
         .new_image = true},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : std::filesystem::directory_iterator(run_folder))
            if (e.path().filename() != "PAKDUMP.BIN") std::filesystem::remove_all(e.path());
        put("MYPACK.TPK", earlier);
        const auto link = [&] {
            std::filesystem::create_hard_link(run_folder / "MYPACK.TPK", run_folder / c.linked);
        };
        if (!c.at_first_question) link();
        std::vector<std::string> options = {"--block", "200"};
        if (c.transfer_fails) options.insert(options.end(), {"--fail-after", "5"});
        const int code = back_up(image, "MYPACK", c.answers, options,
                                 c.at_first_question ? std::function<void()>(link) : nullptr);
        EXPECT_EQ(code, c.exit_code) << tool->output();
        EXPECT_NE(tool->output().find(c.output), std::string::npos) << tool->output();
        EXPECT_EQ(exact("MYPACK.TPK"), c.new_image ? image : earlier);
        EXPECT_FALSE(exact("MYPACK.TP$").has_value());
        const bool same =
            exact(c.linked).has_value() &&
            std::filesystem::equivalent(run_folder / "MYPACK.TPK", run_folder / c.linked);
        EXPECT_EQ(same, c.linked_left);
        if (std::string(c.linked) == "PROG.TB3" && c.exit_code == 35) {
            EXPECT_EQ(exact("PROG.TB3"), object);
        }
        sim.reset();
        tool.reset();
    }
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
