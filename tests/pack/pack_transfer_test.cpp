// The pack transfer against a handheld dump code on the in-process line.
#include "dumptool/pack/transfer.h"

#include "dumptool/pack/image.h"
#include "platform/dos/files.h"
#include "platform/dos/host_files.h"
#include "tests/common/message_handheld.h"

#include <cstring>
#include <system_error>

namespace {

using handheld_test::Bytes;
using handheld_test::HandheldLink;

struct Transfer : HandheldLink {
    // The dump code: first `first` (the length or an empty message and its status), then
    // one message of `blocks` after each ready byte.
    std::deque<Bytes> script;

    void SetUp() override {
        HandheldLink::SetUp();
        std::strcpy(image_file_name, "NAME.TPK");
    }
    void TearDown() override {
        dos::set_disk_space(-1);
        HandheldLink::TearDown();
    }
    void serve(std::vector<Bytes> messages, std::size_t first_count = 1) {
        script.assign(messages.begin(), messages.end());
        for (std::size_t i = 0; i < first_count && !script.empty(); ++i) {
            handheld.reply(script.front());
            script.pop_front();
        }
        handheld.on_message = [this](const Bytes& m) {
            if (m == Bytes{0} && !script.empty()) {
                handheld.reply(script.front());
                script.pop_front();
                // An empty message is followed by its status at once.
                if (handheld.outbox.back().empty() && !script.empty()) {
                    handheld.reply(script.front());
                    script.pop_front();
                }
            }
        };
    }
    static Bytes pattern(std::size_t n, std::uint8_t seed) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(seed + i * 7);
        return b;
    }
    static Bytes image_file(const Bytes& length, const Bytes& image) {
        Bytes f{'T', 'P', 'K'};
        f.insert(f.end(), length.begin(), length.end());
        f.insert(f.end(), image.begin(), image.end());
        f.push_back(0xFF);
        f.push_back(0xFF);
        return f;
    }
};

TEST_F(Transfer, ImageArrivesInBlocksAndIsWrittenWithMagicLengthAndTrailer) {
    Bytes a = pattern(256, 1), b = pattern(44, 9);
    serve({{0x00, 0x01, 0x2C}, a, b});
    EXPECT_EQ(pack_transfer(), 0);
    Bytes image = a;
    image.insert(image.end(), b.begin(), b.end());
    std::optional<Bytes> f = file("NAME.TPK");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->size(), 308u);
    EXPECT_EQ(*f, image_file({0x00, 0x01, 0x2C}, image));
    EXPECT_EQ(console(),
              "Loading pack data block 1\rLoading pack data block 2\r"
              "\nPack transferred to file NAME.TPK successfully\n\r\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"NAME.TPK"}));
    // A ready byte after the length and after each block.
    EXPECT_EQ(handheld.received, (std::vector<Bytes>{{0}, {0}, {0}}));
}

TEST_F(Transfer, LengthIsOneUnsigned24BitNumber) {
    std::vector<Bytes> messages{{0x00, 0x80, 0x00}};
    for (int i = 0; i < 128; ++i) messages.push_back(pattern(256, std::uint8_t(i)));
    serve(messages);
    EXPECT_EQ(pack_transfer(), 0);
    std::optional<Bytes> f = file("NAME.TPK");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->size(), 32776u);
    EXPECT_EQ(Bytes(f->begin() + 3, f->begin() + 6), (Bytes{0x00, 0x80, 0x00}));
}

TEST_F(Transfer, LastBlockLongerThanNeededIsWrittenWhole) {
    Bytes block = pattern(16, 3);
    serve({{0x00, 0x00, 0x0A}, block});
    EXPECT_EQ(pack_transfer(), 0);
    EXPECT_EQ(file("NAME.TPK"), image_file({0x00, 0x00, 0x0A}, block));
}

