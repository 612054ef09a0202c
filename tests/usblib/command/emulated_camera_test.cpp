// The control transport against the emulated camera: each fault it can inject reaches
// the caller as the transport's error word, and the device mutex serialises processes.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "protocol/error_words.h"
#include "protocol/update_telegrams.h"
#include "tests/support/beside_this_program.h"
#include "tests/support/child_process.h"
#include "tests/usblib/command/mutex_holder.h"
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

INSTANTIATE_TEST_SUITE_P(ControlCommand, Fault,
                         ::testing::Values(FaultCase{"error=0x80031058", 0x80031058u,
                                                     "Control_Command: com 0x110 RESPONSE_ERROR_CODE error 0x80031058"},
                                           FaultCase{"drop", usb::kTimeout,
                                                     "Control_Command: read data failure (1) 0x110"},
                                           FaultCase{"badsum", usb::kChecksumOrSize, "checksum data error is 0x"},
                                           FaultCase{"slow=200", usb::kTimeout, "rw_usb: timeout transfer 0x0110 (2)"},
                                           FaultCase{"unplug", usb::kDeviceNotFound, "rw_usb: device left the bus, transfer 0x0110 (0)"}),
                         [](const auto& testInfo) {
                             std::string name = testInfo.param.fault;
                             return name.substr(0, name.find('='));
                         });

// A block longer than the caller's room for the answer (the update's 269-byte PROGFLASH
// with 13 bytes of room) whose answer never comes is a time-out, not a checksum error:
// the transfer buffer then still holds the command, which is no answer to judge.
TEST(EmulatedCamera, LostAnswerToABlockLongerThanTheRoomIsATimeOut) {
    LibraryHost host("cameras=1,fault=1103@1:drop");
    ASSERT_TRUE(host.Loaded());
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
    const uint32_t commandTimeout[1] = {60};
    ASSERT_EQ(host.api.Set_Timeouts(handle, commandTimeout, 4), 0u);
    std::vector<uint8_t> block(protocol::kBlockFrameSize);
    const std::vector<uint8_t> data(protocol::kMaxBlockData, 0x5A);
    ASSERT_EQ(protocol::BuildBlockTelegram(block, protocol::code::PROGFLASH, 0xE0000, data), block.size());
    std::vector<uint8_t> answer(13);
    EXPECT_EQ(host.api.Control_Command(handle, block.data(), static_cast<uint32_t>(block.size()), answer.data(),
                                       static_cast<uint32_t>(answer.size())),
              usb::kTimeout);
    host.api.Close_Cam(&handle);
}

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

// The second process of a device-mutex test, running tz3test::HoldDeviceMutex: forked
// on Linux, the holder program on Windows. Exit codes are those of HolderExit.
class HolderProcess {
public:
    HolderProcess(const char* sim, uint32_t commandTimeoutMs);
    ~HolderProcess();
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    void SayOtherOpened();
    bool WaitUntilSending();
    void Kill();
    int Reap();

private:
#if defined(_WIN32)
    HANDLE opened_ = nullptr;
    HANDLE sending_ = nullptr;
    PROCESS_INFORMATION process_{};
#else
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
    Pipe otherOpened_;
    Pipe holderSending_;
    pid_t pid_ = -1;
#endif
    bool reaped_ = false;
};

#if defined(_WIN32)
HolderProcess::HolderProcess(const char* sim, uint32_t commandTimeoutMs) {
    const std::string prefix = "tz3test_holder_" + std::to_string(GetCurrentProcessId()) + "_";
    opened_ = CreateEventA(nullptr, TRUE, FALSE, (prefix + "opened").c_str());
    sending_ = CreateEventA(nullptr, TRUE, FALSE, (prefix + "sending").c_str());
    std::string commandLine = std::string("\"") + MUTEX_HOLDER_FILE + "\" \"" + tz3test::OnOwnBus(sim) + "\" " +
                              std::to_string(kDevice) + " " + std::to_string(commandTimeoutMs) + " " + prefix;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(CreateProcessA(MUTEX_HOLDER_FILE, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process_))
        << GetLastError();
}

