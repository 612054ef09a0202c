// Host programs that end with cameras still open: each runs as a process of its own and
// must end, with the library's unload having closed every camera. A process that is
// still running after a generous bound counts as hung and is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/beside_this_program.h"
#include "tests/usblib/exports/library_host.h"

extern char** environ;

namespace {

using tz3test::ReadFile;
using tz3test::TempFolder;
using tz3test::WriteFile;

// Far above what ending takes; only a hang reaches it.
constexpr auto kHangBound = std::chrono::seconds(20);

struct Ending {
    bool ended = false;
    int exitCode = -1;
};

// Waits for `child` to end; a child still running after `bound` is killed.
Ending WaitToEnd(pid_t child, std::chrono::milliseconds bound = kHangBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {true, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// Runs `argv` with `extraEnvironment` added to this process's environment.
Ending RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("TZ3_USB_", 0) != 0) environment.push_back(text);
    }
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (std::string& text : texts) list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<std::string> arguments(argv);
    std::vector<char*> argumentList = pointers(arguments);
    std::vector<char*> environmentList = pointers(environment);
    pid_t child = -1;
    if (posix_spawn(&child, argumentList[0], nullptr, nullptr, argumentList.data(), environmentList.data()) != 0) {
        return {};
    }
    return WaitToEnd(child);
}

// Lines of `text` that contain `part` and end with `ending`.
std::size_t CountLines(const std::string& text, const std::string& part, const std::string& ending = "") {
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const bool ends =
            line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
        if (line.find(part) != std::string::npos && ends) ++count;
    }
    return count;
}

struct HostCase {
    const char* name;
    std::vector<std::string> command;   // {TRACE} stands for the camera's trace file
    std::string sim;                    // TZ3_USB_SIM, without the trace
    std::vector<std::string> logLines;  // further lines the unload must have logged
};

void PrintTo(const HostCase& host, std::ostream* out) { *out << host.name; }

class ProcessExit : public ::testing::TestWithParam<HostCase> {};

TEST_P(ProcessExit, EndsAndClosesEveryCamera) {
    const HostCase& host = GetParam();
    if (host.command.front().empty()) GTEST_SKIP() << "no python3 that can load this build of the library";
    TempFolder folder;
    WriteFile(folder.path() / "TZ3_Usb_param.ini", tz3test::LibraryHost::kLogEverything);
    WriteFile(folder.path() / "tz3_USB.log", "");
    const std::string trace = (folder.path() / "trace.txt").string();
    std::vector<std::string> command;
    for (const std::string& part : host.command) command.push_back(part == "{TRACE}" ? trace : part);

    const Ending ending = RunToEnd(command, {"TZ3_USB_SIM=" + tz3test::OnOwnBus(host.sim) + ",trace=" + trace,
                                             "TZ3_USB_DATA_DIR=" + folder.path().string()});

    ASSERT_TRUE(ending.ended) << "still running after " << kHangBound.count() << " s: it hangs";
    EXPECT_EQ(ending.exitCode, 0);
    const std::string log = ReadFile(folder.path() / "tz3_USB.log");
    EXPECT_EQ(CountLines(log, "DLL_PROCESS_DETACH: 2 open Handles found"), 1u) << log;
    EXPECT_EQ(CountLines(log, "DLL_PROCESS_DETACH: 1 open Handles found"), 1u) << log;
    EXPECT_EQ(CountLines(log, "Close_Cam: handle ", " closed"), 2u) << log;
    EXPECT_EQ(CountLines(log, "tz3_USB.log logfile log ended"), 1u) << log;
    for (const std::string& line : host.logLines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

const HostCase kHosts[] = {
    {"CWithTwoCamerasOpen", {EXIT_HOST_FILE, TZ3_LIBRARY_FILE, "open"}, "cameras=2", {}},
    // Camera 0's image thread waits inside an image command that the camera answers
    // only after 15 s; two more requests wait behind it and end as cancelled.
    {"CWithImagesQueuedBehindALateCommand",
     {EXIT_HOST_FILE, TZ3_LIBRARY_FILE, "queued", "{TRACE}"},
     "cameras=2,fault=0615@*:slow=15000",
     {"Image_Thread: exit Buffer_queue.pop done"}},
    {"PythonWithTwoCamerasOpen", {PYTHON_FILE, EXIT_HOST_PY_FILE, TZ3_LIBRARY_FILE}, "cameras=2", {}},
};

INSTANTIATE_TEST_SUITE_P(Hosts, ProcessExit, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<HostCase>& hostInfo) { return hostInfo.param.name; });

// A host that unloads the library (dlclose) while the emulated bus's clock thread is
// held (a test setting) between saying it ends and its return, inside the library's
// code: for less than the limit a close gives a thread, and for far more than every
// limit. Unmapping the code under that thread would kill the process (SIGSEGV) once the
// hold is over; waiting for it without end would hang it.
struct HeldThreadCase {
    const char* name;
    std::chrono::milliseconds hold;
    bool closeFirst;  // Close_Cam before the unload; else the unload closes the camera
};

void PrintTo(const HeldThreadCase& c, std::ostream* out) { *out << c.name; }

class UnloadWithAThreadHeld : public ::testing::TestWithParam<HeldThreadCase> {};

TEST_P(UnloadWithAThreadHeld, EndsWithoutCrashOrHang) {
    const HeldThreadCase& c = GetParam();
    const pid_t child = fork();
    if (child == 0) {
        int step = 0;
        {
            // Realistic timing: every answer, the close's last, comes from the timer thread.
            const std::string sim = "cameras=1,timing=realistic,clock_end_hold_ms=" + std::to_string(c.hold.count());
            tz3test::LibraryHost host(sim.c_str(), "", false);
            void* handle = nullptr;
            if (host.api.Open_Cam(0, &handle) != 0) step = 1;
            if (step == 0 && host.GetCameraType(handle) != 0) step = 2;
            if (step == 0 && c.closeFirst && host.api.Close_Cam(&handle) != 0) step = 3;
        }
        // Lives past the hold, so that a thread left inside unmapped code would crash it.
        std::this_thread::sleep_for(c.hold + std::chrono::milliseconds(500));
        _exit(step);
    }
    ASSERT_GT(child, 0);
    const Ending ending = WaitToEnd(child, kHangBound + c.hold);
    ASSERT_TRUE(ending.ended) << "still running well after the hold: it hangs";
    EXPECT_EQ(ending.exitCode, 0) << "128 + signal, or the step that failed";
}

INSTANTIATE_TEST_SUITE_P(Holds, UnloadWithAThreadHeld,
                         ::testing::Values(HeldThreadCase{"ShorterThanTheLimit", std::chrono::milliseconds(300), true},
                                           HeldThreadCase{"ThreeSeconds", std::chrono::milliseconds(3000), true},
                                           HeldThreadCase{"ThirtySeconds", std::chrono::milliseconds(30000), true},
                                           HeldThreadCase{"ThreeSecondsWhileTheUnloadCloses",
                                                          std::chrono::milliseconds(3000), false}),
                         [](const ::testing::TestParamInfo<HeldThreadCase>& holdInfo) { return holdInfo.param.name; });

}  // namespace
