// Names from a pack that the library's file names refuse: the splitter still writes every
// file, under a name it can create. Found by the splitter's fuzz target, where a block named
// with code page graphic bytes stopped the split with "Unable to create .TB file".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dumptool/driver/abort.h"
#include "dumptool/pack/image.h"
#include "dumptool/pack/split.h"
#include "pack_fixture.h"

struct FatalStop {
    std::string message;
};
[[noreturn]] void fatal_abort_list(const char* format, FormatArgs args) {
    char text[format_buffer_size];
    const int n = format_message(text, format_buffer_size, format, args);
    throw FatalStop{std::string(text, std::size_t(n))};
}
[[noreturn]] void fatal_abort(const char* format, std::initializer_list<FormatArg> args) {
    fatal_abort_list(format, FormatArgs(args.begin(), args.size()));
}

namespace {

Bytes record(std::uint8_t type, const Bytes& payload) {
    Bytes r = {std::uint8_t(payload.size()), type};
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

Bytes name_field(const std::string& name, std::uint8_t last = 0) {
    Bytes f(8, ' ');
    std::memcpy(f.data(), name.data(), name.size());
    f.push_back(last);
    return f;
}

Bytes tpk(const Bytes& records) {
    Bytes image(10, 0x11);
    image.insert(image.end(), records.begin(), records.end());
    Bytes f = {'T', 'P', 'K', 0, std::uint8_t(image.size() >> 8), std::uint8_t(image.size())};
    f.insert(f.end(), image.begin(), image.end());
    f.push_back(0xFF);
    f.push_back(0xFF);
    return f;
}

TEST_F(PackFolder, GraphicBytesInPackNamesBecomeUnderscores) {
    Bytes records;
    for (const std::string& n : {std::string("PR\xB2\xB8\xDF\xDF", 6), std::string("\xC4\xFE", 2)}) {
        Bytes h = record(0x82, name_field(n));
        records.insert(records.end(), h.begin(), h.end());
        const Bytes body = {0x02, 0x80, 0x00, 0x01, 0x55};
        records.insert(records.end(), body.begin(), body.end());
    }
    for (const Bytes& r : {record(0x81, name_field("D\xB3T", 0x90)), record(0x90, bytes_of("row")),
                           record(0xFF, {})})
        records.insert(records.end(), r.begin(), r.end());
    write_host_file("A.TPK", tpk(records));
    std::strcpy(image_file_name, "A.TPK");
    split_sources = split_deleted_records = split_deleted_blocks = 0;
    try {
        pack_split();
    } catch (const FatalStop& stop) {
        FAIL() << stop.message;
    }
    EXPECT_EQ(content("PR_\xB8__.TB2"), std::string("TLN\x00\x01\x82\x55", 7));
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
