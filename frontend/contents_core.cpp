// The contents view's shared part (see the header). The report is read by a small JSON reader
// of its own that keeps only the members the panel shows and checks the rest for form alone:
// a report of a large image has many blocks, and nothing of them is shown.
#include "frontend/contents_core.h"

#include <limits>
#include <utility>

#include "platform/win/tpkinfo_report.h"

namespace frontend::contents {

namespace {

namespace field = tpkinfo_report;

// A report nests three deep; far more than that is no report, and stops the reader's descent
// before the stack could run out.
constexpr int kMaxDepth = 64;

// A value the reader keeps: objects and arrays are only checked and noted as such.
struct Scalar {
  // Integer fills `integer`, Bool fills `boolean` and String fills `text`. OtherNumber and
  // Compound carry no value, so a member that needs one is refused by its type test.
  enum class Type { Null, Bool, Integer, OtherNumber, String, Compound };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::u16string text;  // as UTF-16 units, as the report's \u escapes give them
};

// Holds one position that moves forward through the text and is not set back after a failed read,
// so a false from a reading method has to end the whole parse. The text is a view and must outlive
// the reader.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // True when only blanks are left.
  bool AtEnd() {
    SkipBlanks();
    return at_ == text_.size();
  }

  // The next value's first character, blanks skipped; 0 at the end.
  char Peek() {
    SkipBlanks();
    return at_ < text_.size() ? text_[at_] : '\0';
  }

  // Any value, kept when it is not an object or an array.
  bool ReadScalar(Scalar& out, int depth) {
    // The first character decides the type, and `type` is set before the value is checked, so
    // `out` means something only when this gives true. Pass in a fresh Scalar, since ReadString
    // appends to `text`.
    switch (Peek()) {
      case '{':
      case '[': out.type = Scalar::Type::Compound; return SkipValue(depth);
      case '"': out.type = Scalar::Type::String; return ReadString(out.text);
      // Word does not look at what follows: in "truex" it takes "true", and the enclosing object
      // or array then fails on the 'x', where it needs a comma or its closing bracket.
      case 't': out = {Scalar::Type::Bool, true}; return Word("true");
      case 'f': out = {Scalar::Type::Bool, false}; return Word("false");
      case 'n': out = {}; return Word("null");
      default: return ReadNumber(out);
    }
  }

  // Works hand in hand with ReadScalar: compounds are walked here and plain values go there, so
  // neither calls the other twice for the same character. Skipped strings and numbers still pass
  // the full form checks.
  bool SkipValue(int depth) {
    switch (Peek()) {
      case '{':
        return ReadObject(depth, [&](const std::string&, int inner) { return SkipValue(inner); });
      case '[': return ReadArray(depth, [&](int inner) { return SkipValue(inner); });
      default: {
        Scalar ignored;
        return ReadScalar(ignored, depth);
      }
    }
  }

  // An object; `member(key, depth)` reads each member's value (or refuses the object by
  // giving false). Keys are UTF-8.
  template <typename Member>
  bool ReadObject(int depth, Member&& member) {
    // Parse starts at depth 0 and each level adds one, so depths 0 to 63 are read and a value
    // opening at 64 is refused. This bounds the recursion through SkipValue as well.
    if (depth >= kMaxDepth || !Eat('{')) return false;
    if (Eat('}')) return true;
    do {
      std::u16string key;
      // A key is required after each comma, so {"a":1,} is refused. The empty object is let
      // through above, as this loop needs at least one member.
      if (Peek() != '"' || !ReadString(key) || !Eat(':')) return false;
      // The callback must consume exactly the value, or the test for a comma or '}' fails next. A
      // repeated key calls it again.
      if (!member(Utf8(key), depth + 1)) return false;
    } while (Eat(','));
    return Eat('}');
  }

