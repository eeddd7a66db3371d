// tabulon-sim: the handheld's side of the Cordlet link on a pseudo-terminal, for one backup
// run of the dump tool: boot service, code download, keep-alive, then the pack.
//
// Exit status: 0 when the PC side ended the run as it should; 1 when the run failed (one line
// on stderr says why); 2 when the command line or a file given on it is wrong.

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "peers/handheld/codefile.h"
#include "peers/handheld/device.h"
#include "peers/handheld/pack.h"
#include "peers/handheld/pacer.h"
#include "peers/handheld/pty.h"
#include "peers/handheld/session.h"

namespace {

using namespace handheld;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kHelp[] =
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

struct Options {
    std::string pack;
    long generate = -1;
    std::uint64_t seed = 1;
    std::string save;
    std::string expect;
    SplitAnswers answers;
    int status = -1;
    long fail_after = -1;
    int fail_status = 0xFA;
    long block = 256;
    bool pace = false;
    double faults = 0;
    std::string code;
    long load_address = 0x2000;
    long keepalive_ms = 200;
    double timeout = 120;
    std::string link;
    bool verbose = false;
    bool anonymous = false;
};

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "tabulon-sim: %s (see --help)\n", what.c_str());
    std::exit(kExitUsage);
}

long number(const char* option, const char* text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        usage_error(std::string(option) + " " + text + ": not a number from " + std::to_string(lo) +
                    " to " + std::to_string(hi));
    return v;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (a == "--pack") o.pack = value();
        else if (a == "--generate") o.generate = number("--generate", value(), 1, 16777215);
        else if (a == "--seed") {
            const char* t = value();
            char* end = nullptr;
            errno = 0;
            o.seed = std::strtoull(t, &end, 0);
            if (errno != 0 || end == t || *end != '\0' || t[0] == '-')
                usage_error(std::string("--seed ") + t + ": not a number");
        } else if (a == "--save") o.save = value();
        else if (a == "--expect-answers") {
            const std::string t = value();
            auto yes = [&](char c) {
                if (c == 'Y' || c == 'y') return true;
                if (c != 'N' && c != 'n')
                    usage_error("--expect-answers " + t + ": three letters Y or N");
                return false;
            };
            if (t.size() != 3) usage_error("--expect-answers " + t + ": three letters Y or N");
            o.answers = {yes(t[0]), yes(t[1]), yes(t[2])};
        } else if (a == "--expect") o.expect = value();
        else if (a == "--status") o.status = static_cast<int>(number("--status", value(), 0, 255));
        else if (a == "--fail-after") o.fail_after = number("--fail-after", value(), 0, LONG_MAX);
        else if (a == "--fail-status")
            o.fail_status = static_cast<int>(number("--fail-status", value(), 0, 255));
        else if (a == "--block") o.block = number("--block", value(), 1, 256);
        else if (a == "--pace") o.pace = true;
        else if (a == "--faults") {
            const char* t = value();
            char* end = nullptr;
            o.faults = std::strtod(t, &end);
            if (end == t || *end != '\0' || !(o.faults >= 0 && o.faults < 1))
                usage_error(std::string("--faults ") + t + ": not a rate from 0 to below 1");
        } else if (a == "--code") o.code = value();
        else if (a == "--load-address")
            o.load_address = number("--load-address", value(), 0, 0xFFFF);
        else if (a == "--keepalive") o.keepalive_ms = number("--keepalive", value(), 0, 60000);
        else if (a == "--timeout")
            o.timeout = static_cast<double>(number("--timeout", value(), 1, 86400));
        else if (a == "--link") o.link = value();
        else if (a == "--verbose" || a == "-v") o.verbose = true;
        else if (a == "--anonymous") o.anonymous = true;
        else usage_error("unknown option " + a);
    }
    if (!o.pack.empty() && o.generate >= 0) usage_error("--pack and --generate exclude each other");
    if (!o.expect.empty() && !o.pack.empty())
        usage_error("--expect needs a generated pack, not --pack");
    if (o.pack.empty() && o.generate < 0) o.generate = 65536;
    return o;
}