struct RefusalCase {
    const char* what;
    std::vector<Bytes> messages;
    std::size_t first_count;
    const char* output;
};
// Printed in the test list as its name, not as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class Refusal : public Transfer, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, EndsWithoutAFile) {
    put_file("NAME.TPK", {'o', 'l', 'd'});
    serve(GetParam().messages, GetParam().first_count);
    EXPECT_EQ(pack_transfer(), 1);
    EXPECT_EQ(console(), GetParam().output);
    EXPECT_EQ(files(), (std::vector<std::string>{"NAME.TPK"}));
    EXPECT_EQ(file("NAME.TPK"), (Bytes{'o', 'l', 'd'})) << "an earlier image stays as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Handheld, Refusal,
    ::testing::Values(RefusalCase{"LengthZero", {{0, 0, 0}}, 1, ""},
                      RefusalCase{"NoPackInSlot", {{}, {246}}, 2, "ERROR - No Pack In Slot C:\r\n"},
                      RefusalCase{"OtherStatus", {{}, {7}}, 2, "ERROR - Read Error\r\n"},
                      RefusalCase{"StatusZero", {{}, {0}}, 2, ""},
                      RefusalCase{"EmptyStatus", {{}, {}}, 2, ""},
                      RefusalCase{"FailureDuringTheBlocks",
                                  {{0, 2, 0}, Bytes(256, 1), {}, {250}},
                                  1,
                                  "Loading pack data block 1\rLoading pack data block 2\r"
                                  "ERROR - Read Error\r\n\r\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param_info) {
        return std::string(param_info.param.what);
    });

TEST_F(Transfer, EarlierImageIsReplacedOnceTheNewOneIsComplete) {
    put_file("NAME.TPK", {'o', 'l', 'd'});
    put_file("NAME.TP$", {'s', 't', 'a', 'l', 'e'});
    Bytes block = pattern(5, 4);
    serve({{0, 0, 5}, block});
    EXPECT_EQ(pack_transfer(), 0);
    EXPECT_EQ(file("NAME.TPK"), image_file({0, 0, 5}, block));
    EXPECT_EQ(files(), (std::vector<std::string>{"NAME.TPK"}));
}

TEST_F(Transfer, LinkFailureDuringTheBlocksLeavesNoPartialFile) {
    put_file("NAME.TPK", {'o', 'l', 'd'});
    serve({{0, 2, 0}, Bytes(256, 1), Bytes(257, 2)});  // longer than the block buffer
    EXPECT_EQ(exit_code_of([] { pack_transfer(); }), 131);
    EXPECT_NE(console().find("Link failure in get\r\n\nFatal error - Aborting\r\n"),
              std::string::npos)
        << console();
    EXPECT_EQ(files(), (std::vector<std::string>{"NAME.TPK"}));
    EXPECT_EQ(file("NAME.TPK"), (Bytes{'o', 'l', 'd'}));
}

TEST_F(Transfer, ReceivingNameReplacesTheLastCharacter) {
    char out[20];
    transfer_file_name(out, "NAME.TPK");
    EXPECT_STREQ(out, "NAME.TP$");
    transfer_file_name(out, "ABCDEFGHIJKLMNO.TPK");
    EXPECT_STREQ(out, "ABCDEFGHIJKLMNO.TP$");
}

// ---- A write to the image that fails ends the transfer -------------------------------------

struct WriteFailureCase {
    const char* what;
    long long disk_space;  // bytes the disk still takes when the transfer starts
    std::vector<Bytes> messages;
    const char* output;       // what the transfer prints before the abort
    std::size_t ready_bytes;  // ready bytes sent before the failure
};
// Printed in the test list as its name, not as raw bytes.
void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.what; }

class WriteFailure : public Transfer, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailure, EndsAtOnceNamingTheFileAndTheReasonAndKeepsTheEarlierImage) {
    const WriteFailureCase& c = GetParam();
    put_file("NAME.TPK", {'o', 'l', 'd'});
    serve(c.messages);
    dos::set_disk_space(c.disk_space);
    EXPECT_EQ(exit_code_of([] { pack_transfer(); }), 131);
    EXPECT_EQ(console(), std::string(c.output) +
                             "Unable to write NAME.TPK: no space left on device\r\n"
                             "\nFatal error - Aborting\r\n");
    EXPECT_EQ(console().find("successfully"), std::string::npos);
    EXPECT_EQ(files(), (std::vector<std::string>{"NAME.TPK"})) << "the partial file is removed";
    EXPECT_EQ(file("NAME.TPK"), (Bytes{'o', 'l', 'd'})) << "the earlier image is unchanged";
    EXPECT_EQ(handheld.received.size(), c.ready_bytes) << "no block is asked for after the failure";
}

