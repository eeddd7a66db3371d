// Running a built program as a child process for end-to-end tests: its stdout and stderr
// are read through pipes, its stdin is a pipe the test writes keys into, and every wait has
// a hard time limit after which the child is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

inline std::string build_dir() { return PV_BUILD_DIR; }
inline std::string pakdump_path() { return build_dir() + "/bin/pakdump"; }

// A fresh empty folder for one test, removed when the object goes.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        char pattern[] = "/tmp/pakdump-e2e-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "/tmp";
    }
    ~TempFolder() {
        std::error_code ec;
        if (path != "/tmp") std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

struct ChildOptions {
    std::vector<std::string> args;  // without the program name
    // Variables to set (a value) or to remove (nullopt) on top of the test's environment.
    // The PAKDUMP_ settings are removed unless given here.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;  // empty: the test's current folder
    // stdin read from this file (for example /dev/null) instead of a pipe for keys.
    std::string input_file;
};

class Child {
public:
    using Clock = std::chrono::steady_clock;

    Child(const std::string& program, const ChildOptions& options) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        std::map<std::string, std::optional<std::string>> env = options.env;
        for (const char* name : {"PAKDUMP_DOS_VERSION", "PAKDUMP_DOS_MEMORY", "PAKDUMP_COM1",
                                 "PAKDUMP_COM2"})
            if (!env.count(name)) env[name] = std::nullopt;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            if (!options.input_file.empty()) {
                int f = open(options.input_file.c_str(), O_RDONLY);
                if (f < 0) _exit(126);
                dup2(f, 0);
                close(f);
            }
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            for (const auto& [name, value] : env) {
                if (value)
                    setenv(name.c_str(), value->c_str(), 1);
                else
                    unsetenv(name.c_str());
            }
            if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        signal(SIGPIPE, SIG_IGN);
    }

    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) close(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Writes bytes to the child's stdin (keys).
    void send(const std::string& bytes) {
        if (in_ < 0) return;
        ssize_t n = write(in_, bytes.data(), bytes.size());
        (void)n;
    }
    void close_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    // Closes the test's end of the child's stdout: the reader of its output has gone.
    void close_output() {
        if (out_ >= 0) close(out_);
        out_ = -1;
    }
    // Sends a signal to the child (a closed terminal, a user's kill).
    void send_signal(int sig) {
        if (pid_ > 0 && !reaped_) kill(pid_, sig);
    }
    // After finish: true when the child ended through exit, not killed by a signal.
    bool exited() const { return exited_; }

    // Reads output until `text` has appeared in stdout (true) or the time is up (false).
    bool wait_for(const std::string& text, int timeout_ms = 20000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (output_.find(text) == std::string::npos) {
            if (!pump(deadline)) return output_.find(text) != std::string::npos;
        }
        return true;
    }

    // Reads everything up to the child's end and returns its exit code; kills it and
    // returns -1 when it has not ended within the time.
    int finish(int timeout_ms = 30000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pump(deadline)) {
        }
        if (reaped_) return code_;
        // The pipes are closed (or time is up): wait for the exit itself, still bounded.
        while (Clock::now() < deadline) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) return reap(status);
            poll(nullptr, 0, 5);
        }
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        code_ = -1;
        return -1;
    }

    // Ends the child at once (a line that goes dead in the middle of a run).
    void kill_now() {
        if (pid_ <= 0 || reaped_) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        reap(status);
    }

    const std::string& output() const { return output_; }
    const std::string& errors() const { return errors_; }

private:
    int reap(int status) {
        reaped_ = true;
        exited_ = WIFEXITED(status);
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }

    // One poll on stdout and stderr; false when both have ended or the time is up.
    bool pump(Clock::time_point deadline) {
        if (out_ < 0 && err_ < 0) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        int r = poll(fds, 2, int(left.count()));
        if (r <= 0) return r < 0 && errno == EINTR;
        read_from(fds[0], out_, output_);
        read_from(fds[1], err_, errors_);
        return true;
    }
    static void read_from(const pollfd& p, int& fd, std::string& into) {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, std::size_t(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool reaped_ = false;
    bool exited_ = false;
    int code_ = -1;
    std::string output_, errors_;
};

}  // namespace e2e
