// Pack images for the simulator: .TPK files read and written, and the seeded generator with
// its model of what it put in (pack.h).
#include "peers/handheld/pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace handheld {

// Each call adds a fixed odd step to the state and returns a mixed copy of it; unsigned arithmetic
// wraps, so no state is out of range. A pack's content hangs on the number and order of these
// calls: one extra draw anywhere changes what every later draw returns.
std::uint64_t Random::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

// The header is written without a length or type byte, so the first record starts at image offset
// 10.
constexpr std::size_t kHeaderSize = 10;
// In the record types, bit 7 set means live and bit 7 clear means deleted, so masking with 0x7F
// turns a live type into its deleted form, as 0x81 into 0x01.
constexpr std::uint8_t kLongRecord = 0x80;
constexpr std::uint8_t kDataFileHeader = 0x81;
constexpr std::uint8_t kProcedureBlock = 0x83;
// Data files get types up to 0xFD, so neither 0xFE nor its deleted form 0x7E can match one.
constexpr std::uint8_t kOrphanType = 0xFE;  // a data record type that no data file can carry

const char* const kWords[] = {"ALPHA",  "BRAVO",  "CLARKE", "DELTA",   "EASTON", "FOXLEY",
                              "GRANT",  "HOLLY",  "IRVINE", "JONES",   "KELLER", "LOMAX",
                              "MORGAN", "NASH",   "OAKLEY", "PRICE",   "QUINN",  "ROWE",
                              "SUTTON", "TAYLOR", "UPTON",  "VAUGHAN", "WARD",   "YATES"};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

const char* const kReserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                 "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                 "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK"};

// Writes the image and the model side by side: each add_ method checks the room, draws its
// content, appends the records and notes in the model what a splitter should find. They return
// false when nothing was added, which build() uses to notice a full pack. Anything appended to the
// image without a model entry is content that expected_split will not expect in the output.
class Builder {
public:
    Builder(std::size_t bytes, std::uint64_t seed, const PackShape& shape)
        : size_(bytes), rng_(seed), shape_(shape) {}
    PackModel build();

private:
    // Bytes still free for records, with two held back so that an end marker of FF FF fits behind
    // the last one. An image of 10 bytes in a pack of 8192 leaves 8180. The comparison comes first
    // because the subtraction is unsigned and would wrap in a tiny or full pack.
    std::size_t room() const {
        return image().size() + 2 <= size_ ? size_ - image().size() - 2 : 0;
    }
    std::vector<std::uint8_t>& image() { return model_.image; }
    const std::vector<std::uint8_t>& image() const { return model_.image; }
    void record(std::uint8_t type, const std::vector<std::uint8_t>& payload);
    void long_record(const std::vector<std::uint8_t>& body, std::uint8_t type = kLongRecord);
    std::string fresh_name();
    std::vector<std::uint8_t> name_field(const std::string& name, std::uint8_t last);
    std::string source_line();
    std::vector<std::uint8_t> data_record(std::size_t limit);
    bool add_block(std::uint8_t type, bool with_body, int with_source = -1);
    bool add_data_file(bool deleted, bool with_records = true);
    bool add_records(PackDataFile& file, bool deleted_file);
    bool add_orphans();
    bool add_zero_type_deleted_block();
    bool add_long_lines();

    std::size_t size_;
    Random rng_;
    PackShape shape_;
    PackModel model_;
    // Shared by blocks and data files, so no two items of a pack have the same name and their
    // output files cannot overwrite each other.
    std::set<std::string> names_;
    std::vector<std::uint8_t> free_types_;
};

// Appends a length byte, the type and the payload, so a record costs its payload plus 2 bytes. The
// length counts the payload alone and has one byte: callers must keep the payload to 255 bytes and
// check room() beforehand.
void Builder::record(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    image().push_back(static_cast<std::uint8_t>(payload.size()));
    image().push_back(type);
    image().insert(image().end(), payload.begin(), payload.end());
}

