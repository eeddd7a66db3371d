// The dump tool's end from outside: host signals that end it (a terminal closed, a logout,
// the front end closing its window, output to a reader that has gone), standard input at its
// end or closed, a line whose far end goes, and a serial device that cannot be opened. Every
// run must end promptly through the exit list, with the signal in its exit status, no
// partial image and the line put back.
#include "backup_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using e2e::BackupRun;

const std::string fatal_tail = "\r\n\nFatal error - Aborting\r\n";
const std::string key_prompt = "then press a key on the PC.";
const std::string esc_pressed = "ESC pressed" + fatal_tail;
const std::string earlier_image = std::string("TPK\x00\x00\x02\x41\x42\xFF\xFF", 10);

// The tool ends within a second of what ends it; the bound only keeps a loaded machine from
// failing the test and stays far below the link's own give-up time (60 connects, 69 s).
constexpr int end_deadline_ms = 10000;

struct Signal {
    int number;
    const char* name;
};
const Signal ending_signals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct SignalRun : BackupRun {
    int device_view = -1;  // the test's own descriptor of the line, to look at its settings
    termios line_before{};

    void TearDown() override {
        if (device_view >= 0) close(device_view);
    }

    // The simulator, an earlier image under the target name, and a look at the line's
    // settings before the tool has touched it.
    void start(std::vector<std::string> sim_args) {
        ASSERT_NO_FATAL_FAILURE(start_simulator(std::move(sim_args)));
        {
            std::ofstream out(run_folder / "NAME.TPK", std::ios::binary);
            out << earlier_image;
        }
        device_view = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(device_view, 0) << device;
        ASSERT_EQ(tcgetattr(device_view, &line_before), 0);
    }

    // After the tool has ended: the line as it found it, no partial image left.
    void expect_line_back_and_no_partial_image() {
        termios now{};
        ASSERT_EQ(tcgetattr(device_view, &now), 0);
        EXPECT_TRUE(same_settings(now, line_before)) << "the line's settings were not put back";
        EXPECT_FALSE(run_file("NAME.TP$").has_value()) << "the partial image was left behind";
    }

    // Ends the tool with the signal and checks the end: through exit, 128 + the signal.
    void expect_signal_ends_run(const Signal& s) {
        tool->send_signal(s.number);
        EXPECT_EQ(tool->finish(end_deadline_ms), 128 + s.number) << tool->output();
        EXPECT_TRUE(tool->exited()) << "killed by the signal instead of ending through exit";
        expect_line_back_and_no_partial_image();
    }
};

// A pseudo-terminal as the tool's keyboard: the test holds the master and a descriptor of the
// terminal side of its own, to look at its settings.
struct Terminal {
    int master = -1;
    int view = -1;
    std::string name;
    termios before{};
    bool open_one() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        name = ptsname(master);
        view = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return view >= 0 && tcgetattr(view, &before) == 0;
    }
    ~Terminal() {
        if (view >= 0) close(view);
        if (master >= 0) close(master);
    }
};

TEST_F(SignalRun, EndingSignalAtTheKeyWaitEndsTheRunAndLeavesTheEarlierImage) {
    for (bool on_terminal : {false, true}) {
        for (const Signal& s : ending_signals) {
            SCOPED_TRACE(std::string(s.name) +
                         (on_terminal ? " keys from a terminal" : " keys from a pipe"));
            Terminal keyboard;
            if (on_terminal) {
                ASSERT_TRUE(keyboard.open_one());
            }
            ASSERT_NO_FATAL_FAILURE(start({"--generate", "1500"}));
            e2e::ChildOptions o;
            o.args = {"NAME"};
            o.cwd = run_folder.string();
            o.env["PAKDUMP_COM1"] = device;
            if (on_terminal) o.input_file = keyboard.name;
            tool = std::make_unique<e2e::Child>(e2e::pakdump_path(), o);
            ASSERT_TRUE(tool->wait_for(key_prompt, 60000)) << tool->output();
            if (on_terminal) {
                // The keyboard is read (and the terminal raw) once the key wait has begun.
                termios raw{};
                for (int i = 0; i < 200; ++i) {
                    ASSERT_EQ(tcgetattr(keyboard.view, &raw), 0);
                    if (!(raw.c_lflag & ICANON)) break;
                    tool->wait_for("never printed", 10);
                }
                ASSERT_EQ(raw.c_lflag & ICANON, 0u) << "the terminal was not made raw";
            }
            expect_signal_ends_run(s);
            EXPECT_EQ(run_file("NAME.TPK"), earlier_image);
            if (on_terminal) {
                termios now{};
                ASSERT_EQ(tcgetattr(keyboard.view, &now), 0);
                EXPECT_TRUE(same_settings(now, keyboard.before)) << "the terminal was left raw";
            }
            TearDown();
            device_view = -1;
        }
    }
}

