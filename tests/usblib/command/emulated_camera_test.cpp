// The control transport against the emulated camera: each fault it can inject reaches
// the caller as the transport's error word, and the device mutex serialises processes.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <thread>

#include "protocol/error_words.h"
#include "tests/usblib/exports/library_host.h"

namespace {

using tz3test::LibraryHost;
namespace usb = protocol::usb;

struct FaultCase {
    const char* fault;
    uint32_t result;
    const char* line;
};

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, ReachesTheCallerAsTheTransportsWord) {
    const FaultCase& c = GetParam();
    const std::string sim = std::string("cameras=1,reboot_ms=20,fault=0110@1:") + c.fault;
    LibraryHost host(sim.c_str());
    ASSERT_TRUE(host.Loaded());
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
    const uint32_t commandTimeout[1] = {60};
    ASSERT_EQ(host.api.Set_Timeouts(handle, commandTimeout, 4), 0u);
    EXPECT_EQ(host.GetCameraType(handle), c.result);
    EXPECT_NE(host.Log().find(c.line), std::string::npos) << c.line << "\n" << host.Log();
    host.api.Close_Cam(&handle);
}

INSTANTIATE_TEST_SUITE_P(
    ControlCommand, Fault,
    ::testing::Values(
        FaultCase{"error=0x80031058", 0x80031058u, "Control_Command: com 0x110 RESPONSE_ERROR_CODE error 0x80031058"},
        FaultCase{"drop", usb::kTimeout, "Control_Command: read data failure (1) 0x110"},
        FaultCase{"badsum", usb::kChecksumOrSize, "checksum data error is 0x"},
        FaultCase{"slow=200", usb::kTimeout, "rw_usb: timeout transfer 0x0110 (2)"},
        FaultCase{"unplug", usb::kTimeout, "rw_usb: timeout transfer 0x0110 (2)"}),
    [](const auto& testInfo) {
        std::string name = testInfo.param.fault;
        return name.substr(0, name.find('='));
    });

// A flash folder that the emulated camera cannot write (its parent is a plain file):
// the update's close fails with the camera's programming error instead of passing,
// and the reason is in the library log.
TEST(EmulatedCamera, FlashFolderItCannotWriteFailsTheCloseAndIsLogged) {
    tz3test::TempFolder folder;
    tz3test::WriteFile(folder.path() / "plain", "not a folder");
    const std::string flash = (folder.path() / "plain" / "flash").string();
    const std::string sim = "cameras=1,flash=" + flash;
    LibraryHost host(sim.c_str());
    ASSERT_TRUE(host.Loaded());
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
    auto range = [&](uint16_t code) {
        uint8_t command[13] = {};
        protocol::WriteU16(command, code);
        protocol::WriteU16(command + 2, sizeof command);
        uint8_t response[13] = {};
        return host.api.Control_Command(handle, command, sizeof command, response, sizeof response);
    };
    ASSERT_EQ(range(protocol::code::OPENGREXO), 0u);
    EXPECT_EQ(range(protocol::code::CLOSEDEVICE), protocol::firmware::kProgramFailed);
    const std::string log = host.Log();
    EXPECT_NE(log.find("camsim: camera 0 cannot save its memories: cannot create flash folder " + flash),
              std::string::npos)
        << log;
    host.api.Close_Cam(&handle);
}

// The device both processes open; a number of its own keeps other test programs out of
// its mutex.
constexpr uint32_t kDevice = 6;
constexpr const char* kSlowCamera = "cameras=8,fault=0110@*:slow=600";

uint32_t SetCommandTimeout(const LibraryHost& host, void* handle, uint32_t milliseconds) {
    const uint32_t times[1] = {milliseconds};
    return host.api.Set_Timeouts(handle, times, 4);
}

// Two processes of the same device, made with fork: on Windows these need a host
// program of their own for the second process (not written yet).
#if !defined(_WIN32)
// Runs `body` in a child process that loads the library itself.
template <typename Body>
pid_t Spawn(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int status = body();
        _exit(status);
    }
    return pid;
}

int Reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    void Signal() const {
        const char byte = 1;
        EXPECT_EQ(write(fds[1], &byte, 1), 1);
    }
    bool Wait() const {
        char byte = 0;
        return read(fds[0], &byte, 1) == 1;
    }
};

// While one process waits for a slow camera, the other's command cannot take the
// mutex within its time and fails without reaching its camera; with time enough it
// gets its turn after the first one is done.
TEST(DeviceMutex, SerialisesTwoProcessesOfTheSameDevice) {
    Pipe otherOpened;
    Pipe holderSending;
    const pid_t holder = Spawn([&] {
        LibraryHost host(kSlowCamera);
        void* handle = nullptr;
        if (host.api.Open_Cam(kDevice, &handle) != 0 || SetCommandTimeout(host, handle, 3000) != 0) return 1;
        // The other's open sends commands too: it must be over before the slow one starts.
        if (!otherOpened.Wait()) return 3;
        holderSending.Signal();
        const uint32_t result = host.GetCameraType(handle);
        host.api.Close_Cam(&handle);
        return result == 0 ? 0 : 2;
    });
    LibraryHost host(kSlowCamera);
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(kDevice, &handle), 0u);
    otherOpened.Signal();
    ASSERT_TRUE(holderSending.Wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // well inside the holder's 600 ms

    ASSERT_EQ(SetCommandTimeout(host, handle, 20), 0u);
    const std::size_t mark = host.Log().size();
    EXPECT_EQ(host.GetCameraType(handle), usb::kTimeout);
    const std::string refused = host.Log().substr(mark);
    EXPECT_NE(refused.find("Control_Command: Timeout waiting for Mutex"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("rw_usb"), std::string::npos) << "the bus was touched:\n" << refused;

    ASSERT_EQ(SetCommandTimeout(host, handle, 3000), 0u);
    EXPECT_EQ(host.GetCameraType(handle), 0u);
    EXPECT_EQ(Reap(holder), 0);
    host.api.Close_Cam(&handle);
}

// A process killed while it holds the mutex leaves it abandoned: the next command of
// the other process says so once, and the one after works.
TEST(DeviceMutex, HolderKilledMakesTheNextCommandReportAnAbandonedMutex) {
    Pipe otherOpened;
    Pipe holderSending;
    const pid_t holder = Spawn([&] {
        LibraryHost host("cameras=8,fault=0110@*:slow=20000");
        void* handle = nullptr;
        if (host.api.Open_Cam(kDevice, &handle) != 0 || SetCommandTimeout(host, handle, 60000) != 0) return 1;
        if (!otherOpened.Wait()) return 3;
        holderSending.Signal();
        host.GetCameraType(handle);
        return 2;
    });
    LibraryHost host("cameras=8");
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(kDevice, &handle), 0u);
    otherOpened.Signal();
    ASSERT_TRUE(holderSending.Wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    kill(holder, SIGKILL);
    EXPECT_EQ(Reap(holder), 128 + SIGKILL);

    EXPECT_EQ(host.GetCameraType(handle), usb::kOpenOrMutex);
    EXPECT_NE(host.Log().find("Control_Command: Mutex abandoned"), std::string::npos);
    EXPECT_EQ(host.GetCameraType(handle), 0u);
    host.api.Close_Cam(&handle);
}
#endif

}  // namespace