// The record proper has a payload of just two bytes, the body size with the high byte first; the
// body follows outside the length byte's count. The whole takes 4 bytes plus the body, which may
// not exceed 65535 bytes.
void Builder::long_record(const std::vector<std::uint8_t>& body, std::uint8_t type) {
    record(type,
           {static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())});
    image().insert(image().end(), body.begin(), body.end());
}

// Draws names of 2 to 8 characters, a letter first, until one is neither a DOS device name nor
// already used. A rejected name is drawn again from its first letter, and insert() both tests and
// reserves the name.
std::string Builder::fresh_name() {
    static const char kFirst[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char kRest[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (;;) {
        std::string name(1, kFirst[rng_.below(26)]);
        const std::uint32_t length = rng_.between(2, 8);
        while (name.size() < length) name += kRest[rng_.below(36)];
        bool reserved = false;
        for (const char* r : kReserved) reserved = reserved || name == r;
        if (!reserved && names_.insert(name).second) return name;
    }
}

// Makes the 9-byte payload of a header record: the name padded with spaces to 8, then one byte
// more. With the length and type bytes that gives the 11 bytes the room checks count for a header.
// The last byte is a data file's record type, or a random value for a block.
std::vector<std::uint8_t> Builder::name_field(const std::string& name, std::uint8_t last) {
    std::vector<std::uint8_t> field(name.begin(), name.end());
    field.resize(8, ' ');
    field.push_back(last);
    return field;
}

std::string Builder::source_line() {
    static const char* const kForms[] = {"LOCAL A%,B$(20),C",
                                         "PRINT \"",
                                         "A%=A%+1",
                                         "IF B$=\"\" :RETURN :ENDIF",
                                         "DO",
                                         "UNTIL KEY",
                                         "CLS",
                                         "GLOBAL T%",
                                         "C=C*2.5",
                                         "ENDP",
                                         "REM ",
                                         ""};
    std::string line;
    const std::uint32_t indent = rng_.below(3);
    line.assign(indent * 2, ' ');
    const char* form = kForms[rng_.below(sizeof kForms / sizeof kForms[0])];
    line += form;
    // These two forms are unfinished and get a word and a number, for instance PRINT "DELTA 42" or
    // REM DELTA 42; only PRINT needs the closing quote.
    if (std::strcmp(form, "PRINT \"") == 0 || std::strcmp(form, "REM ") == 0) {
        line += kWords[rng_.below(kWordCount)];
        line += ' ';
        line += std::to_string(rng_.below(1000));
        if (form[0] == 'P') line += '"';
    }
    return line;
}

// Builds one to four fields separated by tabs, each a number (one time in three) or one or two
// words, then cuts the text to `limit`. The cut may fall inside a field. The result is never
// empty, so a limit of 0 would still give one byte; callers pass at least 1.
std::vector<std::uint8_t> Builder::data_record(std::size_t limit) {
    std::string text;
    const std::uint32_t fields = rng_.between(1, 4);
    for (std::uint32_t f = 0; f < fields; ++f) {
        if (f) text += '\t';
        if (rng_.below(3) == 0) {
            text += std::to_string(rng_.below(100000));
        } else {
            text += kWords[rng_.below(kWordCount)];
            if (rng_.below(2)) {
                text += ' ';
                text += kWords[rng_.below(kWordCount)];
            }
        }
    }
    if (text.size() > limit) text.resize(limit);
    if (text.empty()) text = "X";
    return {text.begin(), text.end()};
}

// `with_source`: 1 with source lines, 0 without, -1 by chance.
bool Builder::add_block(std::uint8_t type, bool with_body, int with_source) {
    // Header (11 bytes) and long record (4 bytes) before the body.
    if (room() < 11 + (with_body ? 4u : 0u)) return false;
    // The 15 bytes are the two headers checked above, so the subtraction cannot wrap; the cap is
    // the most a 16-bit body size can express. With 600 bytes of room the body may take 585.
    const std::size_t body_room = with_body ? std::min<std::size_t>(room() - 15, 65535) : 0;
    PackBlock block;
    block.type = type;
    block.name = fresh_name();
    block.has_body = with_body;
    if (with_body) {
        // Bit 7 is ignored, so a deleted procedure (0x03) gets the same body layout as a live one
        // (0x83).
        if ((type & 0x7F) == (kProcedureBlock & 0x7F)) {
            // The body needs 4 bytes for its two length fields even when both parts are empty.
            if (body_room < 4) return false;
            // The object code may take at most half of what the length fields leave, so that
            // source lines still find space: a body room of 104 allows 50 bytes.
            std::size_t lo = std::min<std::size_t>(rng_.between(0, 1200), (body_room - 4) / 2);
            std::vector<std::uint8_t> source;
            // A chance draw happens only for -1 and gives source four times in five; with 0 or 1
            // the generator is not touched here.
            if (with_source == 1 || (with_source < 0 && rng_.below(5) != 0)) {
                const std::uint32_t lines = rng_.between(1, 40);
                for (std::uint32_t i = 0; i < lines; ++i) {
                    std::string line = i == 0 ? block.name + ":" : source_line();
                    // Counts the two length fields, the object code, the lines so far, and this
                    // line with its zero terminator. The first line that does not fit ends the
                    // source, so only whole lines are in the body and the model.
                    if (4 + lo + source.size() + line.size() + 1 > body_room) break;
                    block.source.push_back(line);
                    source.insert(source.end(), line.begin(), line.end());
                    source.push_back(0);
                }
            }
            lo = std::min(lo, body_room - 4 - source.size());
            // A procedure body is the object code length, the object code, the source length, then
            // the source, both lengths with the high byte first. Without source the second length
            // is 0 but still present.
            block.body.push_back(static_cast<std::uint8_t>(lo >> 8));
            block.body.push_back(static_cast<std::uint8_t>(lo));
            for (std::size_t i = 0; i < lo; ++i)
                block.body.push_back(static_cast<std::uint8_t>(rng_.next()));
            block.body.push_back(static_cast<std::uint8_t>(source.size() >> 8));
            block.body.push_back(static_cast<std::uint8_t>(source.size()));
            block.body.insert(block.body.end(), source.begin(), source.end());
        } else {
            // The size may be 0; the long record is then written all the same, with an empty body.
            const std::size_t n = std::min<std::size_t>(rng_.between(0, 3000), body_room);
            for (std::size_t i = 0; i < n; ++i)
                block.body.push_back(static_cast<std::uint8_t>(rng_.next()));
        }
    }
    record(type, name_field(block.name, static_cast<std::uint8_t>(rng_.next())));
    // The long record must come directly behind its header, since nothing in it names the block it
    // belongs to.
    if (with_body) long_record(block.body);
    model_.blocks.push_back(std::move(block));
    return true;
}

// Appends up to eight records to the end of the image and to `file`, which may have been started
// much earlier: records find their file by type, not by position. Returns false if not even one
// fitted.
bool Builder::add_records(PackDataFile& file, bool deleted_file) {
    const std::uint32_t count = rng_.between(1, 8);
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Two bytes of length and type and at least one byte of text.
        if (room() < 3) break;
        PackDataFile::Record r;
        // In a deleted file every record is deleted and no draw is made; in a live one it is one
        // in four.
        r.deleted = deleted_file || rng_.below(4) == 0;
        r.bytes = data_record(std::min<std::size_t>(room() - 2, 120));
        record(r.deleted ? static_cast<std::uint8_t>(file.record_type & 0x7F) : file.record_type,
               r.bytes);
        file.records.push_back(std::move(r));
        any = true;
    }
    return any;
}

bool Builder::add_data_file(bool deleted, bool with_records) {
    // Types are never handed back, so a pack can hold at most the 110 data files that 0x90 to 0xFD
    // allow.
    if (free_types_.empty() || room() < 11) return false;
    PackDataFile file;
    file.name = fresh_name();
    file.record_type = free_types_.back();
    free_types_.pop_back();
    file.deleted = deleted;
    // The last byte of the name field carries the live record type even when the file is deleted;
    // it is what ties the records to this header.
    record(deleted ? static_cast<std::uint8_t>(kDataFileHeader & 0x7F) : kDataFileHeader,
           name_field(file.name, file.record_type));
    // A deleted data file takes its records with it.
    if (with_records) add_records(file, deleted);
    model_.files.push_back(std::move(file));
    return true;
}

// Writes records that belong to no data file, live or deleted. They are left out of the model on
// purpose: the expected output must show no trace of them.
bool Builder::add_orphans() {
    if (room() < 3) return false;
    const std::uint32_t count = rng_.between(1, 3);
    for (std::uint32_t i = 0; i < count && room() >= 3; ++i)
        record(rng_.below(2) ? kOrphanType : static_cast<std::uint8_t>(kOrphanType & 0x7F),
               data_record(std::min<std::size_t>(room() - 2, 60)));
    return true;
}

// A deleted block whose long record has type 0x00, its body a run of records: records of
// the live data files that have records (live or deleted type), else of no data file.
bool Builder::add_zero_type_deleted_block() {
    if (room() < 15 + 64) return false;
    // These pointers, and the copies in `inside`, point into model_.files, so no data file may be
    // added before the records are handed over at the end.
    std::vector<PackDataFile*> targets;
    for (auto& f : model_.files)
        if (!f.deleted && !f.records.empty()) targets.push_back(&f);
    PackBlock block;
    block.type = static_cast<std::uint8_t>(rng_.between(0x02, 0x0F));
    block.name = fresh_name();
    block.long_type = 0x00;
    std::vector<std::pair<PackDataFile*, PackDataFile::Record>> inside;
    const std::uint32_t count = rng_.between(1, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Nothing reaches the image during this loop, so room() stays the same and the growing
        // body is subtracted here instead.
        const std::size_t left = room() - 15 - block.body.size();
        // Two bytes of length and type, the five of the FAKE prefix and one of text are the least
        // a record needs. With 64 left, the text may take 57 and the record then fills the space
        // exactly.
        if (left < 8) break;
        PackDataFile* target =
            targets.empty() ? nullptr
                            : targets[rng_.below(static_cast<std::uint32_t>(targets.size()))];
        PackDataFile::Record r;
        r.deleted = rng_.below(3) == 0;
        r.in_deleted_body = true;
        r.bytes = {'F', 'A', 'K', 'E', ' '};
        const std::vector<std::uint8_t> text = data_record(std::min<std::size_t>(left - 7, 60));
        r.bytes.insert(r.bytes.end(), text.begin(), text.end());
        const std::uint8_t live = target != nullptr ? target->record_type : kOrphanType;
        block.body.push_back(static_cast<std::uint8_t>(r.bytes.size()));
        block.body.push_back(r.deleted ? static_cast<std::uint8_t>(live & 0x7F) : live);
        block.body.insert(block.body.end(), r.bytes.begin(), r.bytes.end());
        // Records of the orphan type have no file to be noted in; they exist only as bytes of the
        // body.
        if (target != nullptr) inside.emplace_back(target, std::move(r));
    }
    if (block.body.empty()) return false;
    record(block.type, name_field(block.name, static_cast<std::uint8_t>(rng_.next())));
    // A walk that reads this as an ordinary record steps over the two size bytes and lands on the
    // first length byte of the body. The body must therefore consist of complete records, ending
    // where the next real record begins.
    long_record(block.body, block.long_type);
    for (auto& [file, r] : inside) file->records.push_back(std::move(r));
    model_.blocks.push_back(std::move(block));
    return true;
}

// Lines that outgrow the text buffers: a procedure block with long source lines between
// short ones, and a data file with records of 253 to 255 bytes, live and deleted.
bool Builder::add_long_lines() {
    // The lengths lie on both sides of 256 and 512 and include an empty line; reordering them
    // changes the generated image.
    static const std::size_t kSourceLines[] = {300, 5, 1000, 257, 512, 513, 0, 12};
    static const std::pair<std::size_t, bool> kRecords[] = {{255, false}, {254, true},  {255, true},
                                                            {253, true},  {254, false}, {3, false}};
    std::size_t source_size = 0, records_size = 0;
    for (std::size_t n : kSourceLines) source_size += n + 1;
    for (const auto& r : kRecords) records_size += r.first + 2;
    // All or nothing: with the tables as they are this needs 3923 bytes of room (2607 of source
    // with terminators, 1286 of records, 30 of headers and length fields). The test comes before
    // any draw, so a refusal leaves the random sequence as it was.
    if (free_types_.empty() || room() < 15 + 4 + source_size + 11 + records_size) return false;

    PackBlock block;
    block.type = kProcedureBlock;
    block.name = fresh_name();
    std::vector<std::uint8_t> source;
    for (std::size_t n : kSourceLines) {
        std::string line;
        while (line.size() < n) line += kWords[rng_.below(kWordCount)], line += ' ';
        // The words overshoot the wanted length, and the cut makes it exact.
        line.resize(n);
        block.source.push_back(line);
        source.insert(source.end(), line.begin(), line.end());
        source.push_back(0);
    }
    // The object code length is 0, so the source length follows at once: 2607 bytes are written as
    // 0A 2F.
    block.body = {0, 0, static_cast<std::uint8_t>(source.size() >> 8),
                  static_cast<std::uint8_t>(source.size())};
    block.body.insert(block.body.end(), source.begin(), source.end());
    record(block.type, name_field(block.name, static_cast<std::uint8_t>(rng_.next())));
    long_record(block.body);
    model_.blocks.push_back(std::move(block));

    PackDataFile file;
    file.name = fresh_name();
    file.record_type = free_types_.back();
    free_types_.pop_back();
    record(kDataFileHeader, name_field(file.name, file.record_type));
    for (const auto& [n, deleted] : kRecords) {
        PackDataFile::Record r;
        r.deleted = deleted;
        // A length byte can say at most 255, so the longest records here fill it completely.
        while (r.bytes.size() < n)
            r.bytes.push_back(static_cast<std::uint8_t>('A' + rng_.below(26)));
        record(deleted ? static_cast<std::uint8_t>(file.record_type & 0x7F) : file.record_type,
               r.bytes);
        file.records.push_back(std::move(r));
    }
    model_.files.push_back(std::move(file));
    return true;
}

// Runs the whole generation in a fixed order: header, shuffled types, the opening layouts, the
// requested extras, then random additions until the pack is full. The model is moved out at the
// end, so a Builder serves for one call.
PackModel Builder::build() {
    // Pack header: format, size in 8 KB units, a pack number, two bytes of flags.
    const std::uint64_t id = rng_.next();
    // The size byte of a 32768-byte pack is 4; it is 0 below 8192 bytes and stays at 255 for the
    // largest ones. The pack number uses the upper six bytes of `id`.
    const std::uint8_t header[kHeaderSize] = {
        0x5A,
        static_cast<std::uint8_t>(std::min<std::size_t>(size_ / 8192, 255)),
        static_cast<std::uint8_t>(id >> 56),
        static_cast<std::uint8_t>(id >> 48),
        static_cast<std::uint8_t>(id >> 40),
        static_cast<std::uint8_t>(id >> 32),
        static_cast<std::uint8_t>(id >> 24),
        static_cast<std::uint8_t>(id >> 16),
        0x00,
        0x01};
    // A pack smaller than the header gets only the part that fits.
    image().assign(header, header + std::min(size_, kHeaderSize));
    // Record types for data files, handed out in random order so that pack order and type
    // order differ.
    for (unsigned t = 0x90; t <= 0xFD; ++t) free_types_.push_back(static_cast<std::uint8_t>(t));
    // A shuffle from the top down: each position swaps with a random one at or below it.
    // add_data_file takes types from the end of the list.
    for (std::size_t i = free_types_.size(); i > 1; --i)
        std::swap(free_types_[i - 1], free_types_[rng_.below(static_cast<std::uint32_t>(i))]);

    // 0x83 is missing because procedure blocks need their own body layout and are chosen
    // separately.
    static const std::uint8_t kKinds[] = {0x82, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
                                          0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F};
    // Every pack with room for them opens with one of each rarer layout; then chance decides.
    const std::function<bool()> opening[] = {
        [&] { return add_block(kProcedureBlock, true, 1); },
        [&] { return add_data_file(false, false); },
        [&] { return add_block(kKinds[rng_.below(sizeof kKinds)], false); },
        [&] { return add_block(static_cast<std::uint8_t>(rng_.between(0x02, 0x0F)), true); },
        [&] { return add_data_file(true); },
        [&] { return add_block(kProcedureBlock, true, 0); },
        [&] { return add_data_file(false); },
    };
    // The room is checked again before each step because the earlier ones use it up, and a step
    // that fails is passed over.
    for (const auto& add : opening)
        if (size_ >= kHeaderSize + 2 && room() >= 600) add();
    // Both extras come after the opening, so the zero-type block can find live data files to
    // imitate. With the flags off neither makes a draw, which keeps the plain pack unchanged.
    if (shape_.long_lines) add_long_lines();
    if (shape_.zero_type_deleted_blocks) add_zero_type_deleted_block();
    unsigned failures = 0;
    // Near the end many picks no longer fit, though a smaller one might; eight failures in a row
    // end the attempt, and the rest stays erased.
    while (size_ >= kHeaderSize + 2 && room() >= 3 && failures < 8) {
        bool added = false;
        const std::uint32_t pick = rng_.below(100);
        // The limits are cumulative percentages: 25 procedures, 18 other live blocks, 9 deleted
        // blocks, 12 live and 4 deleted data files, 25 more records for an existing file, 7
        // orphans.
        if (pick < 25) {
            added = add_block(kProcedureBlock, true);
        } else if (pick < 43) {
            added = add_block(kKinds[rng_.below(sizeof kKinds)], true);
        } else if (pick < 52) {
            // The flag must be tested before the draw: a draw made with the flag off would shift
            // the sequence and change every plain pack.
            if (shape_.zero_type_deleted_blocks && rng_.below(2) == 0)
                added = add_zero_type_deleted_block();
            else added = add_block(static_cast<std::uint8_t>(rng_.between(0x02, 0x0F)), true);
        } else if (pick < 64) {
            added = add_data_file(false);
        } else if (pick < 68) {
            added = add_data_file(true);
        } else if (pick < 93) {
            // Collected anew each time, as adding a file may move the vector's elements. Files
            // without records are passed over, so a file meant to have none keeps none.
            std::vector<PackDataFile*> live;
            for (auto& f : model_.files)
                if (!f.deleted && !f.records.empty()) live.push_back(&f);
            if (!live.empty())
                added =
                    add_records(*live[rng_.below(static_cast<std::uint32_t>(live.size()))], false);
        } else {
            added = add_orphans();
        }
        failures = added ? 0 : failures + 1;
    }
    // Taken before the fill, while the image size is still the offset just behind the last record.
    model_.records_end = image().size();
    // The end record, then erased space.
    image().resize(size_, 0xFF);
    return std::move(model_);
}

// Valid for 0 to 15; the letters are upper case to match the DOS names.
char hex_digit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10)); }