TEST_F(SignalRun, EndingSignalDuringAPacedTransferRemovesThePartialImage) {
    for (const Signal& s : ending_signals) {
        SCOPED_TRACE(s.name);
        // At the line rate a 64 KB pack takes over a minute: the signal finds it under way.
        ASSERT_NO_FATAL_FAILURE(start({"--generate", "65536", "--pace"}));
        start_tool({"NAME"});
        ASSERT_TRUE(press_key_until_transfer("Loading pack data block 2\r")) << tool->output();
        ASSERT_TRUE(run_file("NAME.TP$").has_value()) << "no partial image to remove";
        expect_signal_ends_run(s);
        EXPECT_EQ(run_file("NAME.TPK"), earlier_image);
        TearDown();
        device_view = -1;
    }
}

TEST_F(SignalRun, EndingSignalAtAQuestionKeepsTheNewImage) {
    ASSERT_NO_FATAL_FAILURE(
        start({"--generate", "1500", "--save", (temp.path / "served.tpk").string()}));
    start_tool({"NAME"});
    ASSERT_TRUE(press_key_until_transfer()) << tool->output();
    ASSERT_TRUE(tool->wait_for("break the pack image into parts (Y/N) ?", 60000)) << tool->output();
    expect_signal_ends_run({SIGTERM, "SIGTERM"});
    EXPECT_EQ(run_file("NAME.TPK"), e2e::read_file(temp.path / "served.tpk"));
}

TEST_F(SignalRun, HangUpIgnoredByWhoStartedTheToolIsIgnoredAndTerminationStillEndsIt) {
    // A run under nohup: the hang-up stays ignored, the run goes on.
    ASSERT_NO_FATAL_FAILURE(start({"--generate", "1500"}));
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &before);
    start_tool({"NAME"});
    sigaction(SIGHUP, &before, nullptr);
    ASSERT_TRUE(tool->wait_for(key_prompt, 60000)) << tool->output();
    tool->send_signal(SIGHUP);
    ASSERT_TRUE(press_key_until_transfer()) << tool->output();
    ASSERT_TRUE(tool->wait_for("break the pack image into parts (Y/N) ?", 60000)) << tool->output();
    expect_signal_ends_run({SIGTERM, "SIGTERM"});
}

TEST_F(SignalRun, OutputToAReaderThatHasGoneEndsTheRunThroughTheExitList) {
    ASSERT_NO_FATAL_FAILURE(start({"--generate", "65536", "--pace"}));
    start_tool({"NAME"});
    ASSERT_TRUE(press_key_until_transfer("Loading pack data block 2\r")) << tool->output();
    // The next block's progress line finds nobody reading.
    tool->close_output();
    EXPECT_EQ(tool->finish(end_deadline_ms), 128 + SIGPIPE);
    EXPECT_TRUE(tool->exited());
    expect_line_back_and_no_partial_image();
    EXPECT_EQ(run_file("NAME.TPK"), earlier_image);
}

// ---- Standard input at its end ----------------------------------------------------------------

struct EndedInput {
    const char* what;
    std::string input_file;  // empty: the pipe for keys, closed by the test
};
const EndedInput ended_inputs[] = {{"a closed pipe", ""}, {"/dev/null", "/dev/null"}};

