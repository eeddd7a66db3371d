// The simulated handheld against a scripted PC side that runs the dump tool's link engine
// from its script tables: whole runs, status and failure paths, download checks, and faults
// on the line in both directions.
#include <ostream>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "peers/codefile/codeimage.h"
#include "peers/handheld/device.h"
#include "peers/handheld/pack.h"
#include "tests/peers/scripted_pc.h"
#include "tests/common/param_name.h"

namespace {

using handheld::Device;
using handheld::Session;
using handheld::SessionConfig;
using scripted::Bytes;

handheld::CodeFile the_code_file() {
    const Bytes bytes = codefile::code_file(codefile::build_code_image());
    handheld::CodeFile code;
    std::string error;
    EXPECT_TRUE(handheld::parse_code_file(bytes, code, error)) << error;
    return code;
}

SessionConfig config_for(const Bytes& image, std::size_t block = 256) {
    SessionConfig c;
    c.code = the_code_file();
    c.image = image;
    c.length_bytes[0] = static_cast<std::uint8_t>(image.size() >> 16);
    c.length_bytes[1] = static_cast<std::uint8_t>(image.size() >> 8);
    c.length_bytes[2] = static_cast<std::uint8_t>(image.size());
    c.block = block;
    return c;
}

scripted::Plan plan_for(const SessionConfig& c) {
    scripted::Plan p;
    p.code = c.code;
    return p;
}

struct RunCase {
    std::size_t size;
    std::size_t block;
    std::uint64_t seed;
    std::size_t blocks;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.size << " bytes in blocks of " << c.block << ", seed " << c.seed;
}

class WholeRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(WholeRun, PcReceivesTheServedImageByteForByteAndTheRunEndsAsItShould) {
    const RunCase rc = GetParam();
    const Bytes image = handheld::generate_pack(rc.size, rc.seed).image;
    const SessionConfig config = config_for(image, rc.block);
    Device device(config, 0, 1);
    scripted::Pc pc(device);
    const scripted::Outcome out = pc.run(plan_for(config));
    EXPECT_TRUE(out.transferred);
    EXPECT_EQ(out.image_file, handheld::tpk_file(image));
    EXPECT_EQ(out.blocks, rc.blocks);
    EXPECT_TRUE(device.session().succeeded()) << device.session().failure();
}

INSTANTIATE_TEST_SUITE_P(Loopback, WholeRun,
                         ::testing::Values(RunCase{300, 256, 1, 2}, RunCase{65536, 256, 2, 256},
                                           RunCase{1000, 1, 3, 1000}, RunCase{12, 256, 4, 1},
                                           RunCase{1, 256, 5, 1}, RunCase{513, 100, 6, 6}),
                         [](const auto& p) {
                             return std::to_string(p.param.size) + "_bytes_in_blocks_of_" +
                                    std::to_string(p.param.block) + "_seed_" +
                                    std::to_string(p.param.seed);
                         });

TEST(Loopback, StatusReplacesTheLengthAndThePcEndsTheRun) {
    SessionConfig config = config_for(handheld::generate_pack(2000, 1).image);
    config.status = 246;
    Device device(config, 0, 1);
    scripted::Pc pc(device);
    const scripted::Outcome out = pc.run(plan_for(config));
    EXPECT_FALSE(out.transferred);
    EXPECT_EQ(out.status, Bytes{246});
    EXPECT_TRUE(out.image_file.empty());
    EXPECT_TRUE(device.session().succeeded()) << device.session().failure();
}

TEST(Loopback, FailAfterSendsAnEmptyMessageAndTheStatusInsteadOfTheNextBlock) {
    SessionConfig config = config_for(handheld::generate_pack(4096, 1).image);
    config.fail_after = 3;
    config.fail_status = 0xFA;
    Device device(config, 0, 1);
    scripted::Pc pc(device);
    const scripted::Outcome out = pc.run(plan_for(config));
    EXPECT_FALSE(out.transferred);
    EXPECT_EQ(out.blocks, 3u);
    EXPECT_EQ(out.status, Bytes{0xFA});
    EXPECT_TRUE(device.session().succeeded()) << device.session().failure();
}

// PEERS_STRESS (number of seeds), PEERS_FIRST (first seed) and PEERS_RATE widen this test by
// hand; PEERS_LOG logs both sides.
TEST(Loopback, FaultsInBothDirectionsStillDeliverTheExactImage) {
    const char* stress = std::getenv("PEERS_STRESS");
    const std::uint64_t seeds = stress ? std::strtoull(stress, nullptr, 10) : 12;
    const double rate = std::getenv("PEERS_RATE") ? std::atof(std::getenv("PEERS_RATE")) : 0.05;
    const std::uint64_t first =
        std::getenv("PEERS_FIRST") ? std::strtoull(std::getenv("PEERS_FIRST"), nullptr, 10) : 1;
    for (std::uint64_t seed = first; seed < first + seeds; ++seed) {
        const Bytes image = handheld::generate_pack(20000, seed).image;
        const SessionConfig config = config_for(image);
        Device device(config, rate, seed, [](const std::string& l) {
            if (std::getenv("PEERS_LOG")) std::fprintf(stderr, "%s\n", l.c_str());
        });
        scripted::Pc pc(device);
        scripted::Plan plan = plan_for(config);
        plan.keepalives_before_key = 20;
        scripted::Outcome out;
        EXPECT_NO_THROW(out = pc.run(plan)) << "seed " << seed;
        EXPECT_EQ(out.image_file, handheld::tpk_file(image)) << "seed " << seed;
        EXPECT_TRUE(device.session().succeeded())
            << "seed " << seed << ": " << device.session().failure();
        EXPECT_GT(device.faults().faults(), 0u) << "seed " << seed;
    }
}

struct DownloadCase {
    const char* what;
    std::function<void(scripted::Plan&)> change;
    const char* failure;  // part of the simulator's reason
};

TEST(Loopback, WrongDownloadIsRefusedWithAFailureStatusAndNamedInTheReason) {
    const DownloadCase cases[] = {
        {"a changed image byte", [](scripted::Plan& p) { p.code.image[40] ^= 0x01; },
         "image byte 40 arrived as"},
        {"no relocation", [](scripted::Plan& p) { p.relocate = false; },
         "of the relocated word at offset 1"},
        {"a longer image", [](scripted::Plan& p) { p.code.image.push_back(0); },
         "the code length is 1821"},
        {"chunks of 100 bytes", [](scripted::Plan& p) { p.chunk = 100; },
         "holds 100 bytes, expected 200"},
    };
    for (const auto& c : cases) {
        const SessionConfig config = config_for(handheld::generate_pack(500, 1).image);
        Device device(config, 0, 1);
        scripted::Pc pc(device);
        scripted::Plan plan = plan_for(config);
        c.change(plan);
        try {
            pc.run(plan);
            ADD_FAILURE() << c.what << ": the PC's download went through";
        } catch (const scripted::Fatal& f) {
            EXPECT_STREQ(f.what(), "Link lost") << c.what;
        }
        EXPECT_EQ(device.session().phase(), Session::Phase::failed) << c.what;
        EXPECT_NE(device.session().failure().find(c.failure), std::string::npos)
            << c.what << ": " << device.session().failure();
    }
}

TEST(Loopback, PcSideThatGetsTheRunWrongIsNamedInTheReason) {
    const DownloadCase cases[] = {
        {"boot answer 1", [](scripted::Plan& p) { p.boot_answer = 1; },
         "expected the one-byte message 0, got 01 (1 bytes)"},
        {"altered echo", [](scripted::Plan& p) { p.alter_echo = true; },
         "expected the echo of the keep-alive 01 00"},
        {"ready byte 1", [](scripted::Plan& p) { p.ready = 1; },
         "expected the ready byte 0, got 01"},
    };
    for (const auto& c : cases) {
        const SessionConfig config = config_for(handheld::generate_pack(500, 1).image);
        Device device(config, 0, 1);
        scripted::Pc pc(device);
        scripted::Plan plan = plan_for(config);
        c.change(plan);
        // The simulator stops answering: the PC side's link gives up in the end.
        EXPECT_ANY_THROW(pc.run(plan)) << c.what;
        EXPECT_EQ(device.session().phase(), Session::Phase::failed) << c.what;
        EXPECT_NE(device.session().failure().find(c.failure), std::string::npos)
            << c.what << ": " << device.session().failure();
    }
}

TEST(Loopback, PcThatDisconnectsBeforeTheEndFailsTheRunWithTheReason) {
    SessionConfig config = config_for(handheld::generate_pack(500, 1).image);
    Device device(config, 0, 1);
    scripted::Pc pc(device);
    scripted::Plan plan = plan_for(config);
    plan.quit_reason = 0xC1;
    pc.run(plan);
    EXPECT_EQ(device.session().phase(), Session::Phase::failed);
    EXPECT_NE(
        device.session().failure().find("the PC disconnected (reason 0xC1, its retries ran out)"),
        std::string::npos)
        << device.session().failure();
}

}  // namespace
