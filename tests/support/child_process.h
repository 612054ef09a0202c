#pragma once
// Runs a program of the build as a child process with arguments, the environment of
// the test, and its two output streams captured. Output is expected to be small, so the
// two pipes are read one after the other.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tz3test {

struct ProcessRun {
    bool started = false;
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
    run.out = ReadAll(outRead);
    run.err = ReadAll(errRead);
    if (!run.started) return run;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

#else

inline std::string ReadAll(int fd) {
    std::string text;
    std::array<char, 4096> chunk;
    ssize_t n;
    while ((n = read(fd, chunk.data(), chunk.size())) > 0) text.append(chunk.data(), static_cast<std::size_t>(n));
    close(fd);
    return text;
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
    run.out = ReadAll(outPipe[0]);
    run.err = ReadAll(errPipe[0]);
    if (!run.started) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

#endif

}  // namespace tz3test
