// A Windows host program run as a process of its own, against the emulated camera: it
// uses the library as host programs do and ends without closing its camera.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "platform/shared_memory.h"
#include "protocol/telegram.h"
#include "tests/support/beside_this_program.h"
#include "tests/support/child_process.h"
#include "tests/usblib/exports/library_host.h"

namespace {

// Runs `program` with the environment of this process; its exit code, or -1 when it has
// not ended within `limitMs` (then it is killed).
int RunProcess(const std::filesystem::path& program, DWORD limitMs) {
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -2;
    }
    bool timedOut = false;
    const int code = tz3test::EndChild(process.hProcess, limitMs, &timedOut);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return timedOut ? -1 : code;
}

TEST(WindowsHost, LoadsTheLibraryByNameTakesImagesAndEndsWithoutClosing) {
    const std::filesystem::path data = std::filesystem::path(::testing::TempDir()) / "windows_host_data";
    std::filesystem::create_directories(data);
    ASSERT_EQ(_putenv_s("TZ3_USB_SIM", "cameras=1"), 0);
    ASSERT_EQ(_putenv_s("TZ3_USB_DATA_DIR", data.string().c_str()), 0);
    // The usage block that every process of the library shares, held open here so that
    // it outlives the host: the host, ending with its camera open, must count itself and
    // its camera out, or other processes would go on seeing them.
    auto usage = platform::SharedMemoryBlock::OpenOrCreate("TZ3_USB_DLL", 1068);
    ASSERT_NE(usage, nullptr);
    const auto word = [&](std::size_t offset) { return protocol::ReadU32(usage->Data() + offset); };
    const uint32_t processes = word(32);
    const uint32_t openDevices = word(44);
    const auto start = std::chrono::steady_clock::now();
    // A process that does not end in a minute hangs in its unload.
    const int exitCode = RunProcess(WINDOWS_HOST_FILE, 60000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(exitCode, 0) << "-1: did not end; other codes name the step in windows_host.c";
    EXPECT_EQ(word(32), processes) << "processes using the library";
    EXPECT_EQ(word(44), openDevices) << "open devices";
    EXPECT_EQ(usage->Data()[0], 0u) << "the record of camera 0";
    std::printf("windows_host ran and ended in %lld ms\n", static_cast<long long>(took.count()));
}

// A host that unloads the library (FreeLibrary) while the emulated bus's timer thread,
// told to stop, has said it ends but is held inside the library's code (a test setting),
// so the unload meets it for certain: held for less than the limit a close or an unload
// gives a thread, the unload waits for it and the library goes; held for longer, the
// thread keeps the library loaded for the rest of the process and the unload goes on
// without it. Unmapping the code under the thread would crash this process once the
// hold is over; waiting for it without end would hang it.
struct HeldThreadCase {
    const char* name;
    std::chrono::milliseconds hold;
    bool closeFirst;  // Close_Cam before the unload; else the unload closes the camera
    bool unloaded;    // the library has gone once FreeLibrary has returned
};

void PrintTo(const HeldThreadCase& c, std::ostream* out) { *out << c.name; }

class WindowsUnload : public ::testing::TestWithParam<HeldThreadCase> {};

TEST_P(WindowsUnload, NeverUnmapsTheCodeUnderAThreadThatSaidItEnds) {
    const HeldThreadCase& c = GetParam();
    const auto start = std::chrono::steady_clock::now();
    {
        // Realistic timing: every answer, the close's last, comes from the timer thread.
        const std::string sim = "cameras=1,timing=realistic,clock_end_hold_ms=" + std::to_string(c.hold.count());
        tz3test::LibraryHost host(sim.c_str(), "", false);
        ASSERT_TRUE(host.Loaded());
        void* handle = nullptr;
        ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
        EXPECT_EQ(host.GetCameraType(handle), 0u);
        if (c.closeFirst) {
            EXPECT_EQ(host.api.Close_Cam(&handle), 0u);
        }
    }
    const auto unloadTook = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(GetModuleHandleA("Tz3_Usb.dll") == nullptr, c.unloaded) << "whether the library was unloaded";
    // A bound far above every limit, only to tell a hang.
    EXPECT_LT(unloadTook, c.hold + std::chrono::seconds(20)) << "the unload waited for the held thread without end";
    // Lives past the hold, so that a thread left inside unmapped code would crash it.
    std::this_thread::sleep_for(c.hold + std::chrono::milliseconds(500));
}

INSTANTIATE_TEST_SUITE_P(Holds, WindowsUnload,
                         ::testing::Values(HeldThreadCase{"ShorterThanTheLimit", std::chrono::milliseconds(300), true,
                                                          true},
                                           HeldThreadCase{"ThreeSeconds", std::chrono::milliseconds(3000), true, false},
                                           HeldThreadCase{"ThreeSecondsWhileTheUnloadCloses",
                                                          std::chrono::milliseconds(3000), false, false}),
                         [](const ::testing::TestParamInfo<HeldThreadCase>& holdInfo) { return holdInfo.param.name; });

}  // namespace
