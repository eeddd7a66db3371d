// The options table and its reader.
#include "peers/handheld/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace handheld {

const char kHelpText[] =
    "Usage: tabulon-sim [options]\n"
    "Simulates a Tabulon handheld on a pseudo-terminal for one backup run of pakdump: prints\n"
    "the device name on stdout, then serves the boot service (\"BOOT\"), checks the download\n"
    "of the code file, sends keep-alive messages until the start message and serves the pack.\n"
    "\n"
    "  --pack FILE.tpk      serve the image in this pack image file\n"
    "  --generate BYTES     serve a generated pack of BYTES bytes (default 65536)\n"
    "  --seed S             seed of the generated pack and of the faults (default 1)\n"
    "  --save FILE.tpk      write the pack being served as a pack image file\n"
    "  --expect DIR         write into DIR the files that splitting the served image must give\n"
    "                       with all four questions answered Y (generated packs only)\n"
    "  --expect-answers ABC the answers to the last three questions for --expect, each Y or N\n"
    "                       (sources, deleted records, deleted blocks; default YYY)\n"
    "  --status N           send an empty message and status N instead of the length\n"
    "                       (246: no pack in slot C:)\n"
    "  --fail-after K       send an empty message and a status instead of block K+1\n"
    "  --fail-status N      the status sent by --fail-after (default 250: read error)\n"
    "  --block N            block size, 1 to 256 (default 256)\n"
    "  --pace               send bytes at the line rate that the PC side set\n"
    "  --faults RATE        damage, lose and repeat bytes and frames in both directions with\n"
    "                       this probability per frame (0 to 1), reproducibly from --seed\n"
    "  --code FILE          the code file that the download must deliver\n"
    "                       (default: PAKDUMP.BIN beside this program, else in\n"
    "                       ../share/tabulon-sim/ from its folder)\n"
    "  --anonymous          reply to the boot exchange as a handheld does, without saying\n"
    "                       that this is the simulator (pakdump then refuses to send the\n"
    "                       stand-in code file)\n"
    "  --load-address A     the load address sent to the PC (default 0x2000)\n"
    "  --keepalive MS       pause between keep-alive messages (default 200)\n"
    "  --timeout SECONDS    bound on the whole run (default 120)\n"
    "  --link PATH          make PATH a symbolic link to the device\n"
    "  --verbose            log frames and the run's steps on stderr\n"
    "  --help               show this text\n"
    "\n"
    "Exit status: 0 the PC side ended the run as it should; 1 the run failed (stderr says\n"
    "why); 2 bad command line or unreadable file.\n";

namespace {

// A whole number from `lo` to `hi` in C's notation (0x for hexadecimal, a leading 0 for octal).
bool number(const char* option, const char* text, long lo, long hi, long& field,
            std::string& error) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (errno == 0 && end != text && *end == '\0' && value >= lo && value <= hi) {
        field = value;
        return true;
    }
    error = std::string(option) + " " + text + ": not a number from " + std::to_string(lo) +
            " to " + std::to_string(hi);
    return false;
}

bool seed(Options& o, const char* text, std::string& error) {
    char* end = nullptr;
    errno = 0;
    o.seed = std::strtoull(text, &end, 0);
    if (errno == 0 && end != text && *end == '\0' && text[0] != '-') return true;
    error = std::string("--seed ") + text + ": not a number";
    return false;
}

bool answers(Options& o, const char* text, std::string& error) {
    const std::string t = text;
    const auto letter = [](char c) { return c == 'Y' || c == 'y' || c == 'N' || c == 'n'; };
    if (t.size() != 3 || !letter(t[0]) || !letter(t[1]) || !letter(t[2])) {
        error = "--expect-answers " + t + ": three letters Y or N";
        return false;
    }
    const auto yes = [](char c) { return c == 'Y' || c == 'y'; };
    o.answers = {yes(t[0]), yes(t[1]), yes(t[2])};
    return true;
}

