// Builds the stand-in dump code image and its code file (codeimage.h).
#include "peers/codefile/codeimage.h"

#include <cstring>
#include <string>

namespace codefile {
namespace {

// Instruction bytes of the handheld's processor used by the stand-in program.
constexpr std::uint8_t kJump = 0x7E;       // jump, 16-bit address
constexpr std::uint8_t kCall = 0xBD;       // call, 16-bit address
constexpr std::uint8_t kLoadIndex = 0xCE;  // load the index register, 16-bit value
constexpr std::uint8_t kLoadA = 0x86;      // load accumulator A, 8-bit value
constexpr std::uint8_t kStoreA = 0xB7;     // store accumulator A, 16-bit address
constexpr std::uint8_t kTrap = 0x3F;       // operating-system call, 8-bit service number
constexpr std::uint8_t kReturn = 0x39;

class Assembler {
public:
    std::size_t here() const { return code.image.size(); }
    void byte(std::uint8_t b) { code.image.push_back(b); }
    void word(std::uint16_t w) {
        byte(static_cast<std::uint8_t>(w >> 8));
        byte(static_cast<std::uint8_t>(w));
    }
    // An address word: patched later, listed as a relocation.
    void address(std::size_t label) {
        code.relocations.push_back(static_cast<std::uint16_t>(here()));
        fixups.push_back({here(), label});
        word(0);
    }
    void text(const char* s) {
        for (; *s; ++s) byte(static_cast<std::uint8_t>(*s));
        byte(0);
    }
    std::size_t label() {
        labels.push_back(0);
        return labels.size() - 1;
    }
    void place(std::size_t label) { labels[label] = here(); }
    void resolve() {
        for (const auto& f : fixups) {
            code.image[f.at] = static_cast<std::uint8_t>(labels[f.label] >> 8);
            code.image[f.at + 1] = static_cast<std::uint8_t>(labels[f.label]);
        }
    }

    CodeImage code;

private:
    struct Fixup {
        std::size_t at;
        std::size_t label;
    };
    std::vector<std::size_t> labels;
    std::vector<Fixup> fixups;
};

}  // namespace

CodeImage build_code_image() {
    Assembler a;
    const char* const kRoutines[] = {"START",    "LINK",      "SEND",   "RECEIVE",
                                     "PACKSIZE", "READBLOCK", "STATUS", "FINISH"};
    constexpr std::size_t kCount = sizeof kRoutines / sizeof kRoutines[0];
    const char* const kMessages[] = {"stand-in dump code",
                                     "Sending pack in C:", "No pack in C:", "Pack read error",
                                     "Link closed"};
    constexpr std::size_t kMessageCount = sizeof kMessages / sizeof kMessages[0];

    std::size_t routine[kCount];
    for (auto& r : routine) r = a.label();
    std::size_t message[kMessageCount];
    for (auto& m : message) m = a.label();
    const std::size_t work = a.label();

    a.byte(kJump);
    a.address(routine[0]);
    // Its name says what it is: the dump tool sends an image with this text only to the
    // simulator, never to a handheld.
    a.text(
        "tabulon-sim stand-in: PAKDUMP.BIN for the handheld simulator only, not dump code for a "
        "Tabulon");
    // Routine table: name, then entry address.
    for (std::size_t i = 0; i < kCount; ++i) {
        char name[8] = {};
        std::memcpy(name, kRoutines[i],
                    std::strlen(kRoutines[i]) < 8 ? std::strlen(kRoutines[i]) : 8);
        for (char c : name) a.byte(static_cast<std::uint8_t>(c));
        a.address(routine[i]);
    }
    // Frame constants of the link: start sequence, DLE doubling and the CRC table's first row.
    const std::uint8_t kFrameBytes[] = {0x16, 0x10, 0x02, 0x10, 0x10, 0x10, 0x03,
                                        0x01, 0x00, 0xC0, 0xC1, 0xC1, 0x81};
    for (std::uint8_t b : kFrameBytes) a.byte(b);

    // The routines: each loads a message address, calls the next routine, stores a status
    // byte in the work area and returns; padded with a few service calls.
    for (std::size_t i = 0; i < kCount; ++i) {
        a.place(routine[i]);
        a.byte(kLoadIndex);
        a.address(message[i % kMessageCount]);
        a.byte(kTrap);
        a.byte(static_cast<std::uint8_t>(0x40 + i));
        for (std::size_t k = 0; k < 12 + 7 * i; ++k) {
            a.byte(kLoadA);
            a.byte(static_cast<std::uint8_t>(i * 37 + k * 11));
            a.byte(kTrap);
            a.byte(static_cast<std::uint8_t>(0x10 + (k % 24)));
        }
        if (i + 1 < kCount) {
            a.byte(kCall);
            a.address(routine[i + 1]);
        }
        a.byte(kStoreA);
        a.address(work);
        a.byte(kReturn);
    }
    for (std::size_t i = 0; i < kMessageCount; ++i) {
        a.place(message[i]);
        a.text(kMessages[i]);
    }
    // Work area: a block buffer and the link state.
    a.place(work);
    for (int i = 0; i < 256 + 32; ++i) a.byte(0);
    a.resolve();
    return a.code;
}

std::vector<std::uint8_t> code_file(const CodeImage& code) {
    std::vector<std::uint8_t> out;
    auto word = [&out](unsigned w) {
        out.push_back(static_cast<std::uint8_t>(w >> 8));
        out.push_back(static_cast<std::uint8_t>(w));
    };
    word(static_cast<unsigned>(code.image.size()));
    out.insert(out.end(), code.image.begin(), code.image.end());
    unsigned sum = 0;
    for (std::uint8_t b : code.image) sum = (sum + b) & 0xFFFF;
    word(sum);
    word(static_cast<unsigned>(code.relocations.size()));
    for (std::uint16_t r : code.relocations) word(r);
    return out;
}

}  // namespace codefile
