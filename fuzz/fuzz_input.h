// Helpers shared by the fuzz targets: taking an input apart into numbers, texts and the
// typed argument list of the formatters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/format.h"

namespace fuzz_input {

// Reads the input front to back; past its end every read gives 0 or an empty text.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t word32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    // The bytes up to the next NUL (or the end), the NUL consumed.
    std::string text() {
        std::string s;
        while (at_ < size_ && data_[at_] != 0) s += char(data_[at_++]);
        if (at_ < size_) ++at_;
        return s;
    }
    bool done() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A typed argument list taken from the input: a count (at most 8), then per argument a kind
// byte and four value bytes; text arguments are the texts that follow the format.
struct Arguments {
    std::vector<std::string> texts;
    std::vector<FormatArg> list;

    // Reads the count and kinds, then the format (returned), then the texts. With
    // `byte_room`, each text is followed by zero bytes up to 65536 in all, since a directive
    // that takes bytes (text, then a 16-bit count) may read that far by its contract.
    std::string read(Reader& in, bool byte_room = false) {
        const int count = in.byte() % 9;
        std::vector<std::pair<std::uint8_t, std::uint32_t>> kinds;
        for (int i = 0; i < count; ++i) {
            const std::uint8_t kind = in.byte() % 3;
            kinds.emplace_back(kind, in.word32());
        }
        std::string format = in.text();
        texts.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            texts.push_back(in.text());
            if (byte_room) texts.back().resize(0x10000, '\0');
        }
        for (int i = 0; i < count; ++i) {
            switch (kinds[std::size_t(i)].first) {
            case 0: list.push_back(arg_word(int(kinds[std::size_t(i)].second & 0xFFFF))); break;
            case 1: list.push_back(arg_long(kinds[std::size_t(i)].second)); break;
            default: list.push_back(FormatArg(texts[std::size_t(i)].c_str())); break;
            }
        }
        return format;
    }
    FormatArgs span() const { return FormatArgs(list.data(), list.size()); }
};

}  // namespace fuzz_input