// Beside the program in the build tree; installed, the simulator's data folder
// <prefix>/share/tabulon-sim/ (only programs go into bin/).
std::string default_code_file() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "PAKDUMP.BIN";
    const auto beside = self.parent_path() / "PAKDUMP.BIN";
    const auto data = self.parent_path().parent_path() / "share" / "tabulon-sim" / "PAKDUMP.BIN";
    if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(data, ec))
        return data.string();
    return beside.string();
}

Nanos clock_now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Micros clock_now() { return clock_now_ns() / 1000; }

[[noreturn]] void setup_error(const std::string& what) {
    std::fprintf(stderr, "tabulon-sim: %s\n", what.c_str());
    std::exit(kExitUsage);
}

bool write_expected(const std::string& dir, const PackModel& model, SplitAnswers answers,
                    std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    for (const auto& [name, bytes] : expected_split(model, answers))
        if (!write_file((std::filesystem::path(dir) / name).string(), bytes, error)) return false;
    return true;
}

volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop_signal(int signo) { stop_signal = signo; }

// Removes the --link name when the run ends, also after SIGINT, SIGTERM or SIGHUP.
class Link {
public:
    std::string link_path;
    ~Link() {
        if (!link_path.empty()) ::unlink(link_path.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse(argc, argv);

    // Everything that can be wrong with the command line is found before the device exists.
    CodeFile code;
    {
        const std::string path = opt.code.empty() ? default_code_file() : opt.code;
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!read_file(path, bytes, error)) setup_error(error);
        if (!parse_code_file(bytes, code, error)) setup_error(path + ": " + error);
    }
    SessionConfig config;
    config.code = code;
    config.load_address = static_cast<std::uint16_t>(opt.load_address);
    config.status = opt.status;
    config.fail_after = opt.fail_after;
    config.fail_status = static_cast<std::uint8_t>(opt.fail_status);
    config.block = static_cast<std::size_t>(opt.block);
    config.keepalive_interval = static_cast<Micros>(opt.keepalive_ms) * 1000;
    config.identify = !opt.anonymous;
    std::string error;
    if (!opt.pack.empty()) {
        std::vector<std::uint8_t> file;
        if (!read_file(opt.pack, file, error)) setup_error(error);
        if (!read_tpk(file, config.image, error)) setup_error(opt.pack + ": " + error);
        std::copy(file.begin() + 3, file.begin() + 6, config.length_bytes);
    } else {
        const PackModel model = generate_pack(static_cast<std::size_t>(opt.generate), opt.seed);
        config.image = model.image;
        if (!opt.expect.empty() && !write_expected(opt.expect, model, opt.answers, error))
            setup_error(error);
        const std::size_t n = config.image.size();
        config.length_bytes[0] = static_cast<std::uint8_t>(n >> 16);
        config.length_bytes[1] = static_cast<std::uint8_t>(n >> 8);
        config.length_bytes[2] = static_cast<std::uint8_t>(n);
    }
    if (!opt.save.empty() && !write_file(opt.save, tpk_file(config.image), error))
        setup_error(error);

    Pty pty;
    if (!pty.open(error)) setup_error(error);
    Link link;
    if (!opt.link.empty()) {
        struct stat st {};
        if (::lstat(opt.link.c_str(), &st) == 0) {
            // Only an earlier link is replaced; any other file stays.
            if (!S_ISLNK(st.st_mode))
                setup_error("--link " + opt.link + ": exists and is not a symbolic link");
            ::unlink(opt.link.c_str());
        }
        if (::symlink(pty.device().c_str(), opt.link.c_str()) != 0)
            setup_error("cannot link " + opt.link + " to " + pty.device() + ": " +
                        std::strerror(errno));
        link.link_path = opt.link;
    }
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signo, &stop, nullptr);
    std::printf("%s\n", pty.device().c_str());
    std::fflush(stdout);

