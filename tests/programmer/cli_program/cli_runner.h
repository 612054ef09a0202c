#pragma once
// Runs the built vrdmon-cli with an emulated camera and reads its JSON events.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/beside_this_program.h"
#include "tests/usblib/device/own_bus_key.h"

namespace vrdmon::test {

struct CliRun {
    int exitCode = -1;
    std::string output;
    std::vector<nlohmann::json> events;  // the output lines that are JSON objects

    std::vector<nlohmann::json> Events(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        for (const auto& e : events) {
            if (e.value("event", "") == kind) out.push_back(e);
        }
        return out;
    }
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        for (const auto& e : Events("log")) lines.push_back(e["line"].get<std::string>());
        return lines;
    }
};

// The running test's own folder for the programmer's per-user data (the update history).
inline std::filesystem::path TestDataFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("data_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return std::filesystem::path(::testing::TempDir()) / name;
}

#if defined(_WIN32)
// cmd.exe has no env: the child's variables are set in this process, which it inherits.
inline void SetCliEnvironment(const std::string& simSettings) {
    _putenv_s("TZ3_USB_SIM", simSettings.empty() ? "" : tz3test::OnOwnBus(simSettings).c_str());
    _putenv_s("VRDMON_DATA_DIR", TestDataFolder().string().c_str());
}
#endif

// The shell command that runs vrdmon-cli with `arguments`; see RunCli.
inline std::string CliCommand(const std::string& arguments, const std::string& simSettings,
                              const std::string& launcher = "") {
    std::string command = launcher.empty() ? "" : launcher + " ";
#if defined(_WIN32)
    SetCliEnvironment(simSettings);
    // cmd.exe drops the outer quotes of a line that starts with one.
    const std::string program = std::filesystem::path(VRDMON_CLI).make_preferred().string();
    // cmd.exe quotes only with double quotes.
    std::string quoted = arguments;
    std::replace(quoted.begin(), quoted.end(), '\'', '"');
    command += "\"\"" + program + "\" " + quoted + " 2>&1\"";
#else
    command +=
        simSettings.empty() ? "env -u TZ3_USB_SIM " : "env TZ3_USB_SIM='" + tz3test::OnOwnBus(simSettings) + "' ";
    command += "VRDMON_DATA_DIR='" + TestDataFolder().string() + "' ";
    command += std::string("'") + VRDMON_CLI + "' " + arguments + " 2>&1";
#endif
    return command;
}

// `simSettings` empty: TZ3_USB_SIM is not set at all; else the test's own bus key is
// added. `launcher`: a command line that
// runs the rest (e.g. as another user).
// One run of `command` through the shell: its output and its exit status.
inline CliRun RunThroughShell(const std::string& command) {
    CliRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
#if defined(_WIN32)
    // The program's text mode ends lines with CR LF.
    for (std::size_t at; (at = run.output.find("\r\n")) != std::string::npos;) run.output.erase(at, 1);
#endif
    const int status = ::pclose(pipe);
#if defined(_WIN32)
    run.exitCode = status;
#else
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

inline CliRun RunCli(const std::string& arguments, const std::string& simSettings, const std::string& launcher = "") {
    const std::string command = CliCommand(arguments, simSettings, launcher);
    CliRun run = RunThroughShell(command);
#if defined(_WIN32)
    // Under Wine on a loaded machine the shell now and then does not start (status -1,
    // no output at all; the program itself never ends that way): it is started again,
    // and the retry is reported.
    for (int attempt = 2; attempt <= 3 && run.exitCode == -1 && run.output.empty(); ++attempt) {
        std::fprintf(stderr, "the shell for vrdmon-cli did not start (attempt %d)\n", attempt - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run = RunThroughShell(command);
    }
#endif
    std::size_t start = 0;
    while (start < run.output.size()) {
        std::size_t end = run.output.find('\n', start);
        if (end == std::string::npos) end = run.output.size();
        const std::string line = run.output.substr(start, end - start);
        if (!line.empty() && line.front() == '{') run.events.push_back(nlohmann::json::parse(line, nullptr, false));
        start = end + 1;
    }
    return run;
}

// The emulated camera's settings with its memories and its telegram trace in `dir`.
inline std::string Settings(const std::filesystem::path& dir, const std::string& extra = "") {
    return "flash=" + dir.string() + ",trace=" + (dir / "trace.txt").string() + extra;
}

// The trace's telegrams by code (the second field).
inline std::size_t CountCode(const std::vector<std::string>& trace, const std::string& code) {
    return static_cast<std::size_t>(
        std::count_if(trace.begin(), trace.end(), [&](const std::string& l) { return l.substr(2, 4) == code; }));
}

// No erase, program, clear-fixed or program-fixed telegram: nothing in the camera changed.
inline void ExpectNothingWritten(const std::vector<std::string>& trace) {
    for (const char* code : {"1003", "1103", "1803", "1903"}) EXPECT_EQ(CountCode(trace, code), 0u) << code;
}

// A fresh folder for the emulated camera's memories and trace, named after the test.
inline std::filesystem::path FreshCameraFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("cli_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace vrdmon::test
