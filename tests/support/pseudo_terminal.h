#pragma once
// A command run on a pseudo-terminal of its own, as a user runs it in a terminal window:
// its output read from the terminal's far side, and keys typed into it (Ctrl-C reaches
// the command as the terminal's interrupt, not as a signal the test sends). POSIX only.
#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tz3test {

class PseudoTerminalRun {
public:
    // Runs `command` through /bin/sh as the session leader on a fresh terminal.
    explicit PseudoTerminalRun(const std::string& command) {
        pid_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~PseudoTerminalRun() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) ::close(terminal_);
    }
    PseudoTerminalRun(const PseudoTerminalRun&) = delete;
    PseudoTerminalRun& operator=(const PseudoTerminalRun&) = delete;

    bool Started() const { return pid_ > 0; }
    // Everything the command has written to its terminal so far.
    const std::string& Output() const { return output_; }

    // Types `keys` as the user would ("\x03" is Ctrl-C).
    void Type(const std::string& keys) { (void)!::write(terminal_, keys.data(), keys.size()); }

    // Reads the terminal until `done` holds, the command closes its terminal, or `limit`
    // has passed (a bound against a hang); whether `done` held.
    bool ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || closed_) return done();
            pollfd ready{terminal_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 50))) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(terminal_, buffer, sizeof buffer);
            if (n <= 0) {
                closed_ = true;  // EIO once the command and its children have closed the terminal
            } else {
                output_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    // Reads to the end and waits for the command; its exit code, or -1 when a signal
    // ended it or it did not end within `limit` (it is killed then).
    int Finish(std::chrono::milliseconds limit) {
        ReadUntil([] { return false; }, limit);
        for (auto end = std::chrono::steady_clock::now() + limit; !status_;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else if (std::chrono::steady_clock::now() > end) {
                return -1;
            } else {
                ::usleep(10000);
            }
        }
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }

    // The command is still running.
    bool Running() {
        if (status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        status_ = status;
        return false;
    }

private:
    int terminal_ = -1;
    pid_t pid_ = -1;
    bool closed_ = false;
    std::string output_;
    std::optional<int> status_;
};

}  // namespace tz3test
#endif
