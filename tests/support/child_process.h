#pragma once
// Runs a program of the build as a child process with arguments, the environment of
// the test, and its two output streams captured. Every wait for a child is bounded: a
// child still running at the end of its time is ended, so a stuck program fails the one
// test that started it instead of holding the run.
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tz3test {

// Far beyond what any program of the suite takes, even under Wine on a loaded machine,
// and well inside the test's own time-out so that the test reports which child hung.
inline constexpr std::chrono::milliseconds kChildTimeLimit{120000};
// The exit code given to a child ended for running out of time (as a shell reports SIGKILL).
inline constexpr int kChildKilledCode = 137;

struct ProcessRun {
    bool started = false;
    bool timedOut = false;  // the child was ended after kChildTimeLimit (exitCode is then kChildKilledCode)
    int exitCode = -1;
    std::string out;
    std::string err;
};

#if defined(_WIN32)

constexpr int kStartAttempts = 3;

// A program's text output, with the CR LF line ends of text mode read back as LF.
inline std::string ReadAll(HANDLE pipe) {
    std::string text;
    std::array<char, 4096> chunk;
    DWORD n = 0;
    // Only a failed read (the writer has closed its end) ends the output: a zero-byte
    // write by the child completes a read with nothing, and stopping there would cut off
    // the rest of what it writes.
    while (ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr)) {
        text.append(chunk.data(), n);
    }
    CloseHandle(pipe);
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    }
    return lines;
}

// Waits up to `limitMs` for the child to end; a child still running then is ended with
// kChildKilledCode and `*timedOut` set. The child's exit code.
inline int EndChild(HANDLE process, DWORD limitMs, bool* timedOut = nullptr) {
    if (WaitForSingleObject(process, limitMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "a child process did not end within %lu ms: ended\n", static_cast<unsigned long>(limitMs));
        if (timedOut != nullptr) *timedOut = true;
        TerminateProcess(process, kChildKilledCode);
        // Ending is prompt; the bound only keeps a broken system from holding the test.
        WaitForSingleObject(process, 10000);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

inline ProcessRun RunProcess(const std::string& program, const std::vector<std::string>& arguments) {
    ProcessRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return run;
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    std::string commandLine = "\"" + program + "\"";
    for (const std::string& a : arguments) commandLine += " \"" + a + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    // Under Wine on a loaded machine a start now and then fails at once; a program that
    // did not start has done nothing, so it is started again, and the retry is reported.
    for (int attempt = 1; attempt <= kStartAttempts && !run.started; ++attempt) {
        run.started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                     &startup, &process) != 0;
        if (!run.started) {
            std::fprintf(stderr, "starting %s failed (error %lu, attempt %d)\n", program.c_str(),
                         static_cast<unsigned long>(GetLastError()), attempt);
            Sleep(100);
        }
    }
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    // Both pipes are drained at once, so a child that fills one while the other is read
    // does not block; they close when the child ends, however it ends.
    std::thread outReader([&] { run.out = ReadAll(outRead); });
    std::thread errReader([&] { run.err = ReadAll(errRead); });
    if (run.started) {
        run.exitCode = EndChild(process.hProcess, static_cast<DWORD>(kChildTimeLimit.count()), &run.timedOut);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    outReader.join();
    errReader.join();
    return run;
}

#else

// Reads both pipes until the child has closed them or `limit` has passed; false when
// the time ran out first.
inline bool ReadBoth(int outFd, int errFd, std::string& out, std::string& err, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<pollfd, 2> fds{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
    std::array<std::string*, 2> texts{&out, &err};
    std::array<char, 4096> chunk;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, chunk.data(), chunk.size());
            if (n > 0) {
                texts[i]->append(chunk.data(), static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1;  // closed: poll skips a negative descriptor
            }
        }
    }
    return true;
}

inline ProcessRun RunProcess(const std::string& program, const std::vector<std::string>& arguments) {
    ProcessRun run;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);

    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> cArgv;
    for (std::string& a : argv) cArgv.push_back(a.data());
    cArgv.push_back(nullptr);

    pid_t pid = 0;
    run.started = posix_spawn(&pid, program.c_str(), &actions, nullptr, cArgv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!ReadBoth(outPipe[0], errPipe[0], run.out, run.err, kChildTimeLimit) && run.started) {
        std::fprintf(stderr, "%s did not end within %lld ms: ended\n", program.c_str(),
                     static_cast<long long>(kChildTimeLimit.count()));
        run.timedOut = true;
        kill(pid, SIGKILL);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    if (!run.started) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : (run.timedOut ? kChildKilledCode : -1);
    return run;
}

#endif

}  // namespace tz3test
