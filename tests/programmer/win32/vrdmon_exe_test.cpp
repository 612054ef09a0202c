// vrdmon.exe's windows as the operator sees them, driven by the screenshot driver
// vrdmon-screenshots.exe (which presses "Program" by itself and quits once the
// connection window asks to; vrdmon.exe itself never does): the emulated camera is
// updated, the connection window ends with the success text, and the program's own
// registry key holds both windows' positions.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/beside_this_program.h"
#include "tests/support/child_process.h"
#include "tests/usblib/device/own_bus_key.h"

namespace {

const wchar_t* const kProgramKey = L"Software\\VEQ AG\\VRD Utility";

std::filesystem::path FreshFolder(const char* what) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / (std::string("vrdmon_exe_") + what);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<uint8_t> ProgramValue(const wchar_t* name, DWORD* type) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kProgramKey, name, RRF_RT_ANY, type, nullptr, &size) != ERROR_SUCCESS) return {};
    std::vector<uint8_t> bytes(size);
    RegGetValueW(HKEY_CURRENT_USER, kProgramKey, name, RRF_RT_ANY, type, bytes.data(), &size);
    return bytes;
}

class VrdmonExe : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey); }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey);
        for (const char* name : {"TZ3_USB_SIM", "VRDMON_SCREENSHOT_DIR", "VRDMON_DATA_DIR"}) _putenv_s(name, "");
    }
};

TEST_F(VrdmonExe, UpdatesTheEmulatedCameraEndsWithTheSuccessTextAndKeepsThePositions) {
    // The programs started here inherit this environment: one camera, on this test's bus.
    const std::string camera = tz3test::OnOwnBus("timing=fast,flash=" + FreshFolder("flash").string());
    _putenv_s("TZ3_USB_SIM", camera.c_str());
    _putenv_s("VRDMON_DATA_DIR", FreshFolder("data").string().c_str());
    const auto pictures = FreshFolder("pictures");
    const tz3test::ProcessRun before = tz3test::RunProcess(VRDMON_CLI, {"verify", "--wait-scale", "0"});
    ASSERT_TRUE(before.started);
    EXPECT_NE(before.exitCode, 0) << "a fresh camera does not hold the packet's firmware yet\n" << before.out;

    _putenv_s("VRDMON_SCREENSHOT_DIR", pictures.string().c_str());
    const tz3test::ProcessRun run = tz3test::RunProcess(VRDMON_SCREENSHOTS, {});
    ASSERT_TRUE(run.started) << VRDMON_SCREENSHOTS;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("vrdmon: the connection window says \"Camera Update succeeded. Please press 'Quit'.\""),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("no further pictures"), std::string::npos) << run.err;

    _putenv_s("VRDMON_SCREENSHOT_DIR", "");
    const tz3test::ProcessRun after = tz3test::RunProcess(VRDMON_CLI, {"verify", "--wait-scale", "0"});
    EXPECT_EQ(after.exitCode, 0) << "the camera holds what the update wrote\n" << after.out << after.err;

    // Quit saved the positions with the programmer window hidden (the success hid it).
    DWORD type = REG_NONE;
    EXPECT_EQ(ProgramValue(L"Visible", &type), std::vector<uint8_t>{0x00});
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    for (const wchar_t* name : {L"Pos Navi", L"Pos Prog"}) {
        const std::vector<uint8_t> rect = ProgramValue(name, &type);
        ASSERT_EQ(rect.size(), 16u);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        int32_t left, top, right, bottom;
        std::memcpy(&left, rect.data(), 4);
        std::memcpy(&top, rect.data() + 4, 4);
        std::memcpy(&right, rect.data() + 8, 4);
        std::memcpy(&bottom, rect.data() + 12, 4);
        EXPECT_GT(right, left);
        EXPECT_GT(bottom, top);
    }
}

// The update packet is vrdmon.exe's resource of type "FW_Update", number 111, byte for
// byte the packet file the build embedded: there a resource tool finds and replaces it.
TEST(VrdmonExeResources, TheUpdatePacketIsTheResourceFwUpdate111) {
    const HMODULE program =
        LoadLibraryExW(std::filesystem::path(VRDMON).wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr) << GetLastError();
    const HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(111), L"FW_Update");
    ASSERT_NE(found, nullptr);
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(program, found)));
    ASSERT_NE(data, nullptr);
    const std::vector<uint8_t> resource(data, data + SizeofResource(program, found));
    FreeLibrary(program);

    std::ifstream file(UPDATE_PACKET, std::ios::binary);
    const std::vector<uint8_t> packet((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(packet.empty()) << UPDATE_PACKET;
    EXPECT_EQ(resource, packet);
}

}  // namespace