  // An array; `item(depth)` reads each item.
  template <typename Item>
  bool ReadArray(int depth, Item&& item) {
    if (depth >= kMaxDepth || !Eat('[')) return false;
    if (Eat(']')) return true;
    do {
      // For a trailing comma, as in [1,], the item callback meets the ']' and has to refuse it.
      // ReadNumber does so for skipped values, and ReadEntries by its test for '{'.
      if (!item(depth + 1)) return false;
    } while (Eat(','));
    return Eat(']');
  }

  // UTF-16 units as UTF-8; a lone surrogate becomes U+FFFD.
  static std::string Utf8(const std::u16string& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t c = units[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] < 0xE000) {
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which goes out
        // below as F0 9F 98 80.
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // On a mismatch only blanks have been passed, so a caller can go on to test for another
  // character, as the loops do with ',' and then the closing bracket.
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++at_;
    return true;
  }

  bool Word(std::string_view word) {
    SkipBlanks();
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Plain char may be signed. Without the cast a byte from 0x80 up could turn negative and be
  // taken for a control character in ReadString.
  unsigned char Byte(std::size_t at) const { return static_cast<unsigned char>(text_[at]); }

  bool IsDigit(std::size_t at) const {
    return at < text_.size() && text_[at] >= '0' && text_[at] <= '9';
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; kept as an integer when it is a whole
  // number without fraction or exponent that fits 64 bits.
  bool ReadNumber(Scalar& out) {
    SkipBlanks();
    const bool negative = at_ < text_.size() && text_[at_] == '-';
    if (negative) ++at_;
    if (!IsDigit(at_)) return false;
    std::uint64_t magnitude = 0;
    bool fits = true;
    // A leading zero ends the whole part. In "012" the 1 stays unread and makes the enclosing
    // object or array fail.
    if (text_[at_] == '0') {
      ++at_;
    } else {
      for (; IsDigit(at_); ++at_) {
        const unsigned digit = static_cast<unsigned>(text_[at_] - '0');
        // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read so far,
        // a next digit 5 still fits and a 6 does not. After an overflow the remaining digits are
        // still consumed, because the number's form is valid.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
        if (fits) magnitude = magnitude * 10 + digit;
      }
    }
    bool whole = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      whole = false;
      if (!IsDigit(++at_)) return false;
      while (IsDigit(at_)) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      // An exponent or fraction rules out Integer even when the value is whole: 1e3 and 2.0 become
      // OtherNumber, which TakeInteger refuses.
      whole = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!IsDigit(at_)) return false;
      while (IsDigit(at_)) ++at_;
    }
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
    // A minus allows one more: -9223372036854775808 is an Integer, while the same digits without
    // the sign are OtherNumber. That is still a success here, so a huge number in a member the
    // panel ignores does not spoil the report.
    if (!whole || !fits || magnitude > kMaxPositive + (negative ? 1 : 0)) {
      out.type = Scalar::Type::OtherNumber;
      return true;
    }
    out.type = Scalar::Type::Integer;
    // Negated as unsigned: the most negative number has no positive counterpart.
    out.integer =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }

