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