void append(std::vector<std::uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

PackModel generate_pack(std::size_t bytes, std::uint64_t seed) {
    return generate_pack(bytes, seed, PackShape{});
}

PackModel generate_pack(std::size_t bytes, std::uint64_t seed, const PackShape& shape) {
    return Builder(bytes, seed, shape).build();
}

// Works from the model alone and never reads the image, so it can check a splitter independently
// of any parsing.
std::map<std::string, std::vector<std::uint8_t>> expected_split(const PackModel& model,
                                                                SplitAnswers answers) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const PackBlock& b : model.blocks) {
        if (!b.has_body) continue;
        if ((b.type & 0x80) == 0 && !answers.deleted_blocks) continue;
        // A deleted block is written under its live type: 0x04 becomes 0x84 and gives the
        // extension .TB4, while 0x8A gives .TBA.
        const std::uint8_t kind = static_cast<std::uint8_t>(b.type | 0x80);
        std::vector<std::uint8_t> object = {'T',
                                            'L',
                                            'N',
                                            static_cast<std::uint8_t>(b.body.size() >> 8),
                                            static_cast<std::uint8_t>(b.body.size()),
                                            kind};
        object.insert(object.end(), b.body.begin(), b.body.end());
        files[b.name + ".TB" + hex_digit(kind & 0x0F)] = std::move(object);
        // The comparison is with the live type, so a deleted procedure yields its object file but
        // no source file.
        if (answers.sources && b.type == kProcedureBlock && !b.source.empty()) {
            std::vector<std::uint8_t> text;
            for (const std::string& line : b.source) append(text, line + "\r\n");
            files[b.name + ".TPL"] = std::move(text);
        }
    }
    for (const PackDataFile& f : model.files) {
        // A file is written when the walk meets any record of its type, live or deleted; a
        // deleted data file only when deleted blocks are asked for. With deleted blocks asked,
        // the records inside deleted blocks' bodies are body bytes, not records.
        const auto met = [&](const PackDataFile::Record& r) {
            return !(r.in_deleted_body && answers.deleted_blocks);
        };
        // none_of is true for an empty list, so a data file without records gives no output
        // either.
        if (std::none_of(f.records.begin(), f.records.end(), met) ||
            (f.deleted && !answers.deleted_blocks))
            continue;
        std::vector<std::uint8_t> text;
        for (const auto& r : f.records) {
            if (!met(r)) continue;
            // Skipping happens after the decision to write: a live file with only deleted records
            // still appears, with empty content, when those are not asked for.
            if (r.deleted && !answers.deleted_records) continue;
            if (r.deleted) append(text, "(*)");
            text.insert(text.end(), r.bytes.begin(), r.bytes.end());
            append(text, "\r\n");
        }
        files[f.name + ".TDB"] = std::move(text);
    }
    return files;
}

