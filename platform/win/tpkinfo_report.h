// The image inspector's report for programs (tpkinfo --json, see tpkinfo(1)): the names of its
// members and the exit status that says a report was written. tpkinfo writes them and the
// front end's contents view reads them; both take them from here, so a renamed member cannot
// leave one side behind.
//
// Plain constants only, nothing that links: the tool and the front end share no code. The
// header lives in the front end's lowest layer because that is the one folder both may
// include (the front end includes only frontend/ and platform/win/, the tools any folder).
#pragma once

namespace tpkinfo_report {

// Exit status: a whole image and a damaged one both come with a report on stdout.
inline constexpr int kExitWhole = 0;
inline constexpr int kExitDamaged = 1;
inline constexpr int kExitCannotRead = 2;  // also bad arguments; no report

// The report object's members, in the order tpkinfo writes them.
inline constexpr char kFileSize[] = "file_size";
inline constexpr char kMagic[] = "magic";
inline constexpr char kImageLength[] = "image_length";
inline constexpr char kCompleteSize[] = "complete_size";
inline constexpr char kPackHeader[] = "pack_header";
inline constexpr char kDeletedBlocksWalk[] = "deleted_blocks_walk";
inline constexpr char kBlocksByKind[] = "blocks_by_kind";
inline constexpr char kBlocks[] = "blocks";
inline constexpr char kDataFiles[] = "data_files";
inline constexpr char kUnsplitHeaders[] = "unsplit_headers";
inline constexpr char kLooseLongRecords[] = "loose_long_records";
inline constexpr char kRecords[] = "records";
inline constexpr char kEndOffset[] = "end_offset";
inline constexpr char kEndLength[] = "end_length";
inline constexpr char kWhole[] = "whole";
inline constexpr char kDamage[] = "damage";

// An entry of blocks_by_kind.
namespace kind {
inline constexpr char kKind[] = "kind";
inline constexpr char kDigit[] = "digit";
inline constexpr char kProcedure[] = "procedure";
inline constexpr char kLive[] = "live";
inline constexpr char kDeleted[] = "deleted";
}  // namespace kind

// An entry of blocks.
namespace block {
inline constexpr char kOffset[] = "offset";
inline constexpr char kName[] = "name";
inline constexpr char kType[] = "type";
inline constexpr char kKind[] = "kind";
inline constexpr char kDeleted[] = "deleted";
inline constexpr char kSize[] = "size";
inline constexpr char kObjectLength[] = "object_length";
inline constexpr char kSourceLength[] = "source_length";
}  // namespace block

// An entry of data_files and of unsplit_headers.
namespace data_file {
inline constexpr char kRecordType[] = "record_type";
inline constexpr char kName[] = "name";
inline constexpr char kHeaderOffset[] = "header_offset";
inline constexpr char kDeletedHeader[] = "deleted_header";
inline constexpr char kSplit[] = "split";
inline constexpr char kLive[] = "live";
inline constexpr char kDeleted[] = "deleted";
}  // namespace data_file

// An entry of loose_long_records.
namespace loose_long_record {
inline constexpr char kOffset[] = "offset";
inline constexpr char kCount[] = "count";
}  // namespace loose_long_record

// An entry of damage.
namespace damage {
inline constexpr char kOffset[] = "offset";
inline constexpr char kWhat[] = "what";
}  // namespace damage

}  // namespace tpkinfo_report
