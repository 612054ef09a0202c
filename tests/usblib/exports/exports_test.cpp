// The library as a host program sees it: loaded by file name, exports bound by name.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "protocol/error_words.h"
#include "tests/support/beside_this_program.h"
#include "tests/usblib/exports/library_host.h"

namespace {

using tz3test::LibraryHost;
namespace usb = protocol::usb;

const std::set<std::string> kExpectedExports = {
#define TZ3_NAME(name) #name,
    TZ3_EXPORTS(TZ3_NAME)
#undef TZ3_NAME
};

#if defined(_WIN32)
// Every name in the export table of the loaded DLL.
std::set<std::string> DefinedDynamicSymbols() {
    std::set<std::string> names;
    const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleA("Tz3_Usb.dll"));
    if (base == nullptr) return names;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.Size == 0) return names;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        names.insert(reinterpret_cast<const char*>(base + nameOffsets[i]));
    }
    // Exports by ordinal only would have no name above.
    EXPECT_EQ(exports->NumberOfFunctions, exports->NumberOfNames);
    return names;
}
#else
// Every global symbol the library defines, as the system's nm lists its dynamic table.
std::set<std::string> DefinedDynamicSymbols() {
    const std::string command = std::string(TZ3_NM) + " -D --defined-only " + TZ3_LIBRARY_FILE;
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), pipe) != nullptr) {
        char type = 0;
        std::array<char, 256> name{};
        if (std::sscanf(line.data(), "%*s %c %255s", &type, name.data()) == 2) names.insert(name.data());
    }
    pclose(pipe);
    return names;
}
#endif

TEST(Exports, ExactlyTheExportNamesAreVisible) {
    LibraryHost host("cameras=1");
    ASSERT_TRUE(host.Loaded());
#define TZ3_CHECK_BOUND(name) EXPECT_NE(reinterpret_cast<void*>(host.api.name), nullptr) << #name;
    TZ3_EXPORTS(TZ3_CHECK_BOUND)
#undef TZ3_CHECK_BOUND
    EXPECT_EQ(DefinedDynamicSymbols(), kExpectedExports);
}

TEST(Exports, HostOpensTheCameraReadsItsSerialNumberAndCloses) {
    LibraryHost host("cameras=1,serial=7654321");
    ASSERT_TRUE(host.Loaded());
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
    ASSERT_NE(handle, nullptr);
    uint32_t serial = 0;
    EXPECT_EQ(host.GetCameraType(handle, &serial), 0u);
    EXPECT_EQ(serial, 7654321u);
    EXPECT_EQ(host.api.Close_Cam(&handle), 0u);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(host.GetCameraType(handle), usb::kDeviceNotFound);
}

TEST(Exports, PlaceholdersAndTheCameraErrorAnswerZero) {
    LibraryHost host("cameras=1");
    ASSERT_TRUE(host.Loaded());
    for (auto placeholder :
         {host.api.Set_Image_Parameters, host.api.Get_Byterate_Data, host.api.Set_Driver_Event, host.api.Save_Protocol,
          host.api.Set_Protocol, host.api.Get_Protocol, host.api.Camera_Debug_Info}) {
        EXPECT_EQ(placeholder(1, 2, 3), 0u);
    }
    EXPECT_EQ(host.api.Get_Camera_Error(), 0u);
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
    EXPECT_EQ(host.api.Get_Camera_Error(), 0u);
    host.api.Close_Cam(&handle);
    EXPECT_EQ(host.api.Get_Camera_Error(), 0u);
}

// The image and transfer-parameter exports find no record for a handle nobody opened.
TEST(Exports, HandleTakingExportsRefuseAnUnknownHandle) {
    LibraryHost host("cameras=1");
    ASSERT_TRUE(host.Loaded());
    void* const unknown = reinterpret_cast<void*>(0x1234);
    uint32_t value = 0;
    uint32_t parameters[5] = {};
    uint32_t status = 0;
    uint8_t buffer[16] = {};
    uint32_t length = 8;
    const uint32_t times[3] = {100, 100, 100};
    EXPECT_EQ(host.api.Get_Pending_Buffer(unknown, &value), usb::kDeviceNotFound);
    EXPECT_EQ(host.api.Cancel_Images(unknown), usb::kDeviceNotFound);
    EXPECT_EQ(host.api.Set_Image_Buffer(unknown, reinterpret_cast<void*>(3), 0, 0, 0, 0, buffer, 16, &status),
              usb::kDeviceNotFound);
    EXPECT_EQ(host.api.Get_Image_Queued(unknown, 0, 0, 0, 0, 0, buffer, 16), usb::kDeviceNotFound);
    EXPECT_EQ(host.api.Get_Transfer_Parameters(unknown, parameters, 20), usb::kDeviceNotFound);
    EXPECT_EQ(host.api.Set_Transfer_Parameters(unknown, parameters, 20), usb::kDeviceNotFound);
    EXPECT_EQ(host.api.Get_Generation_Count(unknown, &value), usb::kDeviceNotFound);
    EXPECT_EQ(host.api.Set_Timeouts(unknown, times, sizeof times), usb::kDeviceNotFound);
    EXPECT_EQ(host.api.Driver_Status_Info(unknown, parameters, &length), usb::kDeviceNotFound);
    EXPECT_EQ(host.api.Control_Command(unknown, buffer, 5, buffer, 9), usb::kDeviceNotFound);
}

}  // namespace
