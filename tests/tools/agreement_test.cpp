// The inspector reads images as the splitter walks them: on many generated images, damaged
// ones included, the splitter stops with "Bad data structure" exactly when the inspector's
// walk does not reach an end, and otherwise writes one object file per block and one data
// file per data file that the inspector lists as split.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "dumptool/pack/image.h"
#include "dumptool/pack/split.h"
#include "dumptool/pack/textfile.h"
#include "tests/common/dos_machine.h"
#include "tests/common/pack_image.h"
#include "tests/common/program_exit.h"
#include "tests/common/started_library.h"
#include "tools/tpkinfo/image_report.h"

namespace {

// A pack of a few records of the interesting types, sometimes cut or with a byte changed.
Bytes generate(std::mt19937& rng) {
    static const std::uint8_t types[] = {0x80, 0x81, 0x82, 0x83, 0x8A, 0x90, 0x91, 0x10, 0x11,
                                         0x01, 0x03, 0x05, 0x00, 0xFF, 0x7F, 0xFE};
    PackImageBuilder b;
    const int records = int(rng() % 10);
    for (int i = 0; i < records; ++i) {
        const std::uint8_t t = types[rng() % sizeof types];
        const int shape = int(rng() % 4);
        if (shape < 2 && (t & 0x7F) >= 0x01 && (t & 0x7F) <= 0x0F) {
            b.header(t, std::string(1, char('A' + rng() % 26)) + "X", std::uint8_t(0x90 + rng() % 3));
            if (rng() % 3 != 0) {
                Bytes body(rng() % 12);
                for (auto& x : body) x = std::uint8_t(rng());
                b.long_record(body, rng() % 3 == 0 ? 0x00 : 0x80);
            }
        } else {
            Bytes payload(rng() % 5);
            for (auto& x : payload) x = std::uint8_t('a' + rng() % 3);
            b.record(t, payload);
        }
    }
    if (rng() % 3 != 0) b.end();
    Bytes f = b.file();
    if (rng() % 5 == 0) f.resize(rng() % (f.size() + 1));
    if (rng() % 5 == 0 && f.size() > 16) f[16 + rng() % (f.size() - 16)] = std::uint8_t(rng());
    return f;
}

struct Agreement : ::testing::Test {
    std::filesystem::path folder;
    void SetUp() override { folder = test_common::fresh_test_folder("tpkinfo_agreement"); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Splits the file with the given answer to "all deleted blocks"; returns the console.
    std::string split(const Bytes& file, bool all_deleted, bool& stopped) {
        for (const auto& e : std::filesystem::directory_iterator(folder))
            std::filesystem::remove_all(e);
        test_common::write_host_file(folder / "A.TPK", file);
        test_common::start_library_with_files(test_common::machine_config(folder.string()));
        text_reset_for_tests();
        split_sources = 0;
        split_deleted_records = 0;
        split_deleted_blocks = all_deleted ? 1 : 0;
        std::strcpy(image_file_name, "A.TPK");
        stopped = test_common::exit_code_of([] { pack_split(); }) >= 0;
        return dos::console_output();
    }
};

int count_files(const std::string& console, const std::string& extension_start) {
    int n = 0;
    for (std::size_t at = 0; (at = console.find("Creating file", at)) != std::string::npos; ++at) {
        const std::size_t line_end = console.find("\r\n", at);
        const std::string line = console.substr(at, line_end - at);
        if (line.find(extension_start) != std::string::npos) ++n;
    }
    return n;
}

TEST_F(Agreement, InspectorAndSplitterWalkTheSameRecords) {
    std::mt19937 rng(20261222);
    int stops = 0, wholes = 0;
    for (int i = 0; i < 400; ++i) {
        const Bytes file = generate(rng);
        for (const bool all_deleted : {false, true}) {
            SCOPED_TRACE("image " + std::to_string(i) + (all_deleted ? " with -d" : ""));
            tpkinfo::Options options;
            options.all_deleted_blocks = all_deleted;
            const tpkinfo::Inventory inv =
                tpkinfo::read_inventory(file.data(), file.size(), file.size(), options);
            bool stopped = false;
            const std::string console = split(file, all_deleted, stopped);
            const bool walk_ended = inv.walked && inv.outcome.stop == pack_walk::Stop::end;
            ASSERT_EQ(stopped, !walk_ended) << console;
            if (stopped) {
                ++stops;
                EXPECT_NE(console.find("Bad data structure"), std::string::npos) << console;
                continue;
            }
            ++wholes;
            int blocks = 0, data_files = 0;
            for (const tpkinfo::BlockInfo& b : inv.blocks)
                if (b.has_body && (all_deleted || !b.deleted)) ++blocks;
            for (const tpkinfo::DataFileInfo& d : inv.data_files)
                if (d.split) ++data_files;
            EXPECT_EQ(count_files(console, ".TB"), blocks) << console;
            EXPECT_EQ(count_files(console, ".TDB"), data_files) << console;
        }
    }
    // Both kinds of image were met.
    EXPECT_GT(stops, 50);
    EXPECT_GT(wholes, 50);
}

}  // namespace
