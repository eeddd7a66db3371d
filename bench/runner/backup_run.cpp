// One whole backup run of the dump tool against the handheld simulator, measured and judged,
// printed as one line of name=value fields:
//
//   outcome  ok       exit code 35 and an image byte-identical to the served pack
//            fatal    a fatal message, its exit code and no image under the target name
//            corrupt  an image that differs, an image beside a failure, or 35 without image
//            hang     the tool had not ended within the bound and was killed
//            setup    the simulator could not be started
//   exit, wall (s), cpu (s, the tool's own), transfer (s, first block shown to "Pack
//   transferred"), split (s, last answer to the end), and with --count-line the bytes on the
//   line both ways during the transfer and during the whole run.
//
// With --pty-copy BYTES it instead copies that many bytes through a pseudo-terminal in raw
// mode and prints the time: the limit of the unpaced transfer.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/child.h"
#include "relay.h"

namespace fs = std::filesystem;
using test_common::Child;
using test_common::ChildOptions;
using test_common::now_s;

namespace {

struct Options {
    std::string sim, pakdump, code;
    std::string bytes = "4096";
    std::string seed = "1";
    std::string faults;
    std::string block;
    bool pace = false;
    bool count_line = false;
    bool keep = false;
    bool verbose_sim = false;
    std::string answers = "N";
    double timeout = 300;
    std::string name = "SOAK";
    long pty_copy = -1;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "pv-backup-run: %s\n"
                 "usage: pv-backup-run --sim P --pakdump P --code P [--bytes N] [--seed S]\n"
                 "         [--faults R] [--block N] [--pace] [--answers N|YYYY] [--timeout S]\n"
                 "         [--count-line] [--keep] [--verbose-sim]\n"
                 "       pv-backup-run --pty-copy BYTES\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value of " + a).c_str());
            return argv[++i];
        };
        if (a == "--sim") o.sim = value();
        else if (a == "--pakdump") o.pakdump = value();
        else if (a == "--code") o.code = value();
        else if (a == "--bytes") o.bytes = value();
        else if (a == "--seed") o.seed = value();
        else if (a == "--faults") o.faults = value();
        else if (a == "--block") o.block = value();
        else if (a == "--pace") o.pace = true;
        else if (a == "--count-line") o.count_line = true;
        else if (a == "--keep") o.keep = true;
        else if (a == "--verbose-sim") o.verbose_sim = true;
        else if (a == "--answers") o.answers = value();
        else if (a == "--timeout") o.timeout = std::atof(value().c_str());
        else if (a == "--pty-copy") o.pty_copy = std::atol(value().c_str());
        else usage(("unknown option " + a).c_str());
    }
    if (o.pty_copy < 0 && (o.sim.empty() || o.pakdump.empty() || o.code.empty()))
        usage("--sim, --pakdump and --code are needed");
    // The tool runs in a folder of its own.
    for (std::string* p : {&o.sim, &o.pakdump, &o.code})
        if (!p->empty()) *p = fs::absolute(*p).string();
    return o;
}

