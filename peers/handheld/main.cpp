// tabulon-sim: the handheld's side of the Cordlet link on a pseudo-terminal, for one backup run
// of the dump tool: boot service, code download, keep-alive, then the pack.
//
// The run in steps: the command line (peers/handheld/options.h); the files it names, all read
// or written before the device exists; the line (the pseudo-terminal and its --link name,
// whose clean-up is the Line's alone, at every return); the serving loop; the verdict.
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
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "peers/handheld/codefile.h"
#include "peers/handheld/device.h"
#include "peers/handheld/options.h"
#include "peers/handheld/pack.h"
#include "peers/handheld/pacer.h"
#include "peers/handheld/pty.h"
#include "peers/handheld/session.h"

namespace {

using namespace handheld;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int usage_error(const std::string& what) {
    std::fprintf(stderr, "tabulon-sim: %s (see --help)\n", what.c_str());
    return kExitUsage;
}

int setup_error(const std::string& what) {
    std::fprintf(stderr, "tabulon-sim: %s\n", what.c_str());
    return kExitUsage;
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

// ---- The files of the command line ---------------------------------------------------------

bool read_code_file(const Options& opt, CodeFile& code, std::string& error) {
    const std::string path = opt.code.empty() ? default_code_file() : opt.code;
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, bytes, error)) return false;
    if (parse_code_file(bytes, code, error)) return true;
    error = path + ": " + error;
    return false;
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

// The pack served: the image of --pack, or a generated one (and the files that splitting it
// must give, for --expect).
bool load_pack(const Options& opt, SessionConfig& config, std::string& error) {
    if (!opt.pack.empty()) {
        std::vector<std::uint8_t> file;
        if (!read_file(opt.pack, file, error)) return false;
        if (!read_tpk(file, config.image, error)) {
            error = opt.pack + ": " + error;
            return false;
        }
        std::copy(file.begin() + 3, file.begin() + 6, config.length_bytes);
        return true;
    }
    const PackModel model = generate_pack(static_cast<std::size_t>(opt.generate), opt.seed);
    config.image = model.image;
    if (!opt.expect.empty() && !write_expected(opt.expect, model, opt.answers, error)) return false;
    const std::size_t n = config.image.size();
    config.length_bytes[0] = static_cast<std::uint8_t>(n >> 16);
    config.length_bytes[1] = static_cast<std::uint8_t>(n >> 8);
    config.length_bytes[2] = static_cast<std::uint8_t>(n);
    return true;
}

// Everything the command line names, found good before the device exists.
bool configure(const Options& opt, SessionConfig& config, std::string& error) {
    if (!read_code_file(opt, config.code, error)) return false;
    config.load_address = static_cast<std::uint16_t>(opt.load_address);
    config.status = static_cast<int>(opt.status);
    config.fail_after = opt.fail_after;
    config.fail_status = static_cast<std::uint8_t>(opt.fail_status);
    config.block = static_cast<std::size_t>(opt.block);
    config.keepalive_interval = static_cast<Micros>(opt.keepalive_ms) * 1000;
    config.identify = !opt.anonymous;
    if (!load_pack(opt, config, error)) return false;
    return opt.save.empty() || write_file(opt.save, tpk_file(config.image), error);
}

// ---- The line ----------------------------------------------------------------------------

volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop_signal(int signo) { stop_signal = signo; }

// The pseudo-terminal and its --link name. Going out of scope it closes the one and removes
// the other, also after SIGINT, SIGTERM or SIGHUP, which end the serving loop.
class Line {
public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line() {
        if (!link_.empty()) ::unlink(link_.c_str());
    }

    bool open(const std::string& link, std::string& error) {
        if (!pty_.open(error)) return false;
        if (!link.empty() && !make_link(link, error)) return false;
        struct sigaction stop {};
        stop.sa_handler = on_stop_signal;
        sigemptyset(&stop.sa_mask);
        for (int signo : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signo, &stop, nullptr);
        return true;
    }
    Pty& pty() { return pty_; }

private:
    bool make_link(const std::string& link, std::string& error) {
        struct stat st {};
        if (::lstat(link.c_str(), &st) == 0) {
            // Only an earlier link is replaced; any other file stays.
            if (!S_ISLNK(st.st_mode)) {
                error = "--link " + link + ": exists and is not a symbolic link";
                return false;
            }
            ::unlink(link.c_str());
        }
        if (::symlink(pty_.device().c_str(), link.c_str()) != 0) {
            error = "cannot link " + link + " to " + pty_.device() + ": " + std::strerror(errno);
            return false;
        }
        link_ = link;
        return true;
    }

    Pty pty_;
    std::string link_;
};

// ---- Serving -----------------------------------------------------------------------------

Device::Log verbose_log(bool verbose, Micros start) {
    if (!verbose) return [](const std::string&) {};
    return [start](const std::string& line) {
        const Micros t = clock_now() - start;
        std::fprintf(stderr, "tabulon-sim %4lld.%03lld %s\n", static_cast<long long>(t / 1000000),
                     static_cast<long long>(t / 1000 % 1000), line.c_str());
    };
}

// What the serving loop's steps share.
struct Run {
    const Options& opt;
    Pty& pty;
    Device& device;
    const Device::Log& log;
    Micros deadline;
    Pacer pacer;
    Micros byte_time = 0;
    bool attached = false;  // the PC side has sent its first byte
    bool gone = false;      // ... and has closed the line since