bool rate(Options& o, const char* text, std::string& error) {
    char* end = nullptr;
    o.faults = std::strtod(text, &end);
    if (end != text && *end == '\0' && o.faults >= 0 && o.faults < 1) return true;
    error = std::string("--faults ") + text + ": not a rate from 0 to below 1";
    return false;
}

// One option: its names, and where its value goes. A flag (an option without a value) is set
// true; a text is taken as it stands; a number must lie from `lo` to `hi`; the others are
// read by `read`, which says what is wrong with a value.
struct Rule {
    const char* name;
    const char* alias = nullptr;
    bool Options::*flag = nullptr;
    std::string Options::*text = nullptr;
    long Options::*number = nullptr;
    long lo = 0, hi = 0;
    bool (*read)(Options& o, const char* value, std::string& error) = nullptr;

    bool takes_value() const { return flag == nullptr; }
};

const Rule kRules[] = {
    {.name = "--pack", .text = &Options::pack},
    {.name = "--generate", .number = &Options::generate, .lo = 1, .hi = 16777215},
    {.name = "--seed", .read = seed},
    {.name = "--save", .text = &Options::save},
    {.name = "--expect", .text = &Options::expect},
    {.name = "--expect-answers", .read = answers},
    {.name = "--status", .number = &Options::status, .lo = 0, .hi = 255},
    {.name = "--fail-after", .number = &Options::fail_after, .lo = 0, .hi = LONG_MAX},
    {.name = "--fail-status", .number = &Options::fail_status, .lo = 0, .hi = 255},
    {.name = "--block", .number = &Options::block, .lo = 1, .hi = 256},
    {.name = "--pace", .flag = &Options::pace},
    {.name = "--faults", .read = rate},
    {.name = "--code", .text = &Options::code},
    {.name = "--load-address", .number = &Options::load_address, .lo = 0, .hi = 0xFFFF},
    {.name = "--keepalive", .number = &Options::keepalive_ms, .lo = 0, .hi = 60000},
    {.name = "--timeout", .number = &Options::timeout_s, .lo = 1, .hi = 86400},
    {.name = "--link", .text = &Options::link},
    {.name = "--verbose", .alias = "-v", .flag = &Options::verbose},
    {.name = "--anonymous", .flag = &Options::anonymous},
};

bool apply(const Rule& rule, const char* value, Options& o, std::string& error) {
    if (rule.flag != nullptr) o.*rule.flag = true;
    else if (rule.text != nullptr) o.*rule.text = value;
    else if (rule.number != nullptr)
        return number(rule.name, value, rule.lo, rule.hi, o.*rule.number, error);
    else return rule.read(o, value, error);
    return true;
}

const Rule* rule_for(const std::string& word) {
    for (const Rule& rule : kRules)
        if (word == rule.name || (rule.alias != nullptr && word == rule.alias)) return &rule;
    return nullptr;
}

// What the options say together, once each is read.
void check_together(Options& o, std::string& error) {
    if (!o.pack.empty() && o.generate >= 0) error = "--pack and --generate exclude each other";
    else if (!o.expect.empty() && !o.pack.empty())
        error = "--expect needs a generated pack, not --pack";
    else if (o.pack.empty() && o.generate < 0) o.generate = 65536;
}

}  // namespace

ParsedOptions parse_options(int argc, const char* const* argv) {
    ParsedOptions parsed;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            parsed.help = true;
            return parsed;
        }
        const Rule* rule = rule_for(word);
        if (rule == nullptr) {
            parsed.error = "unknown option " + word;
            return parsed;
        }
        if (rule->takes_value() && i + 1 >= argc) {
            parsed.error = word + " needs a value";
            return parsed;
        }
        const char* value = rule->takes_value() ? argv[++i] : nullptr;
        if (!apply(*rule, value, parsed.options, parsed.error)) return parsed;
    }
    check_together(parsed.options, parsed.error);
    return parsed;
}

}  // namespace handheld