    const Micros start = clock_now();
    auto log = [&](const std::string& line) {
        if (!opt.verbose) return;
        const Micros t = clock_now() - start;
        std::fprintf(stderr, "tabulon-sim %4lld.%03lld %s\n", static_cast<long long>(t / 1000000),
                     static_cast<long long>(t / 1000 % 1000), line.c_str());
    };

    Device device(config, opt.faults, opt.seed, log);
    Session& session = device.session();
    std::deque<std::uint8_t>& out = device.output();

    const Micros run_deadline = start + static_cast<Micros>(opt.timeout * 1e6);
    Pacer pacer;
    Micros byte_time = 0;
    bool attached = false;
    bool gone = false;

    for (;;) {
        Nanos now_ns = clock_now_ns();
        Micros now = now_ns / 1000;
        if (opt.pace) {
            const long rate = pty.line_rate();
            if (rate != pacer.rate() || byte_time == 0) {
                log("pacing at " + std::to_string(rate) + " baud");
                pacer.set_rate(rate);
                byte_time = pacer.byte_time() / 1000;
                device.set_byte_time(byte_time);
            }
        }
        device.tick(now);
        if (session.phase() == Session::Phase::failed) break;
        if (stop_signal != 0) {
            if (!session.succeeded())
                session.fail("stopped by signal " + std::to_string(stop_signal) + " (" +
                             Session::phase_name(session.phase()) + ")");
            break;
        }
        if (gone) {
            if (!session.succeeded())
                session.fail(std::string("the PC side closed the line (") +
                             Session::phase_name(session.phase()) + ")");
            break;
        }
        if (now >= run_deadline) {
            if (!session.succeeded())
                session.fail("no end of the run within " +
                             std::to_string(static_cast<long>(opt.timeout)) + " s (" +
                             Session::phase_name(session.phase()) + ")");
            break;
        }

        // Write what may leave now.
        if (!out.empty() && (!opt.pace || pacer.may_send(now_ns))) {
            std::uint8_t chunk[512];
            std::size_t n = 0;
            while (n < (opt.pace ? 1u : sizeof chunk) && n < out.size()) {
                chunk[n] = out[n];
                ++n;
            }
            const ssize_t w = ::write(pty.master(), chunk, n);
            if (w > 0) {
                out.erase(out.begin(), out.begin() + w);
                if (opt.pace) pacer.sent(now_ns);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                if (attached) gone = true;
                else out.clear();
            }
        }

        // The wait ends at the first deadline to the nanosecond: a paced byte waits for
        // its own slot of the schedule, not for a whole millisecond.
        const Micros due = std::min(run_deadline, device.next_deadline());
        Nanos wake = due > kNever / 1000 ? kNever : due * 1000;
        short events = POLLIN;
        if (!out.empty()) {
            if (!opt.pace || pacer.may_send(now_ns)) events |= POLLOUT;
            else wake = std::min(wake, pacer.next_at());
        }
        now_ns = clock_now_ns();
        const Nanos wait = std::min<Nanos>(wake > now_ns ? wake - now_ns : 0, 1'000'000'000);
        const timespec timeout{static_cast<time_t>(wait / 1'000'000'000),
                               static_cast<long>(wait % 1'000'000'000)};
        pollfd p{pty.master(), events, 0};
        const int r = ::ppoll(&p, 1, &timeout, nullptr);
        if (r < 0 && errno != EINTR) {
            session.fail(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (r <= 0) continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t buffer[1024];
            const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
            if (n > 0) {
                if (!attached) {
                    attached = true;
                    pty.release_hold();
                    log("the PC side has opened " + pty.device());
                }
                device.receive(buffer, static_cast<std::size_t>(n), clock_now());
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (attached) gone = true;
            }
        }
    }

    if (session.succeeded()) {
        log("run complete: " + std::to_string(config.image.size()) + " bytes in " +
            std::to_string(session.blocks_sent()) + " blocks; " +
            std::to_string(device.faults().faults()) + " faults, " +
            std::to_string(device.peer().retransmissions()) + " frames sent again");
        return 0;
    }
    std::fprintf(stderr, "tabulon-sim: %s\n", session.failure().c_str());
    return kExitFailed;
}
