// The generated code file PAKDUMP.BIN, and the simulator's reading and relocation of code files.
#include <gtest/gtest.h>

#include "peers/codefile/codeimage.h"
#include "peers/handheld/codefile.h"
#include "peers/handheld/pack.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CodeFile, GeneratedFileReadsBackWithItsChecksumAndRelocations) {
    const codefile::CodeImage built = codefile::build_code_image();
    const Bytes bytes = codefile::code_file(built);
    handheld::CodeFile code;
    std::string error;
    ASSERT_TRUE(handheld::parse_code_file(bytes, code, error)) << error;
    EXPECT_EQ(code.image, built.image);
    EXPECT_EQ(code.relocations, built.relocations);
    EXPECT_EQ(bytes.size(), 2 + code.image.size() + 2 + 2 + 2 * code.relocations.size());
    EXPECT_GT(code.image.size(), 1000u);
    EXPECT_LT(code.image.size(), 8000u);
    EXPECT_GE(code.relocations.size(), 10u);
    // Every relocated word holds an address inside the image built for load address 0.
    for (std::uint16_t o : code.relocations)
        EXPECT_LT(std::size_t(code.image[o] << 8 | code.image[o + 1]), code.image.size());
}

TEST(CodeFile, BuildFolderCopyIsTheGeneratedFile) {
    Bytes on_disk;
    std::string error;
    ASSERT_TRUE(handheld::read_file(std::string(PV_BUILD_DIR) + "/bin/PAKDUMP.BIN", on_disk, error))
        << error;
    EXPECT_EQ(on_disk, codefile::code_file(codefile::build_code_image()));
    Bytes program_folder;
    ASSERT_TRUE(handheld::read_file(std::string(PV_BUILD_DIR) + "/packvault/PAKDUMP.BIN",
                                    program_folder, error))
        << error;
    EXPECT_EQ(program_folder, on_disk);
}

TEST(CodeFile, RelocationAddsTheLoadAddressModulo65536) {
    handheld::CodeFile code;
    code.image = {0x01, 0x23, 0xAA, 0x02, 0x00};
    code.relocations = {0, 3};
    EXPECT_EQ(handheld::relocated_image(code, 0x2000), (Bytes{0x21, 0x23, 0xAA, 0x22, 0x00}));
    EXPECT_EQ(handheld::relocated_image(code, 0xFF00), (Bytes{0x00, 0x23, 0xAA, 0x01, 0x00}));
    EXPECT_TRUE(handheld::is_relocated_byte(code, 4));
    EXPECT_FALSE(handheld::is_relocated_byte(code, 2));
}

TEST(CodeFile, DamagedFilesAreRefusedWithTheReason) {
    // length 3, image 01 02 03, checksum 6, one relocation at 1.
    const Bytes good = {0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01};
    handheld::CodeFile code;
    std::string error;
    ASSERT_TRUE(handheld::parse_code_file(good, code, error)) << error;
    const struct {
        Bytes file;
        const char* error;
    } cases[] = {
        {{0x00}, "length"},
        {{0x00, 0x03, 0x01, 0x02}, "code image"},
        {{0x00, 0x03, 0x01, 0x02, 0x03, 0x00}, "checksum"},
        {{0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x07, 0x00, 0x00}, "does not match"},
        {{0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x06}, "relocation count"},
        {{0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x06, 0x00, 0x02, 0x00, 0x01}, "relocations"},
        {{0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x06, 0x00, 0x01, 0x00, 0x02}, "outside the image"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(handheld::parse_code_file(c.file, code, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.error << ": " << error;
    }
}

}  // namespace