HolderProcess::~HolderProcess() {
    if (process_.hProcess != nullptr && !reaped_) {
        TerminateProcess(process_.hProcess, tz3test::kHolderKilled);
        Reap();
    }
    for (HANDLE h : {opened_, sending_, process_.hThread, process_.hProcess}) {
        if (h != nullptr) CloseHandle(h);
    }
}

void HolderProcess::SayOtherOpened() { SetEvent(opened_); }

bool HolderProcess::WaitUntilSending() {
    const HANDLE either[2] = {sending_, process_.hProcess};
    return WaitForMultipleObjects(2, either, FALSE, 30000) == WAIT_OBJECT_0;
}

void HolderProcess::Kill() { TerminateProcess(process_.hProcess, tz3test::kHolderKilled); }

int HolderProcess::Reap() {
    if (process_.hProcess == nullptr) return -1;
    reaped_ = true;
    return tz3test::EndChild(process_.hProcess, static_cast<DWORD>(tz3test::kChildTimeLimit.count()));
}
#else
HolderProcess::HolderProcess(const char* sim, uint32_t commandTimeoutMs) {
    const std::string settings = tz3test::OnOwnBus(sim);
    pid_ = fork();
    if (pid_ == 0) {
        _exit(tz3test::HoldDeviceMutex(
            settings.c_str(), kDevice, commandTimeoutMs, [&] { return otherOpened_.Wait(); },
            [&] { holderSending_.Signal(); }));
    }
}

HolderProcess::~HolderProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        Reap();
    }
}

void HolderProcess::SayOtherOpened() { otherOpened_.Signal(); }
bool HolderProcess::WaitUntilSending() { return holderSending_.Wait(); }
void HolderProcess::Kill() { kill(pid_, SIGKILL); }

int HolderProcess::Reap() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// While one process waits for a slow camera, the other's command cannot take the
// mutex within its time and fails without reaching its camera; with time enough it
// gets its turn after the first one is done.
TEST(DeviceMutex, SerialisesTwoProcessesOfTheSameDevice) {
    HolderProcess holder(kSlowCamera, 3000);
    LibraryHost host(kSlowCamera);
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(kDevice, &handle), 0u);
    holder.SayOtherOpened();
    ASSERT_TRUE(holder.WaitUntilSending());

    ASSERT_EQ(SetCommandTimeout(host, handle, 20), 0u);
    const std::size_t mark = host.Log().size();
    EXPECT_EQ(host.GetCameraType(handle), usb::kTimeout);
    const std::string refused = host.Log().substr(mark);
    EXPECT_NE(refused.find("Control_Command: Timeout waiting for Mutex"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("rw_usb"), std::string::npos) << "the bus was touched:\n" << refused;

    ASSERT_EQ(SetCommandTimeout(host, handle, 3000), 0u);
    EXPECT_EQ(host.GetCameraType(handle), 0u);
    EXPECT_EQ(holder.Reap(), tz3test::kHolderDone);
    host.api.Close_Cam(&handle);
}

// A process killed while it holds the mutex leaves it abandoned: the next command of
// the other process says so once, and the one after works.
TEST(DeviceMutex, HolderKilledMakesTheNextCommandReportAnAbandonedMutex) {
    HolderProcess holder("cameras=8,fault=0110@*:slow=20000", 60000);
    LibraryHost host("cameras=8");
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(kDevice, &handle), 0u);
    holder.SayOtherOpened();
    ASSERT_TRUE(holder.WaitUntilSending());
    holder.Kill();
    EXPECT_EQ(holder.Reap(), tz3test::kHolderKilled);

    EXPECT_EQ(host.GetCameraType(handle), usb::kOpenOrMutex);
    EXPECT_NE(host.Log().find("Control_Command: Mutex abandoned"), std::string::npos);
    EXPECT_EQ(host.GetCameraType(handle), 0u);
    host.api.Close_Cam(&handle);
}

}  // namespace
