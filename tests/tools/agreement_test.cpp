// The inspector reads images as the splitter walks them: on many generated images, damaged
// ones included, the splitter stops with "Bad data structure" exactly when the inspector's
// walk does not reach an end, and otherwise writes one object file per block and one data
// file per data file that the inspector lists as split, holding one line per record that
// the inspector counts for it. Deleted blocks' bodies (long record type 0x80 or 0x00) are
// often made of records, which only a walk that steps over them as blocks leaves out. On
// packs from the handheld's generator, with deleted blocks of type-0x00 long records and
// lines longer than the text buffers, the splitter writes exactly what the generator put
// in, for every set of answers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dumptool/pack/image.h"
#include "dumptool/pack/split.h"
#include "dumptool/pack/textfile.h"
#include "peers/handheld/pack.h"
#include "tests/common/dos_machine.h"
#include "tests/common/pack_image.h"
#include "tests/common/program_exit.h"
#include "tests/common/started_library.h"
#include "tools/tpkinfo/image_report.h"

namespace {

// A line feed inside a record would end its line early and break the line count.
std::uint8_t no_line_feed(std::uint8_t b) { return b == '\n' ? std::uint8_t(0x0B) : b; }

// A pack of a few records of the interesting types, sometimes cut or with a byte changed.
Bytes generate(std::mt19937& rng) {
    static const std::uint8_t types[] = {0x80, 0x81, 0x82, 0x83, 0x8A, 0x90, 0x91, 0x10,
                                         0x11, 0x01, 0x03, 0x05, 0x00, 0xFF, 0x7F, 0xFE};
    PackImageBuilder b;
    const int records = int(rng() % 10);
    for (int i = 0; i < records; ++i) {
        const std::uint8_t t = types[rng() % sizeof types];
        const int shape = int(rng() % 4);
        if (shape < 2 && (t & 0x7F) >= 0x01 && (t & 0x7F) <= 0x0F) {
            b.header(t, std::string(1, char('A' + rng() % 26)) + "X",
                     std::uint8_t(0x90 + rng() % 3));
            if (rng() % 3 != 0) {
                Bytes body;
                if (rng() % 2 == 0) {
                    body.resize(rng() % 12);
                    for (auto& x : body) x = no_line_feed(std::uint8_t(rng()));
                } else {
                    // Records that a walk stepping into the body would count.
                    PackImageBuilder inside;
                    for (int n = 1 + int(rng() % 3); n > 0; --n)
                        inside.record(types[5 + rng() % 4], Bytes(1 + rng() % 4, 'f'));
                    body.assign(inside.image.begin() + 10, inside.image.end());
                }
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
    if (rng() % 5 == 0 && f.size() > 16)
        f[16 + rng() % (f.size() - 16)] = no_line_feed(std::uint8_t(rng()));
    return f;
}

struct Agreement : ::testing::Test {
    std::filesystem::path folder;
    void SetUp() override { folder = test_common::fresh_test_folder("tpkinfo_agreement"); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Splits the file with the given answers; returns the console.
    std::string split(const Bytes& file, handheld::SplitAnswers answers, bool& stopped) {
        for (const auto& e : std::filesystem::directory_iterator(folder))
            std::filesystem::remove_all(e);
        test_common::write_host_file(folder / "A.TPK", file);
        test_common::start_library_with_files(test_common::machine_config(folder.string()));
        text_reset_for_tests();
        split_sources = answers.sources ? 1 : 0;
        split_deleted_records = answers.deleted_records ? 1 : 0;
        split_deleted_blocks = answers.deleted_blocks ? 1 : 0;
        std::strcpy(image_file_name, "A.TPK");
        stopped = test_common::exit_code_of([] { pack_split(); }) >= 0;
        return dos::console_output();
    }
    std::string split(const Bytes& file, bool all_deleted, bool& stopped) {
        return split(file, {false, false, all_deleted}, stopped);
    }

    // The files the split wrote, by name.
    std::map<std::string, Bytes> outputs() const {
        std::map<std::string, Bytes> files;
        for (const std::string& name : test_common::folder_names(folder))
            if (name != "A.TPK") files[name] = *test_common::read_host_file(folder / name);
        return files;
    }
};

// The names of the files in the order of their "Creating file" lines.
std::vector<std::string> created(const std::string& console, const std::string& extension) {
    std::vector<std::string> names;
    for (std::size_t at = 0; (at = console.find("Creating file ", at)) != std::string::npos;) {
        at += 14;
        const std::size_t end = console.find("\r\n", at);
        std::string name = console.substr(at, end - at);
        name.erase(0, name.find_first_not_of(' '));
        if (name.find(extension) != std::string::npos) names.push_back(name);
    }
    return names;
}

// Each data file that the inspector lists as split holds one line per record it counts for
// it (its deleted ones only when asked); the files come in the inspector's order, that of
// their record types.
void expect_lines_as_counted(const tpkinfo::Inventory& inv, const std::string& console,
                             const std::filesystem::path& folder, bool deleted_records) {
    std::vector<std::uint32_t> counted;
    for (const tpkinfo::DataFileInfo& d : inv.data_files)
        if (d.split) counted.push_back(d.live + (deleted_records ? d.deleted : 0));
    std::vector<std::uint32_t> lines;
    for (const std::string& name : created(console, ".TDB")) {
        const auto text = test_common::read_host_file(folder / name);
        ASSERT_TRUE(text.has_value()) << name;
        std::uint32_t n = 0;
        for (std::size_t i = 0; i + 1 < text->size(); ++i)
            n += (*text)[i] == '\r' && (*text)[i + 1] == '\n';
        lines.push_back(n);
    }
    EXPECT_EQ(lines, counted) << console;
}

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
            const bool deleted_records = i % 2 == 1;
            const std::string console =
                split(file, {i % 4 >= 2, deleted_records, all_deleted}, stopped);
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
            expect_lines_as_counted(inv, console, folder, deleted_records);
        }
    }
    // Both kinds of image were met.
    EXPECT_GT(stops, 50);
    EXPECT_GT(wholes, 50);
}

// The generator's harder packs: deleted blocks whose long record has type 0x00 with bodies
// made of the pack's own data records, and long source lines and records. Every answer set
// gives the files of the generator's model byte for byte, and the inspector (with -d for
// the answer Y to "all deleted blocks") counts the lines that each data file holds.
TEST_F(Agreement, SplitOfGeneratedPacksWithZeroTypeDeletedBlocksAndLongLinesIsTheModel) {
    handheld::PackShape shape;
    shape.zero_type_deleted_blocks = true;
    shape.long_lines = true;
    int zero_type_blocks = 0, records_in_bodies = 0;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const handheld::PackModel model = handheld::generate_pack(30000, seed, shape);
        for (const auto& b : model.blocks) zero_type_blocks += b.has_body && b.long_type == 0x00;
        for (const auto& f : model.files)
            for (const auto& r : f.records) records_in_bodies += r.in_deleted_body;
        const Bytes file = handheld::tpk_file(model.image);
        for (int a = 0; a < 8; ++a) {
            const handheld::SplitAnswers answers{(a & 1) != 0, (a & 2) != 0, (a & 4) != 0};
            SCOPED_TRACE("seed " + std::to_string(seed) + " answers " + std::to_string(a));
            bool stopped = false;
            const std::string console = split(file, answers, stopped);
            ASSERT_FALSE(stopped) << console;
            EXPECT_EQ(console.find("WRITE FILE TO DISK FAILED"), std::string::npos);
            const auto expected = handheld::expected_split(model, answers);
            const auto written = outputs();
            EXPECT_EQ(written.size(), expected.size());
            for (const auto& [name, bytes] : expected) {
                const auto it = written.find(name);
                ASSERT_NE(it, written.end()) << name;
                EXPECT_TRUE(it->second == bytes) << name;
            }
            tpkinfo::Options options;
            options.all_deleted_blocks = answers.deleted_blocks;
            const tpkinfo::Inventory inv =
                tpkinfo::read_inventory(file.data(), file.size(), file.size(), options);
            EXPECT_FALSE(inv.damaged());
            expect_lines_as_counted(inv, console, folder, answers.deleted_records);
        }
    }
    EXPECT_GT(zero_type_blocks, 4);
    EXPECT_GT(records_in_bodies, 4);
}

// Images that users met: deleted blocks under names that must stay in the folder, with
// type-0x00 long records, and deleted data file headers (the inspector with -d and the
// splitter counted differently); a deleted block whose body holds a data record (it came out
// as a line of the data file); records and source lines too long for one text-mode line
// (dropped with "WRITE FILE TO DISK FAILED").
TEST_F(Agreement, ImagesUsersMetSplitAsTheInspectorCounts) {
    const auto object = [](std::uint8_t kind, const std::string& body) {
        return "TLN" + std::string{char(body.size() >> 8), char(body.size() & 0xFF), char(kind)} +
               body;
    };
    PackImageBuilder hostile;
    for (const auto& [type, name] :
         std::vector<std::pair<std::uint8_t, std::string>>{{0x02, "../EVIL"},
                                                           {0x03, "CON"},
                                                           {0x04, "/dev/tty"},
                                                           {0x05, "C:\\AUTOE"},
                                                           {0x06, "com1.bat"},
                                                           {0x07, "lpt2"}})
        hostile.header(type, name).long_record(bytes_of("BODY"), 0x00);
    hostile.data_header(0x01, "NUL", 0x90).record(0x10, bytes_of("deleted rec"));
    hostile.data_header(0x01, "../../..", 0x91).record(0x91, bytes_of("live rec")).end();

    PackImageBuilder fake;
    Bytes body = PackImageBuilder().record(0x90, bytes_of("FAKE RECORD")).image;
    body.erase(body.begin(), body.begin() + 10);
    body.push_back(0);
    body.push_back(0);
    fake.data_header(0x81, "DATA", 0x90).record(0x90, bytes_of("real record 1"));
    fake.header(0x04, "OLDBLK").long_record(body, 0x00);
    fake.record(0x90, bytes_of("real record 2")).end();

    PackImageBuilder long_lines;
    const std::string source = std::string(312, 'A') + '\0' + "short line" + '\0';
    long_lines.block(0x83, "LONGSRC", procedure_body(bytes_of("OBJ"), bytes_of(source)));
    long_lines.data_header(0x81, "DATA", 0x90).record(0x90, Bytes(255, 'L'));
    long_lines.record(0x10, Bytes(255, 'D')).record(0x10, Bytes(253, 'E'));
    long_lines.record(0x90, bytes_of("after")).end();

    const struct {
        const char* what;
        Bytes file;
        std::map<std::string, std::string> with_all;  // every answer Y
    } images[] = {
        {"deleted blocks under hostile names",
         hostile.file(),
         {{"___EVIL.TB2", object(0x82, "BODY")},
          {"CON_.TB3", object(0x83, "BODY")},
          {"_DEV_TTY.TB4", object(0x84, "BODY")},
          {"C__AUTOE.TB5", object(0x85, "BODY")},
          {"COM1_BAT.TB6", object(0x86, "BODY")},
          {"LPT2_.TB7", object(0x87, "BODY")},
          {"NUL_.TDB", "(*)deleted rec\r\n"},
          {"________.TDB", "live rec\r\n"}}},
        {"data record inside a deleted block",
         fake.file(),
         {{"OLDBLK.TB4", object(0x84, std::string(body.begin(), body.end()))},
          {"DATA.TDB", "real record 1\r\nreal record 2\r\n"}}},
        {"long records and source lines",
         long_lines.file(),
         {{"LONGSRC.TB3", ""},
          {"LONGSRC.TPL", std::string(312, 'A') + "\r\nshort line\r\n"},
          {"DATA.TDB", std::string(255, 'L') + "\r\n(*)" + std::string(255, 'D') + "\r\n(*)" +
                           std::string(253, 'E') + "\r\nafter\r\n"}}},
    };
    for (const auto& image : images) {
        for (int a = 0; a < 8; ++a) {
            const handheld::SplitAnswers answers{(a & 1) != 0, (a & 2) != 0, (a & 4) != 0};
            SCOPED_TRACE(std::string(image.what) + ", answers " + std::to_string(a));
            bool stopped = false;
            const std::string console = split(image.file, answers, stopped);
            EXPECT_EQ(console.find("WRITE FILE TO DISK FAILED"), std::string::npos) << console;
            tpkinfo::Options options;
            options.all_deleted_blocks = answers.deleted_blocks;
            const tpkinfo::Inventory inv = tpkinfo::read_inventory(
                image.file.data(), image.file.size(), image.file.size(), options);
            // Without the deleted-block rule the walk steps into the bodies: it may run off
            // them into a bad structure, and the inspector says so too.
            ASSERT_EQ(stopped, inv.outcome.stop != pack_walk::Stop::end) << console;
            if (stopped) {
                ASSERT_FALSE(answers.deleted_blocks) << console;
                continue;
            }
            expect_lines_as_counted(inv, console, folder, answers.deleted_records);
            if (a != 7) continue;
            const auto written = outputs();
            EXPECT_EQ(written.size(), image.with_all.size()) << console;
            for (const auto& [name, text] : image.with_all) {
                const auto it = written.find(name);
                ASSERT_NE(it, written.end()) << name << "\n" << console;
                if (!text.empty()) {
                    EXPECT_EQ(std::string(it->second.begin(), it->second.end()), text) << name;
                }
            }
        }
    }
}

}  // namespace