  int HexDigit(std::size_t at) const {
    if (at >= text_.size()) return -1;
    const char c = text_[at];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A string's characters as UTF-16 units. Escapes give their unit as it stands (a surrogate
  // pair comes as its two \u escapes); the text between them must be UTF-8 without control
  // characters.
  bool ReadString(std::u16string& out) {
    // Appends to `out` without clearing it, so callers pass an empty string. On failure `out` may
    // hold part of the text.
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    for (;;) {
      if (at_ >= text_.size()) return false;
      const unsigned char c = Byte(at_++);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (at_ >= text_.size()) return false;
        switch (text_[at_++]) {
          case '"': out += u'"'; break;
          case '\\': out += u'\\'; break;
          case '/': out += u'/'; break;
          case 'b': out += u'\b'; break;
          case 'f': out += u'\f'; break;
          case 'n': out += u'\n'; break;
          case 'r': out += u'\r'; break;
          case 't': out += u'\t'; break;
          case 'u': {
            unsigned unit = 0;
            for (int i = 0; i < 4; ++i) {
              const int digit = HexDigit(at_++);
              if (digit < 0) return false;
              unit = unit * 16 + static_cast<unsigned>(digit);
            }
            // Half of a surrogate pair is stored unchecked. Utf8 joins the halves later, and
            // ShownName looks at each unit alone.
            out += static_cast<char16_t>(unit);
            break;
          }
          default: return false;
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char16_t>(c);
        continue;
      }
      // A UTF-8 sequence: no overlong form, no surrogate, nothing past U+10FFFF.
      int more = 0;
      char32_t code = 0;
      char32_t least = 0;
      // C0 and C1 are left out because they could only begin overlong forms of characters below
      // 0x80. `least` is the smallest code that needs the chosen length.
      if (c >= 0xC2 && c <= 0xDF) {
        more = 1, code = c & 0x1F, least = 0x80;
      } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2, code = c & 0x0F, least = 0x800;
      } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3, code = c & 0x07, least = 0x10000;
      } else {
        return false;
      }
      for (int i = 0; i < more; ++i) {
        if (at_ >= text_.size() || (Byte(at_) & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: C3 A9 starts with 0x03 and gives (0x03 << 6) |
        // 0x29 = 0xE9.
        code = (code << 6) | (Byte(at_++) & 0x3F);
      }
      // Catches what the lead byte alone cannot show: E0 80 80 decodes to 0, below its `least` of
      // 0x800.
      if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
      if (code >= 0x10000) {
        // The reverse of the joining in Utf8: 0x1F600 less 0x10000 is 0xF600, which splits into
        // D83D and DE00.
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (code >> 10));
        out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
      } else {
        out += static_cast<char16_t>(code);
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

constexpr char kUnreadable[] = "The report of tpkinfo could not be read.";

// Upper-case hexadecimal digits, a '-' before those of a negative number.
std::string Hex(std::int64_t n, std::size_t width = 1) {
  const bool negative = n < 0;
  // Negating as unsigned gives the right magnitude even for the most negative value, where
  // negating the signed number would overflow.
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits;
  // Runs at least once, so zero gives "0". Digits come lowest first and are put in front: 26 gives
  // 'A', then "1A".
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[magnitude % 16]);
    magnitude /= 16;
  } while (magnitude != 0);
  if (negative) digits.insert(digits.begin(), '-');
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Escaping the backslash itself keeps a real one apart from the start of an escape. The space lies
// outside the range too, so "A B" is shown as A\x20B.
std::string ShownName(const std::u16string& units) {
  std::string shown;
  for (const char16_t u : units) {
    if (u >= 0x21 && u < 0x7F && u != '\\')
      shown += static_cast<char>(u);
    else
      shown += "\\x" + Hex(u & 0xFF, 2);
  }
  return shown;
}

std::string Count(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// The members of one object that the panel takes, each once it has been read with its type.
// `take(key, value)` gives false for a key it knows whose value is not of its type; the keys
// it does not know are only checked.
template <typename Take>
bool ReadMembers(JsonReader& reader, int depth, Take&& take) {
  // Each member gets a fresh Scalar, so nothing carries over from the one before. `take` sees a
  // value only after its form has been accepted.
  return reader.ReadObject(depth, [&](const std::string& key, int inner) {
    Scalar value;
    return reader.ReadScalar(value, inner) && take(key, value);
  });
}

// `seen` is set only on success. The callers use it to tell a member that was read from one that
// is absent and still has its default.
bool TakeInteger(const Scalar& value, std::int64_t& out, bool& seen) {
  if (value.type != Scalar::Type::Integer) return false;
  out = value.integer;
  seen = true;
  return true;
}

// The range is tested before the cast: 3000000000 is a valid Integer but does not fit int, so the
// entry is refused rather than narrowed.
bool TakeInt(const Scalar& value, int& out, bool& seen) {
  if (value.type != Scalar::Type::Integer || value.integer < std::numeric_limits<int>::min() ||
      value.integer > std::numeric_limits<int>::max())
    return false;
  out = static_cast<int>(value.integer);
  seen = true;
  return true;
}

// Each of the four members has its own flag, and all must be set for the entry to count. Order
// does not matter, and of a repeated key the last value stands.
bool ReadKind(JsonReader& reader, int depth, Contents::Kind& kind) {
  bool seen[4] = {};
  const bool read = ReadMembers(reader, depth, [&](const std::string& key, const Scalar& v) {
    if (key == field::kind::kKind) return TakeInt(v, kind.kind, seen[0]);
    if (key == field::kind::kProcedure) {
      if (v.type != Scalar::Type::Bool) return false;
      kind.procedure = v.boolean;
      return seen[1] = true;
    }
    if (key == field::kind::kLive) return TakeInteger(v, kind.live, seen[2]);
    if (key == field::kind::kDeleted) return TakeInteger(v, kind.deleted, seen[3]);
    return true;
  });
  return read && seen[0] && seen[1] && seen[2] && seen[3];
}

bool ReadDataFile(JsonReader& reader, int depth, Contents::DataFile& file) {
  bool seen[4] = {};
  const bool read = ReadMembers(reader, depth, [&](const std::string& key, const Scalar& v) {
    if (key == field::data_file::kRecordType) return TakeInt(v, file.recordType, seen[0]);
    if (key == field::data_file::kName) {
      if (v.type == Scalar::Type::Null) {
        // Null is a valid answer, unlike a missing member: it counts as seen and leaves the name
        // empty, which Text shows as "(no header)".
        file.name.clear();
      } else if (v.type == Scalar::Type::String) {
        file.name = ShownName(v.text);
      } else {
        return false;
      }
      return seen[1] = true;
    }
    if (key == field::data_file::kLive) return TakeInteger(v, file.live, seen[2]);
    if (key == field::data_file::kDeleted) return TakeInteger(v, file.deleted, seen[3]);
    return true;
  });
  return read && seen[0] && seen[1] && seen[2] && seen[3];
}

bool ReadDamage(JsonReader& reader, int depth, Contents::Damage& damage) {
  bool seen[2] = {};
  const bool read = ReadMembers(reader, depth, [&](const std::string& key, const Scalar& v) {
    if (key == field::damage::kOffset) return TakeInteger(v, damage.offset, seen[0]);
    if (key == field::damage::kWhat) {
      if (v.type != Scalar::Type::String) return false;
      // Converted as ordinary text, without the byte escapes that ShownName gives a data file's
      // name.
      damage.what = JsonReader::Utf8(v.text);
      return seen[1] = true;
    }
    return true;
  });
  return read && seen[0] && seen[1];
}

// An array of the entries that `readEntry` reads, in place of what `entries` held.
template <typename Entry, typename ReadEntry>
bool ReadEntries(JsonReader& reader, int depth, std::vector<Entry>& entries, bool& seen,
                 ReadEntry readEntry) {
  if (reader.Peek() != '[') return false;
  // A repeated key thus replaces the earlier list instead of adding to it. `seen` is set before
  // the items are read, which does no harm, as a failing item fails the whole parse.
  entries.clear();
  seen = true;
  return reader.ReadArray(depth, [&](int inner) {
    Entry entry;
    if (reader.Peek() != '{' || !readEntry(reader, inner, entry)) return false;
    entries.push_back(std::move(entry));
    return true;
  });
}

}  // namespace

// `read` keeps its default of false, and that is what makes Text print the problem instead of the
// figures.
Contents Problem(std::string text) {
  Contents contents;
  contents.problem = std::move(text);
  return contents;
}

Contents NotFound(const std::string& programFolder) {
  return Problem("tpkinfo was not found in the program folder:\n" + programFolder);
}

Contents Parse(std::string_view json) {
  JsonReader reader(json);
  Contents c;
  bool seen[5] = {};
  if (reader.Peek() != '{') return Problem(kUnreadable);
  const bool read = reader.ReadObject(0, [&](const std::string& key, int depth) {
    // The three lists must be caught before ReadScalar below, which would consume an array and
    // keep nothing of it. Here `depth` is 1, so an entry opens at 2 and its members are read at 3.
    if (key == field::kBlocksByKind) return ReadEntries(reader, depth, c.kinds, seen[0], ReadKind);
    if (key == field::kDataFiles)
      return ReadEntries(reader, depth, c.dataFiles, seen[1], ReadDataFile);
    if (key == field::kDamage) return ReadEntries(reader, depth, c.damage, seen[2], ReadDamage);
    Scalar v;
    if (!reader.ReadScalar(v, depth)) return false;
    if (key == field::kFileSize) return TakeInteger(v, c.fileSize, seen[3]);
    if (key == field::kImageLength) {
      if (v.type == Scalar::Type::Null) {
        // Null counts as seen and becomes -1, for which Text leaves out the image length. A report
        // without the member is refused.
        c.imageLength = -1;
        return seen[4] = true;
      }
      return TakeInteger(v, c.imageLength, seen[4]);
    }
    return true;
  });
  // AtEnd refuses anything but blanks after the closing brace. On any failure the partly filled
  // `c` is dropped, so the panel never shows half a report.
  if (!read || !reader.AtEnd() || !(seen[0] && seen[1] && seen[2] && seen[3] && seen[4]))
    return Problem(kUnreadable);
  c.read = true;
  return c;
}

Contents FromRun(int exitCode, bool timedOut, std::string_view output) {
  // Tested first, so after a timeout neither the exit code nor the output collected so far is
  // looked at.
  if (timedOut) return Problem("tpkinfo did not finish in time.");
  // A damaged image still comes with a report, so both of these codes go on to Parse, and the
  // damage is then listed from the report.
  if (exitCode != field::kExitWhole && exitCode != field::kExitDamaged)
    return Problem("tpkinfo could not read the image (exit code " + std::to_string(exitCode) +
                   ").");
  return Parse(output);
}

std::string Text(const Contents& c, const std::string& fileName) {
  std::string text = fileName;
  // Puts the line break before each line, so the text ends without one, and line("") leaves an
  // empty row.
  const auto line = [&text](const std::string& next) { text += '\n' + next; };
  if (!c.read) {
    line("");
    line(c.problem);
    return text;
  }
  std::string size = "File size " + std::to_string(c.fileSize) + " bytes";
  if (c.imageLength >= 0) size += ", image " + std::to_string(c.imageLength) + " bytes";
  line(size);
  line("");

  if (c.kinds.empty()) {
    line("No blocks");
  } else {
    line("Blocks by kind");
    for (const Contents::Kind& k : c.kinds) {
      std::string entry = "  kind " + std::to_string(k.kind);
      if (k.procedure) entry += " (procedure)";
      entry += ": " + Count(k.live, "block", "blocks");
      // Deleted blocks are mentioned only when there are some, while the data files below state
      // their count even at zero.
      if (k.deleted > 0) entry += ", " + std::to_string(k.deleted) + " deleted";
      line(entry);
    }
  }
  if (c.dataFiles.empty()) {
    line("No data files");
  } else {
    line("Data files");
    for (const Contents::DataFile& d : c.dataFiles) {
      const std::string name = d.name.empty() ? "(no header)" : d.name;
      // A type of 10 with one live record reads "(type 0x0A): 1 record, 0 deleted".
      line("  " + name + " (type 0x" + Hex(d.recordType, 2) + "): " +
           Count(d.live, "record", "records") + ", " + std::to_string(d.deleted) + " deleted");
    }
  }
  line("");
  // The verdict rests on the report's damage list alone, since Contents does not hold the exit
  // code.
  if (c.damage.empty()) {
    line("The image is whole.");
  } else {
    for (const Contents::Damage& d : c.damage)
      line("Damaged at offset " + std::to_string(d.offset) + " (0x" + Hex(d.offset) +
           "): " + d.what);
  }
  return text;
}

// Laid out like the problem form of Text, with the file name, an empty row and then the message.
std::string ReadingText(const std::string& fileName) {
  return fileName + "\n\nReading the image...";
}

}  // namespace frontend::contents
