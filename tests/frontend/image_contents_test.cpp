// The contents view's reading of tpkinfo's JSON report and the panel text made from it: names
// whose bytes would not show, records without a header, counts of one and many, reports that
// are not whole.
#include <gtest/gtest.h>

#include "frontend/ImageContents.h"
#include "tests/frontend/gui_world.h"

namespace frontend_test {
namespace {

using frontend::ContentsText;
using frontend::ParseImageContents;

QByteArray Report(const QByteArray& kinds, const QByteArray& dataFiles, const QByteArray& damage) {
  return "{\"file_size\": 100, \"magic\": \"TPK\", \"image_length\": 92, \"blocks_by_kind\": [" +
         kinds + "], \"blocks\": [], \"data_files\": [" + dataFiles + "], \"damage\": [" + damage +
         "], \"whole\": true}";
}

TEST(ImageContents, ReportLinesForEachKindOfEntry) {
  const struct {
    const char* what;
    QByteArray json;
    QString line;  // one line the panel must show
  } cases[] = {
      {"one block", Report(R"({"kind": 2, "procedure": false, "live": 1, "deleted": 0})", "", ""),
       "  kind 2: 1 block"},
      {"procedure blocks, some deleted",
       Report(R"({"kind": 3, "procedure": true, "live": 2, "deleted": 3})", "", ""),
       "  kind 3 (procedure): 2 blocks, 3 deleted"},
      {"only deleted blocks",
       Report(R"({"kind": 15, "procedure": false, "live": 0, "deleted": 1})", "", ""),
       "  kind 15: 0 blocks, 1 deleted"},
      {"no blocks", Report("", "", ""), "No blocks"},
      {"no data files", Report("", "", ""), "No data files"},
      {"data file",
       Report("", R"({"record_type": 160, "name": "PEOPLE", "live": 1, "deleted": 0})", ""),
       "  PEOPLE (type 0xA0): 1 record, 0 deleted"},
      {"records without a header",
       Report("", R"({"record_type": 147, "name": null, "live": 4, "deleted": 2})", ""),
       "  (no header) (type 0x93): 4 records, 2 deleted"},
      {"name bytes that do not show",
       Report("", R"({"record_type": 144, "name": "A\u0001\u00E9\\ \"", "live": 0, "deleted": 0})",
              ""),
       "  A\\x01\\xE9\\x5C\\x20\" (type 0x90): 0 records, 0 deleted"},
      {"whole", Report("", "", ""), "The image is whole."},
      {"damage", Report("", "", R"({"offset": 300, "what": "the trailer is missing"})"),
       "Damaged at offset 300 (0x12C): the trailer is missing"},
      {"sizes", Report("", "", ""), "File size 100 bytes, image 92 bytes"},
      {"too short for a header",
       R"({"file_size": 2, "image_length": null, "blocks_by_kind": [], "data_files": [], "damage": []})",
       "File size 2 bytes"},
  };
  for (const auto& c : cases) {
    const frontend::ImageContents contents = ParseImageContents(c.json);
    ASSERT_TRUE(contents.read) << c.what;
    const QStringList lines = ContentsText(contents, QStringLiteral("A.tpk")).split('\n');
    EXPECT_EQ(lines.first(), QStringLiteral("A.tpk")) << c.what;
    EXPECT_TRUE(lines.contains(c.line)) << c.what << "\n" << qPrintable(lines.join('\n'));
  }
}

// A report as tpkinfo writes it, every member in place (tests/tools pins the same object key for
// key): the panel's text whole.
TEST(ImageContents, TheReportAsTpkinfoWritesItGivesThePanelWhole) {
  const QByteArray report = R"({
  "file_size": 80,
  "magic": "TPK",
  "image_length": 72,
  "complete_size": 80,
  "pack_header": "11 11 11 11 11 11 11 11 11 11",
  "deleted_blocks_walk": false,
  "blocks_by_kind": [
    {
      "kind": 3,
      "digit": "3",
      "procedure": true,
      "live": 1,
      "deleted": 0
    },
    {
      "kind": 4,
      "digit": "4",
      "procedure": false,
      "live": 0,
      "deleted": 1
    }
  ],
  "blocks": [
    {
      "offset": 16,
      "name": "PROG",
      "type": 131,
      "kind": 3,
      "deleted": false,
      "size": 8,
      "object_length": 1,
      "source_length": 3
    },
    {
      "offset": 39,
      "name": "OLD",
      "type": 4,
      "kind": 4,
      "deleted": true,
      "size": 1,
      "object_length": null,
      "source_length": null
    }
  ],
  "data_files": [
    {
      "record_type": 145,
      "name": "PEOPLE",
      "header_offset": 55,
      "deleted_header": false,
      "split": true,
      "live": 1,
      "deleted": 1
    }
  ],
  "unsplit_headers": [],
  "loose_long_records": [],
  "records": 7,
  "end_offset": 76,
  "end_length": 0,
  "whole": true,
  "damage": []
}
)";
  EXPECT_EQ(ContentsText(ParseImageContents(report), QStringLiteral("A.tpk")),
            QStringLiteral("A.tpk\n"
                           "File size 80 bytes, image 72 bytes\n"
                           "\n"
                           "Blocks by kind\n"
                           "  kind 3 (procedure): 1 block\n"
                           "  kind 4: 0 blocks, 1 deleted\n"
                           "Data files\n"
                           "  PEOPLE (type 0x91): 1 record, 1 deleted\n"
                           "\n"
                           "The image is whole."));
  EXPECT_EQ(frontend::ReadingText(QStringLiteral("A.tpk")),
            QStringLiteral("A.tpk\n\nReading the image..."));
}

TEST(ImageContents, WhatIsNoReportIsNotRead) {
  for (const char* json : {"", "[]", "{", "Usage: tpkinfo [-d] [--json] FILE.tpk",
                           R"({"file_size": 1, "blocks_by_kind": [], "data_files": []})",
                           R"({"blocks_by_kind": [], "data_files": [], "damage": []})"}) {
    const frontend::ImageContents contents = ParseImageContents(json);
    EXPECT_FALSE(contents.read) << json;
    EXPECT_EQ(ContentsText(contents, QStringLiteral("A.tpk")),
              QStringLiteral("A.tpk\n\nThe report of tpkinfo could not be read."))
        << json;
  }
}

}  // namespace
}  // namespace frontend_test