std::string read_all(const fs::path& p, bool& found) {
    std::ifstream in(p, std::ios::binary);
    found = bool(in);
    return found ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// The message in front of "Fatal error - Aborting", as one word-safe field.
std::string fatal_message(const std::string& out) {
    std::size_t at = out.rfind("Fatal error - Aborting");
    if (at == std::string::npos) return "";
    std::string before = out.substr(0, at);
    while (!before.empty() && (before.back() == '\r' || before.back() == '\n')) before.pop_back();
    std::size_t line = before.find_last_of("\r\n");
    std::string text = line == std::string::npos ? before : before.substr(line + 1);
    if (text.empty()) text = "(none)";
    for (char& c : text)
        if (c == ' ' || c == '"') c = '_';
    return text;
}

int pty_copy(long bytes) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(slave, TCSANOW, &t);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 131 + 7);
    double t0 = now_s();
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n =
                write(master, data.data() + done, std::min<std::size_t>(4096, data.size() - done));
            if (n > 0) done += std::size_t(n);
            else if (errno != EINTR) break;
        }
    });
    std::size_t got = 0;
    std::uint8_t buf[4096];
    while (got < data.size()) {
        ssize_t n = read(slave, buf, sizeof buf);
        if (n > 0) got += std::size_t(n);
        else if (n < 0 && errno != EINTR) break;
    }
    writer.join();
    double wall = now_s() - t0;
    std::printf("outcome=%s bytes=%zu wall=%.4f\n", got == data.size() ? "ok" : "short", got, wall);
    return got == data.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    if (o.pty_copy >= 0) return pty_copy(o.pty_copy);

    char pattern[] = "/tmp/pv-backup-run-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) {
        std::printf("outcome=setup detail=no_temporary_folder\n");
        return 1;
    }
    fs::path temp = made, run = temp / "run";
    fs::create_directories(run);
    std::error_code ec;
    fs::copy_file(o.code, run / "PAKDUMP.BIN", ec);

    std::vector<std::string> sim_args{"--generate", o.bytes,
                                      "--seed",     o.seed,
                                      "--save",     (temp / "served.tpk").string(),
                                      "--timeout",  std::to_string(int(o.timeout) + 30)};
    if (!o.faults.empty()) sim_args.insert(sim_args.end(), {"--faults", o.faults});
    if (!o.block.empty()) sim_args.insert(sim_args.end(), {"--block", o.block});
    if (o.pace) sim_args.push_back("--pace");
    if (o.verbose_sim) sim_args.push_back("--verbose");
    ChildOptions so;
    so.args = sim_args;
    auto sim = std::make_unique<Child>(o.sim, so);
    if (!sim->wait_for("\n", 10000)) {
        std::printf("outcome=setup detail=no_device\n");
        fs::remove_all(temp, ec);
        return 1;
    }
    std::string device = sim->output().substr(0, sim->output().find('\n'));

    runner::Relay relay;
    if (o.count_line) {
        std::string error;
        if (!relay.open(device, B9600, error)) {
            std::printf("outcome=setup detail=%s\n", "relay_not_opened");
            fs::remove_all(temp, ec);
            return 1;
        }
        device = relay.device();
    }

    ChildOptions to;
    to.args = {o.name};
    to.cwd = run.string();
    to.env["PAKDUMP_COM1"] = device;
    for (const char* v : {"PAKDUMP_COM2", "PAKDUMP_DOS_VERSION", "PAKDUMP_DOS_MEMORY"})
        to.env[v] = std::nullopt;
    const double deadline = now_s() + o.timeout;
    // What is left of the bound, in the milliseconds the runner waits in.
    auto left = [&] { return int(std::max(0.0, deadline - now_s()) * 1000); };
    Child tool(o.pakdump, to);

    // The key that starts the transfer: pressed until the transfer has begun, since a key
    // typed before the tool empties its keyboard buffer is thrown away.
    double last_answer = 0;
    if (tool.wait_for("then press a key on the PC.", left())) {
        std::size_t from = tool.output().size();
        while (left() > 0) {
            tool.send("x");
            if (tool.wait_for("Loading pack data block", std::min(500, left()), from)) break;
            if (tool.output().find("Pack not loaded") != std::string::npos) break;
            if (tool.output().find("Fatal error") != std::string::npos) break;
        }
        const char* questions[] = {
            "break the pack image into parts (Y/N) ?", "produce .TPL source files (Y/N) ?",
            "include deleted records (Y/N) ?", "include all deleted blocks? (Y/N) ?"};
        for (std::size_t i = 0; i < o.answers.size() && i < 4; ++i) {
            if (!tool.wait_for(questions[i], left())) break;
            tool.send(std::string(1, o.answers[i]));
            last_answer = now_s();
        }
    }
    int code = tool.finish(left());
    double ended = now_s();
    sim->finish(5000);

    const std::string& out = tool.output();
    bool have_image = false, have_served = false;
    std::string image = read_all(run / (o.name + ".TPK"), have_image);
    std::string served = read_all(temp / "served.tpk", have_served);

    std::string outcome, detail;
    if (tool.killed()) {
        outcome = "hang";
        detail = have_image ? "image_left" : "-";
    } else if (have_image) {
        if (code == 35 && have_served && image == served) {
            outcome = "ok";
        } else {
            outcome = "corrupt";
            detail = image == served ? "image_beside_failure" : "image_differs";
        }
    } else if (code == 35) {
        outcome = "corrupt";
        detail = "no_image_after_35";
    } else {
        std::string message = fatal_message(out);
        outcome = message.empty() ? "other" : "fatal";
        detail = message.empty() ? "no_message" : message;
        // The engine's abort has no message of its own: name the stage it ended.
        if (code == 2 && !message.empty()) {
            const char* stage =
                out.find("Loading pack data block") != std::string::npos ? "transfer"
                : out.find("Place pack") != std::string::npos            ? "waiting_for_the_key"
                : out.find("Loading code") != std::string::npos          ? "code_download"
                                                                         : "boot_service";
            detail = std::string("engine_abort_in_") + stage;
        }
    }
    if (detail.empty()) detail = "-";

    double transfer = -1;
    std::uint64_t tx = 0, rx = 0, all_tx = 0, all_rx = 0;
    std::size_t first = out.find("Loading pack data block");
    std::size_t done = out.find("Pack transferred");
    double t_first = 0, t_done = 0;
    if (first != std::string::npos && done != std::string::npos) {
        t_first = tool.output_time(first);
        t_done = tool.output_time(done);
        transfer = t_done - t_first;
    }
    if (o.count_line) {
        relay.stop();
        if (transfer >= 0) relay.count(t_first, t_done, tx, rx);
        relay.totals(all_tx, all_rx);
    }
    std::printf("outcome=%s exit=%d wall=%.3f cpu=%.3f transfer=%.3f split=%.3f", outcome.c_str(),
                code, tool.wall_s(), tool.cpu_s(), transfer,
                last_answer > 0 ? ended - last_answer : -1.0);
    if (o.count_line)
        std::printf(" line_out=%llu line_in=%llu run_out=%llu run_in=%llu", (unsigned long long)tx,
                    (unsigned long long)rx, (unsigned long long)all_tx, (unsigned long long)all_rx);
    std::printf(" detail=%s\n", detail.c_str());
    if (o.keep) {
        std::fprintf(stderr, "kept %s\n--- tool output ---\n%s\n--- simulator ---\n%s\n",
                     temp.c_str(), out.c_str(), sim->errors().c_str());
    } else {
        fs::remove_all(temp, ec);
    }
    return 0;
}
