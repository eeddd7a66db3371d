// tabulon-sim's command line: what each option sets, the defaults, and the one line that says
// what is wrong with a bad command line (the first fault found; nothing after it is read).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "peers/handheld/options.h"

namespace {

using handheld::Options;
using handheld::ParsedOptions;

ParsedOptions parse(std::vector<std::string> words) {
    words.insert(words.begin(), "tabulon-sim");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    return handheld::parse_options(int(argv.size()), argv.data());
}

TEST(SimOptions, NothingGivenServesAGeneratedPackWithTheDefaults) {
    const ParsedOptions p = parse({});
    ASSERT_EQ(p.error, "");
    EXPECT_FALSE(p.help);
    const Options& o = p.options;
    EXPECT_EQ(o.generate, 65536);
    EXPECT_EQ(o.seed, 1u);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.fail_after, -1);
    EXPECT_EQ(o.fail_status, 0xFA);
    EXPECT_EQ(o.block, 256);
    EXPECT_EQ(o.load_address, 0x2000);
    EXPECT_EQ(o.keepalive_ms, 200);
    EXPECT_EQ(o.timeout_s, 120);
    EXPECT_EQ(o.faults, 0);
    EXPECT_TRUE(o.answers.sources && o.answers.deleted_records && o.answers.deleted_blocks);
    EXPECT_FALSE(o.pace || o.verbose || o.anonymous);
    EXPECT_TRUE(o.pack.empty() && o.save.empty() && o.expect.empty() && o.code.empty() &&
                o.link.empty());
}

// Every option once, each case checking the field it sets.
TEST(SimOptions, EachOptionSetsItsField) {
    const struct {
        std::vector<std::string> words;
        bool (*set)(const Options&);
    } cases[] = {
        {{"--pack", "A.TPK"},
         [](const Options& o) { return o.pack == "A.TPK" && o.generate == -1; }},
        {{"--generate", "0x100"}, [](const Options& o) { return o.generate == 256; }},
        {{"--generate", "010"}, [](const Options& o) { return o.generate == 8; }},
        {{"--seed", "18446744073709551615"},
         [](const Options& o) { return o.seed == 18446744073709551615u; }},
        {{"--save", "S.TPK"}, [](const Options& o) { return o.save == "S.TPK"; }},
        {{"--expect", "DIR"}, [](const Options& o) { return o.expect == "DIR"; }},
        {{"--expect-answers", "yNn"},
         [](const Options& o) {
             return o.answers.sources && !o.answers.deleted_records && !o.answers.deleted_blocks;
         }},
        {{"--status", "246"}, [](const Options& o) { return o.status == 246; }},
        {{"--fail-after", "9223372036854775807"},
         [](const Options& o) { return o.fail_after == LONG_MAX; }},
        {{"--fail-status", "0"}, [](const Options& o) { return o.fail_status == 0; }},
        {{"--block", "1"}, [](const Options& o) { return o.block == 1; }},
        {{"--pace"}, [](const Options& o) { return o.pace; }},
        {{"--faults", "0.25"}, [](const Options& o) { return o.faults == 0.25; }},
        {{"--code", "C.BIN"}, [](const Options& o) { return o.code == "C.BIN"; }},
        {{"--load-address", "0xFFFF"}, [](const Options& o) { return o.load_address == 0xFFFF; }},
        {{"--keepalive", "0"}, [](const Options& o) { return o.keepalive_ms == 0; }},
        {{"--timeout", "86400"}, [](const Options& o) { return o.timeout_s == 86400; }},
        {{"--link", "/tmp/sim"}, [](const Options& o) { return o.link == "/tmp/sim"; }},
        {{"--verbose"}, [](const Options& o) { return o.verbose; }},
        {{"-v"}, [](const Options& o) { return o.verbose; }},
        {{"--anonymous"}, [](const Options& o) { return o.anonymous; }},
        // The last of an option given twice counts.
        {{"--block", "7", "--block", "9"}, [](const Options& o) { return o.block == 9; }},
    };
    for (const auto& c : cases) {
        const ParsedOptions p = parse(c.words);
        EXPECT_EQ(p.error, "") << c.words.front();
        EXPECT_TRUE(c.set(p.options)) << c.words.front() << " " << c.words.back();
    }
}

TEST(SimOptions, HelpEndsTheReadingWhereverItStands) {
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--pace", "--help", "--bogus"}}) {
        const ParsedOptions p = parse(words);
        EXPECT_TRUE(p.help) << words.front();
        EXPECT_EQ(p.error, "") << words.front();
    }
    EXPECT_NE(std::string(handheld::kHelpText).find("Usage: tabulon-sim [options]\n"),
              std::string::npos);
    // A fault before it is a fault.
    EXPECT_FALSE(parse({"--bogus", "--help"}).help);
}

TEST(SimOptions, ABadCommandLineIsSaidInOneLine) {
    const struct {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"--pack"}, "--pack needs a value"},
        {{"--seed"}, "--seed needs a value"},
        {{"--generate", "0"}, "--generate 0: not a number from 1 to 16777215"},
        {{"--generate", "16777216"}, "--generate 16777216: not a number from 1 to 16777215"},
        {{"--generate", "abc"}, "--generate abc: not a number from 1 to 16777215"},
        {{"--generate", "12 "}, "--generate 12 : not a number from 1 to 16777215"},
        {{"--seed", "-1"}, "--seed -1: not a number"},
        {{"--seed", "12x"}, "--seed 12x: not a number"},
        {{"--seed", "18446744073709551616"}, "--seed 18446744073709551616: not a number"},
        {{"--expect-answers", "YN"}, "--expect-answers YN: three letters Y or N"},
        {{"--expect-answers", "YNX"}, "--expect-answers YNX: three letters Y or N"},
        {{"--status", "256"}, "--status 256: not a number from 0 to 255"},
        {{"--fail-after", "-1"}, "--fail-after -1: not a number from 0 to 9223372036854775807"},
        {{"--fail-status", "300"}, "--fail-status 300: not a number from 0 to 255"},
        {{"--block", "0"}, "--block 0: not a number from 1 to 256"},
        {{"--block", "257"}, "--block 257: not a number from 1 to 256"},
        {{"--faults", "1"}, "--faults 1: not a rate from 0 to below 1"},
        {{"--faults", "-0.1"}, "--faults -0.1: not a rate from 0 to below 1"},
        {{"--faults", "nan"}, "--faults nan: not a rate from 0 to below 1"},
        {{"--load-address", "0x10000"}, "--load-address 0x10000: not a number from 0 to 65535"},
        {{"--keepalive", "60001"}, "--keepalive 60001: not a number from 0 to 60000"},
        {{"--timeout", "0"}, "--timeout 0: not a number from 1 to 86400"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"-v", "-x"}, "unknown option -x"},
        {{"A.TPK"}, "unknown option A.TPK"},
        // The first fault is the one said.
        {{"--block", "0", "--bogus"}, "--block 0: not a number from 1 to 256"},
        // Faults of options together, once every option is read.
        {{"--pack", "a.tpk", "--generate", "10"}, "--pack and --generate exclude each other"},
        {{"--expect", "/tmp/x", "--pack", "a.tpk"}, "--expect needs a generated pack, not --pack"},
    };
    for (const auto& c : cases) {
        const ParsedOptions p = parse(c.words);
        EXPECT_EQ(p.error, c.error) << c.words.front();
        EXPECT_FALSE(p.help) << c.words.front();
    }
}

}  // namespace
