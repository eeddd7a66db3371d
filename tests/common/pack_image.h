// Builds a pack image record by record, and the .TPK file around it: "TPK", the image
// length in three bytes high first, the image, and two 0xFF bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct PackImageBuilder {
    Bytes image = Bytes(10, 0x11);  // the pack header, carried unread

    // File offset of the next record.
    std::int32_t here() const { return std::int32_t(6 + image.size()); }

    PackImageBuilder& record(std::uint8_t type, const Bytes& payload) {
        image.push_back(std::uint8_t(payload.size()));
        image.push_back(type);
        image.insert(image.end(), payload.begin(), payload.end());
        return *this;
    }
    // A block or data file header: the name in 8 bytes, blank filled (cut at 8), then `last`.
    PackImageBuilder& header(std::uint8_t type, const std::string& name, std::uint8_t last = 0) {
        Bytes p(8, ' ');
        std::copy(name.begin(), name.begin() + long(std::min<std::size_t>(name.size(), 8)),
                  p.begin());
        p.push_back(last);
        return record(type, p);
    }
    PackImageBuilder& long_record(const Bytes& body, std::uint8_t type = 0x80) {
        image.push_back(2);
        image.push_back(type);
        image.push_back(std::uint8_t(body.size() >> 8));
        image.push_back(std::uint8_t(body.size() & 0xFF));
        image.insert(image.end(), body.begin(), body.end());
        return *this;
    }
    PackImageBuilder& block(std::uint8_t type, const std::string& name, const Bytes& body) {
        return header(type, name).long_record(body);
    }
    PackImageBuilder& data_header(std::uint8_t type, const std::string& name, std::uint8_t r) {
        return header(type, name, r);
    }
    PackImageBuilder& end(std::uint8_t length = 0) { return record(0xFF, Bytes(length, 0)); }

    Bytes file() const {
        Bytes f = {'T',
                   'P',
                   'K',
                   std::uint8_t(image.size() >> 16),
                   std::uint8_t(image.size() >> 8),
                   std::uint8_t(image.size())};
        f.insert(f.end(), image.begin(), image.end());
        f.push_back(0xFF);
        f.push_back(0xFF);
        return f;
    }
};

// A procedure block body: object code, then source text.
inline Bytes procedure_body(const Bytes& object, const Bytes& source) {
    Bytes b = {std::uint8_t(object.size() >> 8), std::uint8_t(object.size())};
    b.insert(b.end(), object.begin(), object.end());
    b.push_back(std::uint8_t(source.size() >> 8));
    b.push_back(std::uint8_t(source.size()));
    b.insert(b.end(), source.begin(), source.end());
    return b;
}