TEST_F(SignalRun, InputAtItsEndIsEscSoTheTransferStartsAndTheFirstQuestionEnds) {
    for (const EndedInput& in : ended_inputs) {
        SCOPED_TRACE(in.what);
        ASSERT_NO_FATAL_FAILURE(
            start({"--generate", "1500", "--save", (temp.path / "served.tpk").string()}));
        e2e::ChildOptions o;
        o.args = {"NAME"};
        o.cwd = run_folder.string();
        o.env["PAKDUMP_COM1"] = device;
        o.input_file = in.input_file;
        tool = std::make_unique<e2e::Child>(e2e::pakdump_path(), o);
        tool->close_input();
        EXPECT_EQ(tool->finish(60000), 131) << tool->output();
        const std::string& out = tool->output();
        EXPECT_NE(out.find("Loading pack data block"), std::string::npos) << out;
        EXPECT_NE(out.find("break the pack image into parts (Y/N) ?\r\n" + esc_pressed),
                  std::string::npos)
            << out;
        EXPECT_EQ(run_file("NAME.TPK"), e2e::read_file(temp.path / "served.tpk"));
        expect_line_back_and_no_partial_image();
        TearDown();
        device_view = -1;
    }
}

TEST_F(SignalRun, InputThatEndsAtAQuestionIsEsc) {
    struct Case {
        std::vector<std::string> answers;  // given before the input ends
        const char* question;              // the question that finds it ended
    };
    const Case cases[] = {
        {{}, "break the pack image into parts (Y/N) ?"},
        {{"Y", "N"}, "include deleted records (Y/N) ?"},
    };
    const char* questions[] = {"break the pack image into parts (Y/N) ?",
                               "produce .TPL source files (Y/N) ?"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        ASSERT_NO_FATAL_FAILURE(start({"--generate", "1500"}));
        start_tool({"NAME"});
        ASSERT_TRUE(press_key_until_transfer()) << tool->output();
        for (std::size_t i = 0; i < c.answers.size(); ++i)
            ASSERT_TRUE(answer(questions[i], c.answers[i])) << tool->output();
        ASSERT_TRUE(tool->wait_for(c.question, 60000)) << tool->output();
        tool->close_input();
        EXPECT_EQ(tool->finish(end_deadline_ms), 131) << tool->output();
        EXPECT_NE(tool->output().find(std::string(c.question) + "\r\n" + esc_pressed),
                  std::string::npos)
            << tool->output();
        expect_line_back_and_no_partial_image();
        TearDown();
        device_view = -1;
    }
}

// ---- Standard descriptors closed by the caller ----------------------------------------------

// `pakdump NAME` started through the shell with some of descriptors 0, 1 and 2 closed.
std::unique_ptr<e2e::Child> tool_with_closed(const BackupRun& run, const std::string& closing) {
    e2e::ChildOptions o;
    o.args = {"-c", "exec \"$0\" NAME " + closing, e2e::pakdump_path()};
    o.cwd = run.run_folder.string();
    o.env["PAKDUMP_COM1"] = run.device;
    return std::make_unique<e2e::Child>("/bin/sh", o);
}

// A closed standard input is input at its end (the transfer starts, the first question
// ends the run with the image kept); closed output goes nowhere, and the run's own pipes
// and files never take those numbers (the console would write into the serial line, the
// keyboard read the program's own pipe and wait for ever).
TEST_F(SignalRun, ClosedStandardDescriptorsLeaveARunThatEndsAsWithInputAtItsEnd) {
    struct Case {
        const char* closing;  // the shell's redirections
        bool output_seen;
    };
    const Case cases[] = {{"0<&-", true}, {"0<&- 2>&-", true}, {"0<&- 1>&- 2>&-", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closing);
        ASSERT_NO_FATAL_FAILURE(
            start({"--generate", "1500", "--save", (temp.path / "served.tpk").string()}));
        tool = tool_with_closed(*this, c.closing);
        EXPECT_EQ(tool->finish(60000), 131) << tool->output() << tool->errors();
        if (c.output_seen) {
            EXPECT_NE(tool->output().find("Loading pack data block"), std::string::npos)
                << tool->output();
            EXPECT_NE(
                tool->output().find("break the pack image into parts (Y/N) ?\r\n" + esc_pressed),
                std::string::npos)
                << tool->output();
        } else {
            EXPECT_EQ(tool->output(), "");
        }
        EXPECT_EQ(run_file("NAME.TPK"), e2e::read_file(temp.path / "served.tpk"));
        expect_line_back_and_no_partial_image();
        // The handheld saw a whole, clean session once nobody holds the line any more.
        TearDown();
        device_view = -1;
        EXPECT_EQ(simulator_result(), 0) << sim->errors();
    }
}

