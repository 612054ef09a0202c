// What only the operator may do stays with the operator: vrdmon, started on an emulated
// camera with the screenshot driver's variable left in its environment, shows its
// windows and waits; it neither presses "Program" nor takes pictures. A request to stop
// ends it as "Quit" does.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/beside_this_program.h"
#include "tests/usblib/device/own_bus_key.h"

namespace {

#if defined(VRDMON) && !defined(_WIN32)
TEST(ShippedVrdmon, TheScreenshotVariableStartsNoUpdate) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "shipped_vrdmon";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "shots");
    // Long enough for the connection, "Program" and the update's first record, had the
    // program pressed it: the variable once made it do all of that within a second.
    const std::string command = "timeout -s KILL 6 env QT_QPA_PLATFORM=offscreen TZ3_USB_SIM='" +
                                tz3test::OnOwnBus("timing=fast,flash=" + (dir / "camera").string()) +
                                "' VRDMON_SCREENSHOT_DIR='" + (dir / "shots").string() + "' VRDMON_DATA_DIR='" +
                                (dir / "data").string() + "' XDG_CONFIG_HOME='" + (dir / "config").string() + "' '" +
                                VRDMON + "' >/dev/null 2>&1";
    std::filesystem::create_directories(dir / "camera");
    const int status = std::system(command.c_str());
    EXPECT_NE(status, 0) << "vrdmon waited for its operator until it was ended";
    EXPECT_TRUE(std::filesystem::is_empty(dir / "shots")) << "no pictures";
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "update-history.jsonl")) << "no update started";
}

// SIGTERM (a session that ends) makes vrdmon end itself, with the status a shell gives
// such a request, instead of ending it where it stands.
TEST(ShippedVrdmon, EndsItselfOnAStopRequest) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "shipped_vrdmon_stop";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto trace = dir / "trace.txt";
    const std::string command = "echo $$; exec env QT_QPA_PLATFORM=offscreen TZ3_USB_SIM='" +
                                tz3test::OnOwnBus("timing=fast,trace=" + trace.string()) + "' VRDMON_DATA_DIR='" +
                                (dir / "data").string() + "' XDG_CONFIG_HOME='" + (dir / "config").string() + "' '" +
                                VRDMON + "' >/dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char pidLine[32] = {};
    ASSERT_NE(std::fgets(pidLine, sizeof pidLine, pipe), nullptr);
    const pid_t pid = static_cast<pid_t>(std::stol(pidLine));
    // The camera's first telegram comes from the connection window's first open, once
    // the program listens for requests.
    const auto waitFor = [](const auto& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(trace) && std::filesystem::file_size(trace) > 0; }));
    ::kill(pid, SIGTERM);
    int status = 0;
    bool reaped = false;
    const bool ended = waitFor([&] { return reaped || (reaped = ::waitpid(pid, &status, WNOHANG) == pid); });
    if (!ended) ::kill(pid, SIGKILL);
    ::pclose(pipe);
    ASSERT_TRUE(ended) << "vrdmon did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 143);
}
#endif

}  // namespace
