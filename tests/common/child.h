// A built program run as a child process, for the end-to-end tests and the measuring tools
// in bench/: stdout and stderr read through pipes (with the time each piece of stdout
// arrived), stdin a pipe for keys or a file, every wait bounded, the child killed when a
// bound runs out, and its CPU time taken from wait4 when it ends.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_common {

// Monotonic seconds.
inline double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct ChildOptions {
    std::vector<std::string> args;  // without the program name
    // Variables to set (a value) or to remove (nullopt) on top of the caller's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;  // empty: the caller's current folder
    // stdin read from this file (for example /dev/null) instead of a pipe for keys.
    std::string input_file;
};

class Child {
public:
    Child(const std::string& program, const ChildOptions& options) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        started_ = now_s();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            if (!options.input_file.empty()) {
                int f = open(options.input_file.c_str(), O_RDONLY);
                if (f < 0) _exit(126);
                dup2(f, 0);
                close(f);
            }
            for (const auto& [name, value] : options.env) {
                if (value) setenv(name.c_str(), value->c_str(), 1);
                else unsetenv(name.c_str());
            }
            if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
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
            reap_blocking();
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) close(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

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
    // Closes the caller's end of the child's stdout: the reader of its output has gone.
    void close_output() {
        if (out_ >= 0) close(out_);
        out_ = -1;
    }
    // Sends a signal to the child (a closed terminal, a user's kill).
    void send_signal(int sig) {
        if (pid_ > 0 && !reaped_) kill(pid_, sig);
    }

    // Reads output until `text` has appeared in stdout at or after `from` (true), or the time
    // is up or the output has ended without it (false).
    bool wait_for(const std::string& text, int timeout_ms = 20000, std::size_t from = 0) {
        const double deadline = now_s() + timeout_ms / 1000.0;
        while (output_.find(text, from) == std::string::npos)
            if (!pump(deadline)) return output_.find(text, from) != std::string::npos;
        return true;
    }

    // Reads everything up to the child's end and returns its exit code; kills it and
    // returns -1 when it has not ended within the time.
    int finish(int timeout_ms = 30000) {
        const double deadline = now_s() + timeout_ms / 1000.0;
        while (pump(deadline)) {}
        // The pipes are closed (or time is up): wait for the exit itself, still bounded.
        while (!reaped_ && now_s() < deadline) {
            int status = 0;
            rusage ru{};
            if (wait4(pid_, &status, WNOHANG, &ru) == pid_) {
                record(status, ru);
                break;
            }
            poll(nullptr, 0, 5);
        }
        if (!reaped_) {
            kill(pid_, SIGKILL);
            reap_blocking();
            killed_ = true;
            exited_ = false;
            code_ = -1;
        }
        return code_;
    }

    // Ends the child at once (a line that goes dead in the middle of a run).
    void kill_now() {
        if (pid_ <= 0 || reaped_) return;
        kill(pid_, SIGKILL);
        reap_blocking();
    }

    // After finish: true when the child ended through exit, not by a signal.
    bool exited() const { return exited_; }
    // After finish: true when it had not ended within the time and was killed.
    bool killed() const { return killed_; }
    double wall_s() const { return ended_ - started_; }
    double cpu_s() const { return cpu_; }
    const std::string& output() const { return output_; }
    const std::string& errors() const { return errors_; }
    // Monotonic time at which output byte `position` arrived.
    double output_time(std::size_t position) const {
        for (const auto& [end, t] : arrivals_)
            if (position < end) return t;
        return arrivals_.empty() ? started_ : arrivals_.back().second;
    }

private:
    void record(int status, const rusage& ru) {
        reaped_ = true;
        ended_ = now_s();
        exited_ = WIFEXITED(status);
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        cpu_ = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    }
    void reap_blocking() {
        int status = 0;
        rusage ru{};
        if (wait4(pid_, &status, 0, &ru) == pid_) record(status, ru);
        reaped_ = true;
    }
    // One poll on stdout and stderr; false when both have ended or the time is up.
    bool pump(double deadline) {
        if (out_ < 0 && err_ < 0) return false;
        const double left = deadline - now_s();
        if (left <= 0) return false;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        int r = poll(fds, 2, int(left * 1000) + 1);
        if (r < 0) return errno == EINTR;
        if (r == 0) return now_s() < deadline;
        if (read_from(fds[0], out_, output_)) arrivals_.emplace_back(output_.size(), now_s());
        read_from(fds[1], err_, errors_);
        return true;
    }
    static bool read_from(const pollfd& p, int& fd, std::string& into) {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return false;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, std::size_t(n));
            return true;
        }
        if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
        return false;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool reaped_ = false, killed_ = false, exited_ = false;
    int code_ = -1;
    double started_ = 0, ended_ = 0, cpu_ = 0;
    std::string output_, errors_;
    std::vector<std::pair<std::size_t, double>> arrivals_;
};

}  // namespace test_common