    Session& session() { return device.session(); }
    std::deque<std::uint8_t>& out() { return device.output(); }
};

// With --pace, bytes leave at the rate that the PC side set last.
void follow_line_rate(Run& run) {
    if (!run.opt.pace) return;
    const long rate = run.pty.line_rate();
    if (rate == run.pacer.rate() && run.byte_time != 0) return;
    run.log("pacing at " + std::to_string(rate) + " baud");
    run.pacer.set_rate(rate);
    run.byte_time = run.pacer.byte_time() / 1000;
    run.device.set_byte_time(run.byte_time);
}

// True when the run is over: it failed, or ends now (a signal, the line closed, the deadline;
// a run that has not succeeded by then fails with the reason).
bool over(Run& run, Micros now) {
    Session& session = run.session();
    if (session.phase() == Session::Phase::failed) return true;
    std::string why;
    if (stop_signal != 0) why = "stopped by signal " + std::to_string(stop_signal);
    else if (run.gone) why = "the PC side closed the line";
    else if (now >= run.deadline)
        why = "no end of the run within " + std::to_string(run.opt.timeout_s) + " s";
    else return false;
    if (!session.succeeded()) session.fail(why + " (" + Session::phase_name(session.phase()) + ")");
    return true;
}

// Writes what may leave now: everything waiting, or one byte on a paced line.
void send(Run& run, Nanos now_ns) {
    std::deque<std::uint8_t>& out = run.out();
    if (out.empty() || (run.opt.pace && !run.pacer.may_send(now_ns))) return;
    std::uint8_t chunk[512];
    std::size_t n = 0;
    while (n < (run.opt.pace ? 1u : sizeof chunk) && n < out.size()) {
        chunk[n] = out[n];
        ++n;
    }
    const ssize_t w = ::write(run.pty.master(), chunk, n);
    if (w > 0) {
        out.erase(out.begin(), out.begin() + w);
        if (run.opt.pace) run.pacer.sent(now_ns);
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        if (run.attached) run.gone = true;
        else out.clear();
    }
}

// Waits for the line until the first deadline, to the nanosecond: a paced byte waits for its
// own slot of the schedule, not for a whole millisecond. -1 when the wait failed (the session
// says why), else ppoll's count.
int wait_for_line(Run& run, Nanos now_ns, pollfd& p) {
    const Micros due = std::min(run.deadline, run.device.next_deadline());
    Nanos wake = due > kNever / 1000 ? kNever : due * 1000;
    short events = POLLIN;
    if (!run.out().empty()) {
        if (!run.opt.pace || run.pacer.may_send(now_ns)) events |= POLLOUT;
        else wake = std::min(wake, run.pacer.next_at());
    }
    now_ns = clock_now_ns();
    const Nanos wait = std::min<Nanos>(wake > now_ns ? wake - now_ns : 0, 1'000'000'000);
    const timespec timeout{static_cast<time_t>(wait / 1'000'000'000),
                           static_cast<long>(wait % 1'000'000'000)};
    p = pollfd{run.pty.master(), events, 0};
    const int r = ::ppoll(&p, 1, &timeout, nullptr);
    if (r >= 0 || errno == EINTR) return r < 0 ? 0 : r;
    run.session().fail(std::string("poll failed: ") + std::strerror(errno));
    return -1;
}

// Takes what the PC side sent; its first byte says it has the device open.
void receive(Run& run, const pollfd& p) {
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    std::uint8_t buffer[1024];
    const ssize_t n = ::read(run.pty.master(), buffer, sizeof buffer);
    if (n > 0) {
        if (!run.attached) {
            run.attached = true;
            run.pty.release_hold();
            run.log("the PC side has opened " + run.pty.device());
        }
        run.device.receive(buffer, static_cast<std::size_t>(n), clock_now());
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (run.attached) run.gone = true;
    }
}

void serve(Run& run) {
    for (;;) {
        const Nanos now_ns = clock_now_ns();
        follow_line_rate(run);
        run.device.tick(now_ns / 1000);
        if (over(run, now_ns / 1000)) return;
        send(run, now_ns);
        pollfd p{};
        const int ready = wait_for_line(run, now_ns, p);
        if (ready < 0) return;
        if (ready > 0) receive(run, p);
    }
}

int verdict(Device& device, const SessionConfig& config, const Device::Log& log) {
    Session& session = device.session();
    if (!session.succeeded()) {
        std::fprintf(stderr, "tabulon-sim: %s\n", session.failure().c_str());
        return kExitFailed;
    }
    log("run complete: " + std::to_string(config.image.size()) + " bytes in " +
        std::to_string(session.blocks_sent()) + " blocks; " +
        std::to_string(device.faults().faults()) + " faults, " +
        std::to_string(device.peer().retransmissions()) + " frames sent again");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const ParsedOptions parsed = parse_options(argc, argv);
    if (parsed.help) {
        std::fputs(kHelpText, stdout);
        return 0;
    }
    if (!parsed.error.empty()) return usage_error(parsed.error);
    const Options& opt = parsed.options;

    std::string error;
    SessionConfig config;
    if (!configure(opt, config, error)) return setup_error(error);
    Line line;
    if (!line.open(opt.link, error)) return setup_error(error);
    std::printf("%s\n", line.pty().device().c_str());
    std::fflush(stdout);

    const Micros start = clock_now();
    const Device::Log log = verbose_log(opt.verbose, start);
    Device device(config, opt.faults, opt.seed, log);
    Run run{opt, line.pty(), device, log, start + static_cast<Micros>(opt.timeout_s) * 1'000'000};
    serve(run);
    return verdict(device, config, log);
}
