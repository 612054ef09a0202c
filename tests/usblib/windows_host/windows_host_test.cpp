// A Windows host program run as a process of its own, against the emulated camera: it
// uses the library as host programs do and ends without closing its camera.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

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
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

TEST(WindowsHost, LoadsTheLibraryByNameTakesImagesAndEndsWithoutClosing) {
    const std::filesystem::path data = std::filesystem::path(::testing::TempDir()) / "windows_host_data";
    std::filesystem::create_directories(data);
    ASSERT_EQ(_putenv_s("TZ3_USB_SIM", "cameras=1"), 0);
    ASSERT_EQ(_putenv_s("TZ3_USB_DATA_DIR", data.string().c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    // A process that does not end in a minute hangs in its unload.
    const int exitCode = RunProcess(WINDOWS_HOST_FILE, 60000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(exitCode, 0) << "-1: did not end; other codes name the step in windows_host.c";
    std::printf("windows_host ran and ended in %lld ms\n", static_cast<long long>(took.count()));
}

}  // namespace