INSTANTIATE_TEST_SUITE_P(
    FullDisk, WriteFailure,
    ::testing::Values(
        WriteFailureCase{"AtTheMagic", 0, {{0, 0, 5}, Bytes(5, 1)}, "", 0},
        WriteFailureCase{"MagicComesUpShort", 2, {{0, 0, 5}, Bytes(5, 1)}, "", 0},
        WriteFailureCase{"AtTheLengthBytes", 4, {{0, 0, 5}, Bytes(5, 1)}, "", 0},
        WriteFailureCase{"AtTheFirstBlock",
                         6,
                         {{0, 2, 0}, Bytes(256, 1), Bytes(256, 2)},
                         "Loading pack data block 1\r\r\n",
                         1},
        WriteFailureCase{"ASecondBlockComesUpShort",
                         6 + 256 + 100,
                         {{0, 2, 0}, Bytes(256, 1), Bytes(256, 2)},
                         "Loading pack data block 1\rLoading pack data block 2\r\r\n",
                         2},
        WriteFailureCase{
            "AtTheTrailer", 6 + 5, {{0, 0, 5}, Bytes(5, 1)}, "Loading pack data block 1\r\r\n", 2},
        WriteFailureCase{"TrailerComesUpShort",
                         6 + 5 + 1,
                         {{0, 0, 5}, Bytes(5, 1)},
                         "Loading pack data block 1\r\r\n",
                         2}),
    [](const ::testing::TestParamInfo<WriteFailureCase>& param_info) {
        return std::string(param_info.param.what);
    });

// Names that the library's expansion changes or that a directory search does not pass: the
// partial file is still found and removed.
struct NamedFailureCase {
    const char* what;
    const char* name;
};
// Printed in the test list as its name, not as raw bytes.
void PrintTo(const NamedFailureCase& c, std::ostream* os) { *os << c.what; }

class WriteFailureUnderName : public Transfer,
                              public ::testing::WithParamInterface<NamedFailureCase> {};

TEST_P(WriteFailureUnderName, LeavesNoPartialFile) {
    std::strcpy(image_file_name, GetParam().name);
    serve({{0, 0, 5}, Bytes(5, 1)});
    dos::set_disk_space(6 + 2);
    EXPECT_EQ(exit_code_of([] { pack_transfer(); }), 131);
    EXPECT_EQ(console(),
              "Loading pack data block 1\r\r\n" +
                  test_common::fatal_console(std::string("Unable to write ") + GetParam().name +
                                             ": no space left on device"));
    EXPECT_EQ(files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Names, WriteFailureUnderName,
                         ::testing::Values(NamedFailureCase{"TwoDots", "NAME.TPK.TPK"},
                                           NamedFailureCase{"AccentedCapital", "B\x8eR.TPK"},
                                           NamedFailureCase{"LowerCase", "name.tpk"}),
                         [](const ::testing::TestParamInfo<NamedFailureCase>& param_info) {
                             return std::string(param_info.param.what);
                         });

TEST_F(Transfer, CompleteImageUnderANameWithTwoDotsTakesItsName) {
    std::strcpy(image_file_name, "NAME.TPK.TPK");
    put_file("NAME.TPK.TPK", {'o', 'l', 'd'});
    const Bytes block = pattern(5, 8);
    serve({{0, 0, 5}, block});
    EXPECT_EQ(pack_transfer(), 0);
    EXPECT_EQ(file("NAME.TPK.TPK"), image_file({0, 0, 5}, block));
    EXPECT_EQ(files(), (std::vector<std::string>{"NAME.TPK.TPK"}));
}

TEST_F(Transfer, ImageThatJustFitsTheDiskIsComplete) {
    put_file("NAME.TPK", {'o', 'l', 'd'});
    const Bytes block = pattern(5, 2);
    serve({{0, 0, 5}, block});
    dos::set_disk_space(6 + 5 + 2);
    EXPECT_EQ(pack_transfer(), 0);
    EXPECT_EQ(file("NAME.TPK"), image_file({0, 0, 5}, block));
    EXPECT_EQ(files(), (std::vector<std::string>{"NAME.TPK"}));
}

// ---- The complete image takes the image name in one step -----------------------------------

struct RenameRefusalCase {
    const char* what;
    std::function<void(const Transfer&)> earlier;  // puts what stands under the image name
};
// Printed in the test list as its name, not as raw bytes.
void PrintTo(const RenameRefusalCase& c, std::ostream* os) { *os << c.what; }

class RenameRefused : public Transfer, public ::testing::WithParamInterface<RenameRefusalCase> {};

TEST_P(RenameRefused, LeavesTheEarlierEntryAndSaysWhereThePackIs) {
    GetParam().earlier(*this);
    const auto before = std::filesystem::is_directory(folder / "NAME.TPK") ? std::optional<Bytes>()
                                                                           : file("NAME.TPK");
    const Bytes block = pattern(7, 5);
    serve({{0, 0, 7}, block});
    EXPECT_EQ(exit_code_of([] { pack_transfer(); }), 131);
    EXPECT_EQ(console(),
              "Loading pack data block 1\r\r\n"
              "Unable to store the pack as NAME.TPK: access denied\r\n"
              "Pack left in file NAME.TP$\r\n\nFatal error - Aborting\r\n");
    EXPECT_EQ(file("NAME.TP$"), image_file({0, 0, 7}, block)) << "the new image is kept whole";
    if (before) {
        EXPECT_EQ(file("NAME.TPK"), before) << "the earlier image is unchanged";
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "NAME.TPK"));
}

