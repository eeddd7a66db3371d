// Names from a pack that the library's file names refuse: the splitter still writes every
// file, under a name it can create. Found by the splitter's fuzz target, where a block named
// with code page graphic bytes stopped the split with "Unable to create .TB file".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dumptool/control/abort.h"
#include "dumptool/pack/image.h"
#include "dumptool/pack/split.h"
#include "pack_fixture.h"
#include "tests/common/fatal_stop.h"
#include "tests/common/pack_image.h"

namespace {

TEST_F(PackFolder, GraphicBytesInPackNamesBecomeUnderscores) {
    PackImageBuilder pack;
    for (const std::string& n : {std::string("PR\xB2\xB8\xDF\xDF", 6), std::string("\xC4\xFE", 2)})
        pack.header(0x82, n).long_record({0x55});
    pack.header(0x81, "D\xB3T", 0x90).record(0x90, bytes_of("row")).end();
    write_host_file("A.TPK", pack.file());
    std::strcpy(image_file_name, "A.TPK");
    split_sources = split_deleted_records = split_deleted_blocks = 0;
    try {
        pack_split();
    } catch (const FatalStop& stop) {
        FAIL() << stop.message;
    }
    // The host name is UTF-8: code page 850 0xB8 is the copyright sign.
    EXPECT_EQ(content("PR_\xC2\xA9__.TB2"), std::string("TLN\x00\x01\x82\x55", 7));
    EXPECT_EQ(content("__.TB2"), std::string("TLN\x00\x01\x82\x55", 7));
    EXPECT_EQ(content("D_T.TDB"), "row\r\n");
}

TEST(PackImageNames, BytesTheCodePageDoesNotPrintAreReplaced) {
    // Letters and signs of the code page stay; its graphic bytes go.
    char name[10] = "\x80\x9A\xB0\xC9\xDB";
    EXPECT_EQ(pack_image::make_name_safe(name, 5), 5);
    EXPECT_EQ(std::string(name), "\x80\x9A___");
}

}  // namespace
