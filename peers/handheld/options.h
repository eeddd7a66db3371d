// tabulon-sim's command line: the options as one table of names and setters, read into
// Options in their order. The first option that is wrong (or --help) ends the reading; what
// comes after it is not looked at.
#pragma once

#include <cstdint>
#include <string>

#include "peers/handheld/pack.h"

namespace handheld {

struct Options {
    std::string pack;
    long generate = -1;  // -1: --pack, or 65536 when neither is given
    std::uint64_t seed = 1;
    std::string save;
    std::string expect;
    SplitAnswers answers;
    long status = -1;
    long fail_after = -1;
    long fail_status = 0xFA;
    long block = 256;
    bool pace = false;
    double faults = 0;
    std::string code;
    long load_address = 0x2000;
    long keepalive_ms = 200;
    long timeout_s = 120;
    std::string link;
    bool verbose = false;
    bool anonymous = false;
};

struct ParsedOptions {
    Options options;
    bool help = false;  // --help: the help text is all there is to do
    std::string error;  // a wrong command line: what is wrong ("--block 0: not a number ...")
};

ParsedOptions parse_options(int argc, const char* const* argv);

// The text of --help.
extern const char kHelpText[];

}  // namespace handheld