INSTANTIATE_TEST_SUITE_P(
    Earlier, RenameRefused,
    ::testing::Values(RenameRefusalCase{"ReadOnlyImage",
                                        [](const Transfer& run) {
                                            run.put_file("NAME.TPK", {'o', 'l', 'd'});
                                            ASSERT_TRUE(
                                                dos::set_file_attributes("C:\\NAME.TPK", 0x01));
                                        }},
                      RenameRefusalCase{"Folder",
                                        [](const Transfer& run) {
                                            std::filesystem::create_directory(run.folder /
                                                                              "NAME.TPK");
                                        }}),
    [](const ::testing::TestParamInfo<RenameRefusalCase>& param_info) {
        return std::string(param_info.param.what);
    });

TEST_F(Transfer, PackLeftIsSaidOnlyOfAFileThatIsThere) {
    std::filesystem::create_directory(folder / "SUB");
    std::strcpy(image_file_name, "SUB\\NAME.TPK");
    const Bytes block = pattern(7, 5);
    serve({{0, 0, 7}, block});
    // The folder goes, with the receiving file in it, once the transfer has begun.
    bool removed = false;
    const auto served = handheld.on_message;
    handheld.on_message = [&, served](const Bytes& m) {
        if (!removed) {
            std::error_code error;
            std::filesystem::remove_all(folder / "SUB", error);
            removed = !error;
        }
        served(m);
    };
    const int code = exit_code_of([] { pack_transfer(); });
    if (!removed) GTEST_SKIP() << "this host keeps a folder that holds an open file";
    EXPECT_EQ(code, 131);
    EXPECT_EQ(console(), "Loading pack data block 1\r\r\n" +
                             test_common::fatal_console(
                                 "Unable to store the pack as SUB\\NAME.TPK: path not found"));
}

// ---- The receiving file is always a new one ----------------------------------------------------

// An entry under the receiving name may be a second name (a hard link) of the earlier image
// or of another file: it is replaced by a new file, never cut and written through, whether
// the transfer fails or completes.
TEST_F(Transfer, SecondNameUnderTheReceivingNameIsReplacedNotWrittenThrough) {
    const Bytes block = pattern(256, 3);
    const struct {
        const char* what;
        const char* linked_to;  // the file NAME.TP$ is another name of
        bool fails;             // the handheld reports a read error after the first block
    } cases[] = {
        {"the earlier image, transfer fails", "NAME.TPK", true},
        {"the earlier image, transfer completes", "NAME.TPK", false},
        {"another file, transfer fails", "OTHER.DAT", true},
        {"another file, transfer completes", "OTHER.DAT", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : files()) std::filesystem::remove(folder / name);
        put_file("NAME.TPK", {'o', 'l', 'd'});
        put_file("OTHER.DAT", {'o', 't', 'h', 'e', 'r'});
        std::error_code error;
        std::filesystem::create_hard_link(folder / c.linked_to, folder / "NAME.TP$", error);
        if (error) GTEST_SKIP() << "no hard links here: " << error.message();
        dos::console_output().clear();
        handheld.received.clear();
        if (c.fails) serve({{0, 2, 0}, block, {}, {250}});
        else serve({{0, 1, 0}, block});
        EXPECT_EQ(pack_transfer(), c.fails ? 1 : 0) << console();
        const Bytes earlier = {'o', 'l', 'd'};
        EXPECT_EQ(file("NAME.TPK"), c.fails ? earlier : image_file({0, 1, 0}, block));
        EXPECT_EQ(file("OTHER.DAT"), (Bytes{'o', 't', 'h', 'e', 'r'}));
        EXPECT_EQ(files(), (std::vector<std::string>{"NAME.TPK", "OTHER.DAT"}));
    }
}