// ---- A line whose far end goes ------------------------------------------------------------

// The simulator ends at a point of the run, taking its end of the pseudo-terminal with it
// (as a pulled adapter or a handheld's cable does): the host says so at once, and the run
// ends right after with "Link lost" and the host's reason, through the abort path, long
// before the link's retries would give up (over two minutes); the earlier image is kept.
TEST_F(SignalRun, FarEndThatGoesEndsTheRunAtOnceWithLinkLostAndTheHostsReason) {
    struct Case {
        const char* where;
        std::vector<std::string> sim_args;
        bool (*reach)(BackupRun& run);
    };
    const Case cases[] = {
        {"at the key wait",
         {"--generate", "1500"},
         [](BackupRun& run) { return run.tool->wait_for(key_prompt, 60000); }},
        {"mid-transfer",
         {"--generate", "65536", "--pace"},
         [](BackupRun& run) {
             return run.press_key_until_transfer("Loading pack data block 2\r") &&
                    run.run_file("NAME.TP$").has_value();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_NO_FATAL_FAILURE(start(c.sim_args));
        start_tool({"NAME"});
        ASSERT_TRUE(c.reach(*this)) << tool->output() << tool->errors();
        const std::size_t seen = tool->output().size();
        sim->kill_now();
        EXPECT_EQ(tool->finish(end_deadline_ms), 131) << tool->output() << tool->errors();
        EXPECT_TRUE(tool->exited());
        // First the host's note, with its reason; then the tool's last words, with the same.
        const std::string note = "lost " + device + ": ";
        const std::string& errors = tool->errors();
        const std::size_t at = errors.find(note);
        ASSERT_NE(at, std::string::npos) << errors;
        const std::size_t end = errors.find('\n', at);
        ASSERT_NE(end, std::string::npos) << errors;
        const std::string reason = errors.substr(at + note.size(), end - at - note.size());
        EXPECT_TRUE(reason == "hung up" || reason == std::strerror(EIO)) << reason;
        const std::string last_words = "Link lost: " + reason + fatal_tail;
        const std::string& out = tool->output();
        ASSERT_GE(out.size(), seen + last_words.size()) << out;
        EXPECT_EQ(out.substr(out.size() - last_words.size()), last_words) << out;
        EXPECT_EQ(out.find("Link failure", seen), std::string::npos) << out;
        EXPECT_EQ(run_file("NAME.TPK"), earlier_image);
        EXPECT_FALSE(run_file("NAME.TP$").has_value()) << "the partial image was left behind";
        TearDown();
        device_view = -1;
    }
}

// ---- A serial device that cannot be opened ------------------------------------------------

TEST(SerialDevice, DeviceThatCannotBeOpenedEndsTheRunAtOnceWithNoLink) {
    struct Case {
        const char* device;
        std::vector<std::string> args;
        const char* variable;
        const char* reason;
    };
    const Case cases[] = {
        {"/nonexistent/ttyUSB9", {"NAME"}, "PAKDUMP_COM1", "No such file or directory"},
        {"/nonexistent/ttyUSB9",
         {"NAME", "9600", "2"},
         "PAKDUMP_COM2",
         "No such file or directory"},
        {"/dev/null", {"NAME", "4800"}, "PAKDUMP_COM1", "Inappropriate ioctl for device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.device);
        e2e::TempFolder folder;
        // The code file is looked for before the port: it must be there to reach the port.
        std::filesystem::copy_file(e2e::build_dir() + "/bin/PAKDUMP.BIN",
                                   folder.path / "PAKDUMP.BIN");
        e2e::ChildOptions o;
        o.args = c.args;
        o.cwd = folder.path.string();
        o.env[c.variable] = c.device;
        e2e::Child tool(e2e::pakdump_path(), o);
        EXPECT_EQ(tool.finish(end_deadline_ms), 131) << tool.output();
        EXPECT_NE(tool.output().find("press the EXE key.\n\r\nNo Link" + fatal_tail),
                  std::string::npos)
            << tool.output();
        EXPECT_EQ(tool.errors(), std::string("cannot open ") + c.device + ": " + c.reason +
                                     " (set " + c.variable + ")\n");
        EXPECT_FALSE(std::filesystem::exists(folder.path / "NAME.TPK"));
    }
}

}  // namespace