// The length has 24 bits, high byte first, so the image must be below 16777216 bytes; 8192 is
// stored as 00 20 00.
std::vector<std::uint8_t> tpk_file(const std::vector<std::uint8_t>& image) {
    const std::size_t n = image.size();
    std::vector<std::uint8_t> out = {'T',
                                     'P',
                                     'K',
                                     static_cast<std::uint8_t>(n >> 16),
                                     static_cast<std::uint8_t>(n >> 8),
                                     static_cast<std::uint8_t>(n)};
    out.insert(out.end(), image.begin(), image.end());
    out.push_back(0xFF);
    out.push_back(0xFF);
    return out;
}

// Checks the magic, the length and the trailer before touching `image`, so a refused file leaves
// the caller's image as it was.
bool read_tpk(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& image,
              std::string& error) {
    // The six header bytes and two trailer bytes make 8 the least size, and testing it first keeps
    // the subscripts below in range.
    if (file.size() < 8 || file[0] != 'T' || file[1] != 'P' || file[2] != 'K') {
        error = "not a pack image file (no TPK magic)";
        return false;
    }
    const std::size_t n = std::size_t(file[3]) << 16 | std::size_t(file[4]) << 8 | file[5];
    if (n == 0) {
        error = "the image length is 0";
        return false;
    }
    // A longer file is accepted and whatever follows the trailer is ignored. This test must
    // precede the trailer check, which reads at offsets 6 + n and 7 + n.
    if (file.size() < n + 8) {
        error = "the file is shorter than its image length " + std::to_string(n) + " and trailer";
        return false;
    }
    if (file[6 + n] != 0xFF || file[7 + n] != 0xFF) {
        error = "the image is not followed by the trailer FF FF";
        return false;
    }
    image.assign(file.begin() + 6, file.begin() + 6 + static_cast<std::ptrdiff_t>(n));
    return true;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Stream buffer iterators take the bytes as they are; formatted extraction would skip those
    // that count as white space.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a full disk may show only now; the stream is
    // therefore tested after the close. A failed write can leave a partial file behind.
    out.close();
    if (!out) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace handheld