// ---- What reaches the disk, in order -----------------------------------------------------------

std::vector<dos::host::Call> host_calls;
void record_host_call(const dos::host::Call& call) { host_calls.push_back(call); }

std::string file_name_of(const std::string& host_path) {
    return std::filesystem::path(host_path).filename().string();
}

// The complete image is committed before it takes the name, and the folder after it: the
// calls on the receiving file's descriptor, the rename and the folder's flush, in order.
TEST_F(Transfer, ImageReachesTheDiskBeforeItTakesTheNameAndTheFolderAfter) {
    put_file("NAME.TPK", {'o', 'l', 'd'});
    serve({{0x00, 0x01, 0x2C}, pattern(256, 1), pattern(44, 9)});
    host_calls.clear();
    dos::host::observe_calls(record_host_call);
    const std::int16_t result = pack_transfer();
    dos::host::observe_calls(nullptr);
    ASSERT_EQ(result, 0) << console();
    int fd = -1;
    std::vector<std::string> order;
    for (const dos::host::Call& c : host_calls) {
        const std::string what = c.what;
        std::string step;
        if (what == "open" && file_name_of(c.path) == "NAME.TP$") fd = c.fd;
        if (what == "rename") step = "rename " + file_name_of(c.path) + " " + file_name_of(c.to);
        else if (what == "sync_folder")
            step = std::filesystem::equivalent(c.path, folder) ? "sync_folder C:" : c.path;
        else if (fd >= 0 && c.fd == fd) step = what;
        if (!step.empty() && (order.empty() || order.back() != step)) order.push_back(step);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"open", "write", "sync_file", "close",
                                               "rename NAME.TP$ NAME.TPK", "sync_folder C:"}));
    EXPECT_EQ(file("NAME.TPK"), image_file({0x00, 0x01, 0x2C}, [] {
                  Bytes b = pattern(256, 1), tail = pattern(44, 9);
                  b.insert(b.end(), tail.begin(), tail.end());
                  return b;
              }()));
}

// ---- The progress count ------------------------------------------------------------------------

struct ProgressCase {
    std::uint32_t index;
    const char* line;
};

TEST_F(Transfer, ProgressCountsUnsignedPast16Bits) {
    const ProgressCase cases[] = {
        {0, "Loading pack data block 1\r"},
        {32766, "Loading pack data block 32767\r"},
        {32767, "Loading pack data block 32768\r"},
        {65534, "Loading pack data block 65535\r"},
        {65535, "Loading pack data block 65536\r"},
        {70000, "Loading pack data block 70001\r"},
        {0xFFFFFE, "Loading pack data block 16777215\r"},  // one-byte blocks of the largest pack
    };
    for (const ProgressCase& c : cases) {
        dos::console_output().clear();
        show_block_progress(c.index);
        EXPECT_EQ(console(), c.line) << c.index;
    }
}

// One-byte blocks: the count runs past 32767 and 65535 in a real transfer.
TEST_F(Transfer, OneByteBlocksPast65535AreCountedAndWritten) {
    constexpr std::uint32_t length = 65537;
    std::vector<Bytes> messages{{0x01, 0x00, 0x01}};
    Bytes image;
    for (std::uint32_t i = 0; i < length; ++i) {
        messages.push_back({std::uint8_t(i * 13)});
        image.push_back(std::uint8_t(i * 13));
    }
    serve(messages);
    // The handheld's stuck-run limit counts ticks of the whole run; here every block moves on.
    handheld.on_message = [this, serve_next = handheld.on_message](const Bytes& m) {
        handheld.ticks = 0;
        serve_next(m);
    };
    EXPECT_EQ(pack_transfer(), 0);
    EXPECT_EQ(file("NAME.TPK"), image_file({0x01, 0x00, 0x01}, image));
    const std::string& out = console();
    for (const char* line :
         {"\rLoading pack data block 32768\r", "\rLoading pack data block 65536\r",
          "\rLoading pack data block 65537\r\nPack transferred"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(out.find("block -"), std::string::npos);
    EXPECT_EQ(out.find("block 65538"), std::string::npos);
}

}  // namespace
