// The settings folder's files at load, Enable_Message_Log and Driver_Status_Info,
// through the loaded library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "protocol/error_words.h"
#include "tests/usblib/exports/library_host.h"

namespace {

using tz3test::LibraryHost;
using tz3test::ReadFile;
using tz3test::WriteFile;
namespace usb = protocol::usb;

const std::string kTildes = std::string(96, '~') + "\r\n";
const char* const kHint =
    "Logging info: Rename this file to tz3_USB.log in order to enable logging.\r\n"
    "              Logging consumes time and should not be enabled permanently.\r\n"
    "              tz3_USB.log will be overwritten at startup of a session.\r\n";

unsigned Permissions(const std::filesystem::path& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(LogFiles, WithoutLogFilesTheHintFileIsWrittenOnce) {
    LibraryHost host("cameras=1", "", /*withLog=*/false);
    const auto hint = host.Folder() / "tz3_Usb.txt";
    EXPECT_EQ(ReadFile(hint), kHint);
    EXPECT_EQ(Permissions(hint), 0600u);
    EXPECT_FALSE(std::filesystem::exists(host.Folder() / "tz3_USB.log"));
    WriteFile(hint, "edited by the user");
    host.Unload();
    host.Load();
    EXPECT_EQ(ReadFile(hint), "edited by the user");
    EXPECT_FALSE(std::filesystem::exists(host.Folder() / "tz3_USB.log"));
}

TEST(LogFiles, SessionLogIsStartedAfreshAtEachLoad) {
    LibraryHost host("cameras=1");
    host.Unload();
    WriteFile(host.Folder() / "tz3_USB.log", "left over from before\r\n");
    host.Load();
    const std::string log = host.Log();
    EXPECT_EQ(log.rfind(kTildes + kTildes + "Logfile log started: ", 0), 0u) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("Logfile log started: \\d\\d:\\d\\d:\\d\\d\r\n"
                                                  "DLL-Version: 1,2,0,142 \\(32Bit\\)\\.\r\n\r\n")));
    EXPECT_EQ(log.find("left over"), std::string::npos);
    EXPECT_EQ(Permissions(host.Folder() / "tz3_USB.log"), 0600u);
}

TEST(LogFiles, AppendLogKeepsEarlierSessions) {
    tz3test::TempFolder folder;
    setenv("TZ3_USB_DATA_DIR", folder.path().c_str(), 1);
    WriteFile(folder.path() / "tz3_Usb_a.log", "earlier session\r\n");
    {
        platform::SharedLibrary library;
        ASSERT_TRUE(library.Load("Tz3_Usb.dll"));
        const auto closeCam = reinterpret_cast<decltype(&Close_Cam)>(library.FindExport("Close_Cam"));
        void* unknown = reinterpret_cast<void*>(0x77);
        EXPECT_EQ(closeCam(&unknown), usb::kDeviceNotFound);  // an error line for the log
    }
    const std::string log = ReadFile(folder.path() / "tz3_Usb_a.log");
    const std::string banner = kTildes + kTildes + kTildes +
                               "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~ N e w  s e s s i o n ! "
                               "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\r\n" +
                               kTildes + kTildes + kTildes + "Logfile log started: ";
    EXPECT_EQ(log.rfind("earlier session\r\n" + banner, 0), 0u) << log;
    EXPECT_NE(log.find("Close_Cam: Unknown device handle"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "tz3_USB.log"));
}

TEST(LogFiles, SettingsFolderIsCreatedWhenMissing) {
    tz3test::TempFolder parent;
    const auto folder = parent.path() / "veq";
    setenv("TZ3_USB_DATA_DIR", folder.c_str(), 1);
    platform::SharedLibrary library;
    ASSERT_TRUE(library.Load("Tz3_Usb.dll"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(ReadFile(folder / "tz3_Usb.txt"), kHint);
}

class InCurrentDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }
    tz3test::TempFolder folder_;
    std::filesystem::path previous_;
};

TEST_F(InCurrentDirectory, EnableMessageLogStartsAndEndsItsFile) {
    LibraryHost host("cameras=1", "", /*withLog=*/false);
    ASSERT_EQ(host.api.Enable_Message_Log(0x1, nullptr), 0u);
    void* unknown = reinterpret_cast<void*>(0x77);
    host.api.Close_Cam(&unknown);
    ASSERT_EQ(host.api.Enable_Message_Log(0, nullptr), 0u);
    const auto file = folder_.path() / "tz3_USB.log";
    EXPECT_EQ(Permissions(file), 0600u);
    const std::regex layout(
        "tz3_USB\\.logUSB logfile log started \\d\\d:\\d\\d:\\d\\dERROR [0-9:.]+ 0x1 Close_Cam: Unknown device handle\r\n"
        "tz3_USB\\.log logfile log ended \\d\\d:\\d\\d\\.\\d\\d\r\n\r\n");
    EXPECT_TRUE(std::regex_match(ReadFile(file), layout)) << ReadFile(file);
}

TEST_F(InCurrentDirectory, EnableMessageLogRefusesFilesItCannotUse) {
    LibraryHost host("cameras=1", "", /*withLog=*/false);
    const std::string tooLong(500, 'n');
    EXPECT_EQ(host.api.Enable_Message_Log(0x1, tooLong.c_str()), usb::kLogFileOpen);
    EXPECT_EQ(host.api.Enable_Message_Log(0x1, "no/such/folder/x.log"), usb::kLogFileOpen);
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
    EXPECT_EQ(host.api.Enable_Message_Log(0x1, "named.log"), 0u);
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "named.log"));
}

TEST(DriverStatusInfo, CountersByRequestType) {
    LibraryHost host("cameras=1");
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
    auto call = [&](std::vector<uint32_t> info, uint32_t length, uint32_t* lengthOut = nullptr) {
        info.resize(4, 0xAAAAAAAA);
        const uint32_t result = host.api.Driver_Status_Info(handle, info.data(), &length);
        if (lengthOut != nullptr) *lengthOut = length;
        return std::make_pair(result, info);
    };
    EXPECT_EQ(call({4, 12, 3}, 12).first, 0u);  // set image_number 12, error_count 3
    auto [result, info] = call({1}, 8);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(info[0], 12u);
    EXPECT_EQ(info[1], 3u);
    uint32_t length = 0;
    EXPECT_EQ(call({1}, 2, &length).first, 0u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(call({2}, 4).second[0], 0u);
    EXPECT_EQ(call({2}, 3, &length).first, 0u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(call({5}, 4).second[0], 1u);  // open count
    EXPECT_EQ(call({3}, 8).first, usb::kUnknownStatusRequest);
    host.api.Close_Cam(&handle);
}

}  // namespace
