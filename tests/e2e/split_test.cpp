// Splitting crafted pack images end to end: the simulator serves the image, the tool saves
// it and, by the answers given, breaks it into object, source and data files.
#include "backup_fixture.h"

namespace {

using e2e::BackupRun;
using e2e::folder_files;

using Bytes = std::string;  // bytes as a string, for easy comparison

Bytes word(unsigned v) { return Bytes{char(v >> 8), char(v & 0xFF)}; }
Bytes rec(unsigned char type, const Bytes& payload) {
    return Bytes{char(payload.size()), char(type)} + payload;
}
Bytes name8(const std::string& n) { return (n + "        ").substr(0, 8); }
Bytes header(unsigned char type, const std::string& name, unsigned char last = 0) {
    return rec(type, name8(name) + Bytes(1, char(last)));
}
Bytes long_record(const Bytes& body, unsigned char type = 0x80) {
    return Bytes{2, char(type)} + word(unsigned(body.size())) + body;
}
Bytes procedure_body(const Bytes& object, const Bytes& source) {
    return word(unsigned(object.size())) + object + word(unsigned(source.size())) + source;
}
Bytes tpk(const Bytes& image) {
    std::size_t n = image.size();
    return "TPK" + Bytes{char(n >> 16), char((n >> 8) & 0xFF), char(n & 0xFF)} + image + "\xFF\xFF";
}

const Bytes prog_body = procedure_body("\x01\x02\x03\x04", Bytes("ABCD\0DEF\nGH\0", 12));

// One image with every kind of record the splitter tells apart.
Bytes crafted_image() {
    Bytes image = "PACKHEADER";
    image += header(0x83, "PROG") + long_record(prog_body);
    image += header(0x8A, "KINDA") + long_record("a");
    image += header(0x8F, "KINDF") + long_record("f");
    image += header(0x82, "KIND2") + long_record("2");
    image += header(0x03, "DELB") + long_record("del");  // a deleted block
    image += header(0x84, "NOLONG") + rec(0x90, "a0");   // no long record follows
    image += header(0x83, "NOSRC") + long_record(procedure_body("\x09", ""));
    image += header(0x81, "ZFILE", 0x91) + header(0x81, "AFILE", 0x90);
    image += rec(0x91, "z1") + rec(0x90, "a1") + rec(0x10, "a-del") + rec(0x90, "a2\nb");
    image += header(0x81, "FIRST", 0x92) + rec(0x92, "s1") + header(0x81, "SECOND", 0x92);
    image += header(0x81, "EMPTY", 0x93);
    image += header(0x81, "ALLDEL", 0x94) + rec(0x14, "gone");
    image += Bytes{0, char(0xFF)};
    return image;
}

struct Split : BackupRun {
    std::map<std::string, std::string> run(const Bytes& image,
                                           const std::vector<std::string>& answers,
                                           int expected_code = 35) {
        {
            std::ofstream f(temp.path / "crafted.tpk", std::ios::binary);
            f << tpk(image);
        }
        start_simulator({"--pack", (temp.path / "crafted.tpk").string()});
        start_tool({"CRAFTED"});
        EXPECT_EQ(backup(answers), expected_code) << tool->output();
        auto files = folder_files(run_folder);
        files.erase("PAKDUMP.BIN");
        EXPECT_EQ(files["CRAFTED.TPK"], tpk(image));
        files.erase("CRAFTED.TPK");
        return files;
    }
};

TEST_F(Split, EveryOptionOnWritesObjectsSourcesAndDataWithDeletedParts) {
    auto files = run(crafted_image(), {"Y", "Y", "Y", "Y"});
    std::map<std::string, std::string> expected = {
        {"PROG.TB3", "TLN" + word(20) + "\x83" + prog_body},
        {"PROG.TPL", "ABCD\r\nDEF\r\nGH\r\n"},
        {"KINDA.TBA", "TLN" + word(1) + "\x8A" + "a"},
        {"KINDF.TBF", "TLN" + word(1) + "\x8F" + "f"},
        {"KIND2.TB2", "TLN" + word(1) + "\x82" + "2"},
        {"DELB.TB3", "TLN" + word(3) + "\x83" + "del"},
        {"NOSRC.TB3", "TLN" + word(5) + "\x83" + procedure_body("\x09", "")},
        {"AFILE.TDB", "a0\r\na1\r\n(*)a-del\r\na2\r\nb\r\n"},
        {"ZFILE.TDB", "z1\r\n"},
        {"SECOND.TDB", "s1\r\n"},
        {"ALLDEL.TDB", "(*)gone\r\n"},
    };
    EXPECT_EQ(files, expected);
    const std::string& out = tool->output();
    EXPECT_NE(out.find("Creating file     PROG.TB3\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Creating file    KINDA.TBa\r\n"), std::string::npos) << out;
    // Data files come in ascending order of their record type, not in pack order.
    EXPECT_LT(out.find("AFILE.TDB"), out.find("ZFILE.TDB"));
}

TEST_F(Split, WithoutOptionsDeletedPartsAndSourcesStayOut) {
    auto files = run(crafted_image(), {"Y", "N", "N", "N"});
    std::map<std::string, std::string> expected = {
        {"PROG.TB3", "TLN" + word(20) + "\x83" + prog_body},
        {"KINDA.TBA", "TLN" + word(1) + "\x8A" + "a"},
        {"KINDF.TBF", "TLN" + word(1) + "\x8F" + "f"},
        {"KIND2.TB2", "TLN" + word(1) + "\x82" + "2"},
        {"NOSRC.TB3", "TLN" + word(5) + "\x83" + procedure_body("\x09", "")},
        {"AFILE.TDB", "a0\r\na1\r\na2\r\nb\r\n"},
        {"ZFILE.TDB", "z1\r\n"},
        {"SECOND.TDB", "s1\r\n"},
        {"ALLDEL.TDB", ""},
    };
    EXPECT_EQ(files, expected);
    EXPECT_EQ(tool->output().find("Deleted records will be indicated"), std::string::npos);
}

// With every option on, a deleted block whose long record has type 0x00 keeps its body to
// itself (the record inside it is no line of the data file), and records and source lines
// longer than one text-mode line come out whole; the run ends normally.
TEST_F(Split, DeletedBlockBodiesStayOutAndLongLinesComeOutWhole) {
    const Bytes inside = rec(0x90, "FAKE RECORD") + Bytes(2, '\0');
    const Bytes source = Bytes(312, 'A') + '\0' + Bytes(1000, 'B') + '\0' + "short line" + '\0';
    Bytes image = "PACKHEADER";
    image += header(0x81, "DATA", 0x90) + rec(0x90, "real record 1");
    image += header(0x04, "OLDBLK") + long_record(inside, 0x00);
    image += rec(0x90, Bytes(255, 'L')) + rec(0x10, Bytes(255, 'D')) + rec(0x10, Bytes(254, 'E'));
    image += header(0x83, "LONGSRC") + long_record(procedure_body("OBJ", source));
    image += rec(0x90, "real record 2") + Bytes{0, char(0xFF)};
    auto files = run(image, {"Y", "Y", "Y", "Y"});
    std::map<std::string, std::string> expected = {
        {"OLDBLK.TB4", "TLN" + word(unsigned(inside.size())) + "\x84" + inside},
        {"LONGSRC.TB3", "TLN" + word(unsigned(procedure_body("OBJ", source).size())) + "\x83" +
                            procedure_body("OBJ", source)},
        {"LONGSRC.TPL", Bytes(312, 'A') + "\r\n" + Bytes(1000, 'B') + "\r\nshort line\r\n"},
        {"DATA.TDB", "real record 1\r\n" + Bytes(255, 'L') + "\r\n(*)" + Bytes(255, 'D') +
                         "\r\n(*)" + Bytes(254, 'E') + "\r\nreal record 2\r\n"},
    };
    EXPECT_EQ(files, expected);
    EXPECT_EQ(tool->output().find("WRITE FILE TO DISK FAILED"), std::string::npos)
        << tool->output();
}

// A disk that fills up during the split ends the run with the name of the file that could
// not be written, after the slot's report, instead of a normal end; that file is removed.
TEST_F(Split, FullDiskDuringTheSplitEndsTheRunNamingAndRemovingTheTornFile) {
    const Bytes image = "PACKHEADER" + header(0x82, "FIRST") + long_record(Bytes(100, 'f')) +
                        header(0x82, "SECOND") + long_record("s") + Bytes{0, char(0xFF)};
    {
        std::ofstream f(temp.path / "crafted.tpk", std::ios::binary);
        f << tpk(image);
    }
    start_simulator({"--pack", (temp.path / "crafted.tpk").string()});
    // Room for the image file and part of the first object file.
    start_tool({"CRAFTED"}, "PAKDUMP_COM1",
               {{"PAKDUMP_DOS_DISK_FREE", std::to_string(tpk(image).size() + 50)}});
    EXPECT_EQ(backup({"Y", "N", "N", "N"}), 131) << tool->output();
    const std::string& out = tool->output();
    EXPECT_NE(out.find("WRITE FILE TO DISK FAILED\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Unable to write FIRST.TB2 file\r\n"
                       "The incomplete FIRST.TB2 is removed\r\n\nFatal error - Aborting"),
              std::string::npos)
        << out;
    EXPECT_EQ(run_file("CRAFTED.TPK"), tpk(image));
    EXPECT_FALSE(run_file("FIRST.TB2").has_value()) << "the torn file is removed";
    EXPECT_FALSE(run_file("SECOND.TB2").has_value()) << "the split stops at the failed file";
}

// Names that would hide a file or meet another: every file is written under a visible name of
// its own, the one the console shows.
TEST_F(Split, EmptyAndClashingNamesGiveFilesOfTheirOwnUnderTheNamesShown) {
    Bytes image = "PACKHEADER";
    image += header(0x86, "") + long_record("e");
    image += header(0x82, "CON") + long_record("1") + header(0x82, "con") + long_record("2");
    image += header(0x81, "SAME", 0x90) + header(0x81, "SAME", 0x91) + header(0x81, "", 0x92);
    image += rec(0x90, "a") + rec(0x91, "b") + rec(0x92, "c") + Bytes{0, char(0xFF)};
    auto files = run(image, {"Y", "N", "N", "N"});
    std::map<std::string, std::string> expected = {
        {"NONAME.TB6", "TLN" + word(1) + "\x86" + "e"},
        {"CON_.TB2", "TLN" + word(1) + "\x82" + "1"},
        {"CON_~1.TB2", "TLN" + word(1) + "\x82" + "2"},
        {"SAME.TDB", "a\r\n"},
        {"SAME~1.TDB", "b\r\n"},
        {"NONAME.TDB", "c\r\n"},
    };
    EXPECT_EQ(files, expected);
    const std::string& out = tool->output();
    for (const char* line : {"Creating file   NONAME.TB6\r\n", "Creating file     CON_.TB2\r\n",
                             "Creating file   con_~1.TB2\r\n", "Creating file     SAME.TDB\r\n",
                             "Creating file   SAME~1.TDB\r\n", "Creating file   NONAME.TDB\r\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

TEST_F(Split, RecordOfLengthAndTypeZeroIsABadDataStructure) {
    Bytes image = "PACKHEADER" + header(0x82, "GOOD") + long_record("g") + Bytes(2, '\0') +
                  Bytes{0, char(0xFF)};
    auto files = run(image, {"Y", "N", "N", "N"}, 131);
    EXPECT_NE(tool->output().find("Bad data structure\r\n\nFatal error - Aborting\r\n"),
              std::string::npos)
        << tool->output();
    EXPECT_EQ(files.count("GOOD.TB2"), 1u) << "files written before the stop stay";
}

TEST_F(Split, WalkThatRunsOffTheImageEnds) {
    // The long record claims far more body than the image holds: no type 0xFF is met.
    Bytes image = "PACKHEADER" + Bytes{2, char(0x80)} + word(1000) + "short";
    run(image, {"Y", "N", "N", "N"}, 131);
    EXPECT_NE(tool->output().find("Bad data structure"), std::string::npos) << tool->output();
}

}  // namespace
