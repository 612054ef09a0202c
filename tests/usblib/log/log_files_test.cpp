// The settings folder's files at load, Enable_Message_Log and Driver_Status_Info,
// through the loaded library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#include <aclapi.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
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

#if defined(_WIN32)
// Windows files have access lists rather than modes: the folder's list governs them.
#define EXPECT_OWNER_ONLY_MODE(path)
#else
unsigned Permissions(const std::filesystem::path& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}
#define EXPECT_OWNER_ONLY_MODE(path) EXPECT_EQ(Permissions(path), 0600u)
#endif

TEST(LogFiles, WithoutLogFilesTheHintFileIsWrittenOnce) {
    LibraryHost host("cameras=1", "", /*withLog=*/false);
    const auto hint = host.Folder() / "tz3_Usb.txt";
    EXPECT_EQ(ReadFile(hint), kHint);
    EXPECT_OWNER_ONLY_MODE(hint);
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
    EXPECT_OWNER_ONLY_MODE(host.Folder() / "tz3_USB.log");
}

TEST(LogFiles, AppendLogKeepsEarlierSessions) {
    tz3test::TempFolder folder;
    setenv("TZ3_USB_DATA_DIR", folder.path().string().c_str(), 1);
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
    setenv("TZ3_USB_DATA_DIR", folder.string().c_str(), 1);
    platform::SharedLibrary library;
    ASSERT_TRUE(library.Load("Tz3_Usb.dll"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(ReadFile(folder / "tz3_Usb.txt"), kHint);
}

// Odd entries in the settings folder, as a careless tool or another local user could
// leave them: none may hang the load, be followed elsewhere, or go unreported, and the
// camera is still found.
// Wine cannot make symbolic links; the cases about links need them.
bool SymbolicLinksCanBeMade() {
    const auto folder = std::filesystem::temp_directory_path();
    const auto link = folder / ("tz3-link-probe-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::error_code ec;
    std::filesystem::create_symlink(folder, link, ec);
    std::filesystem::remove(link);
    return !ec;
}

struct OddEntryCase {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> make;
    const char* complaint;  // where it shows: the session log, else standard error
    bool inLog;
};

std::vector<OddEntryCase> OddEntryCases() {
    using std::filesystem::path;
    auto replaceSettings = [](auto make) {
        return [make](const path& folder) {
            std::filesystem::remove(folder / "TZ3_Usb_param.ini");
            make(folder / "TZ3_Usb_param.ini");
        };
    };
    return {
        {"settings file is a folder",
         replaceSettings([](const path& p) { std::filesystem::create_directory(p); }),
         "ERROR [0-9:.]+ 0+1 OpenLibraryLog: TZ3_Usb_param.ini ignored: is a folder\r\n", true},
#if !defined(_WIN32)  // FIFOs, /dev/zero and mode bits are POSIX-only
        {"settings file is a FIFO", replaceSettings([](const path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }),
         "OpenLibraryLog: TZ3_Usb_param.ini ignored: is a FIFO\r\n", true},
        {"settings file links to /dev/zero",
         replaceSettings([](const path& p) { std::filesystem::create_symlink("/dev/zero", p); }),
         "OpenLibraryLog: TZ3_Usb_param.ini ignored: is a symbolic link\r\n", true},
#endif
        {"settings file of 300 MB",
         replaceSettings([](const path& p) {
             WriteFile(p, "logging=0x1\n");
             std::filesystem::resize_file(p, 300u << 20);  // sparse: no disk is used
         }),
         "OpenLibraryLog: TZ3_Usb_param.ini ignored: holds 314572800 bytes, more than 65536\r\n", true},
#if !defined(_WIN32)  // FIFOs, /dev/zero and mode bits are POSIX-only
        {"kept log is a FIFO", [](const path& f) { ASSERT_EQ(mkfifo((f / "tz3_Usb_a.log").c_str(), 0600), 0); },
         "OpenLibraryLog: tz3_Usb_a.log not used: is a FIFO\r\n", true},
#endif
        {"kept log links to another file",
         [](const path& f) { std::filesystem::create_symlink(f / "victim", f / "tz3_Usb_a.log"); },
         "OpenLibraryLog: tz3_Usb_a.log not used: is a symbolic link\r\n", true},
        {"session log is a folder",
         [](const path& f) {
             std::filesystem::remove(f / "tz3_USB.log");
             std::filesystem::create_directories(f / "tz3_USB.log" / "inside");
         },
         "Tz3_Usb: tz3_USB.log not used: is a folder\n", false},
#if !defined(_WIN32)  // FIFOs, /dev/zero and mode bits are POSIX-only
        {"settings folder writable by others",
         [](const path& f) { std::filesystem::permissions(f, std::filesystem::perms::all); },
         "Tz3_Usb: settings folder .* not used: may be written by others\n", false},
#endif
    };
}

class OddEntry : public ::testing::TestWithParam<OddEntryCase> {};

TEST_P(OddEntry, IsReportedAndLoadGoesOn) {
    const OddEntryCase& c = GetParam();
    if (std::string(c.name).find("link") != std::string::npos && !SymbolicLinksCanBeMade()) {
        GTEST_SKIP() << "this system cannot make symbolic links";
    }
    LibraryHost host("cameras=1");
    host.Unload();
    WriteFile(host.Folder() / "victim", "not the library's\n");
    c.make(host.Folder());
    testing::internal::CaptureStderr();
    host.Load();
    const std::string standardError = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(host.Loaded());
    void* handle = nullptr;
    EXPECT_EQ(host.api.Open_Cam(0, &handle), 0u);
    host.api.Close_Cam(&handle);
    const std::regex complaint(c.complaint);
    EXPECT_TRUE(std::regex_search(c.inLog ? host.Log() : standardError, complaint))
        << "log:\n" << host.Log() << "\nstandard error:\n" << standardError;
    EXPECT_EQ(ReadFile(host.Folder() / "victim"), "not the library's\n");
    std::filesystem::permissions(host.Folder(), std::filesystem::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(LogFiles, OddEntry, ::testing::ValuesIn(OddEntryCases()), [](const auto& testInfo) {
    std::string name = testInfo.param.name;
    std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
    return name;
});

// A link planted at the session log's name is replaced by a file of the library's own;
// what it pointed to is not written.
TEST(LogFiles, LinkAtTheSessionLogIsReplacedNotFollowed) {
    if (!SymbolicLinksCanBeMade()) GTEST_SKIP() << "this system cannot make symbolic links";
    LibraryHost host("cameras=1");
    host.Unload();
    WriteFile(host.Folder() / "victim", "not the library's\n");
    std::filesystem::remove(host.Folder() / "tz3_USB.log");
    std::filesystem::create_symlink(host.Folder() / "victim", host.Folder() / "tz3_USB.log");
    host.Load();
    EXPECT_FALSE(std::filesystem::is_symlink(host.Folder() / "tz3_USB.log"));
    EXPECT_EQ(host.Log().rfind(kTildes + kTildes + "Logfile log started: ", 0), 0u) << host.Log();
    EXPECT_EQ(ReadFile(host.Folder() / "victim"), "not the library's\n");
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
    EXPECT_OWNER_ONLY_MODE(file);
    const std::regex layout(
        "tz3_USB\\.logUSB logfile log started \\d\\d:\\d\\d:\\d\\dERROR [0-9:.]+ 0{" + std::to_string(2 * sizeof(void*) - 1) + "}1 Close_Cam: Unknown device handle\r\n"
        "tz3_USB\\.log logfile log ended \\d\\d:\\d\\d\\.\\d\\d\r\n\r\n");
    EXPECT_TRUE(std::regex_match(ReadFile(file), layout)) << ReadFile(file);
}

TEST_F(InCurrentDirectory, EnableMessageLogRefusesFilesItCannotUse) {
    if (!SymbolicLinksCanBeMade()) GTEST_SKIP() << "this system cannot make symbolic links";
    LibraryHost host("cameras=1", "", /*withLog=*/false);
    const std::string tooLong(500, 'n');
    EXPECT_EQ(host.api.Enable_Message_Log(0x1, tooLong.c_str()), usb::kLogFileOpen);
    EXPECT_EQ(host.api.Enable_Message_Log(0x1, "no/such/folder/x.log"), usb::kLogFileOpen);
    std::filesystem::create_directory(folder_.path() / "folder.log");
    EXPECT_EQ(host.api.Enable_Message_Log(0x1, "folder.log"), usb::kLogFileOpen);
    WriteFile(folder_.path() / "victim", "");
    std::filesystem::create_symlink("victim", folder_.path() / "link.log");
    EXPECT_EQ(host.api.Enable_Message_Log(0x1, "link.log"), usb::kLogFileOpen);
    EXPECT_EQ(ReadFile(folder_.path() / "victim"), "");
    std::filesystem::remove(folder_.path() / "folder.log");
    std::filesystem::remove(folder_.path() / "link.log");
    std::filesystem::remove(folder_.path() / "victim");
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
    EXPECT_EQ(host.api.Enable_Message_Log(0x1, "named.log"), 0u);
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "named.log"));
}

// Gives `file` to another user (the system's own account on Windows, nobody on Linux).
// Empty when done, else why it cannot be done here.
std::string GiveToAnotherUser(const std::filesystem::path& file) {
#if defined(_WIN32)
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
        return "no SID for the system's account";
    }
    std::wstring name = file.wstring();
    const DWORD result = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system, nullptr,
                                               nullptr, nullptr);
    // Wine answers success but keeps the file's owner: read it back.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool given = result == ERROR_SUCCESS &&
                       GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                             nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
                       owner != nullptr && EqualSid(owner, system);
    LocalFree(descriptor);
    FreeSid(system);
    return given ? "" : "this system does not let a file's owner be changed";
#else
    if (geteuid() != 0) return "needs root to give the file away";
    if (chown(file.c_str(), 65534, 65534) != 0) return "chown failed";
    chmod(file.c_str(), 0666);
    return "";
#endif
}

// A log file in a shared folder that another user made, writable for all: what this
// user's program logs must not go into it.
TEST_F(InCurrentDirectory, EnableMessageLogRefusesAFileOfAnotherUser) {
    LibraryHost host("cameras=1", "", /*withLog=*/false);
    for (const char* name : {"tz3_USB.log", "named.log"}) {
        WriteFile(folder_.path() / name, "");
        if (const std::string why = GiveToAnotherUser(folder_.path() / name); !why.empty()) GTEST_SKIP() << why;
        EXPECT_EQ(host.api.Enable_Message_Log(0x1, name == std::string("named.log") ? name : nullptr),
                  usb::kLogFileOpen)
            << name;
        void* unknown = reinterpret_cast<void*>(0x77);
        host.api.Close_Cam(&unknown);  // an error line, were the log open
        host.api.Enable_Message_Log(0, nullptr);
        EXPECT_EQ(ReadFile(folder_.path() / name), "") << name;
    }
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
    EXPECT_EQ(call({6}, 4).second[0], 1u);  // the camera kind: emulated inside this process
    EXPECT_EQ(call({6}, 3, &length).first, 0u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(call({3}, 8).first, usb::kUnknownStatusRequest);
    EXPECT_EQ(call({7}, 8).first, usb::kUnknownStatusRequest);
    host.api.Close_Cam(&handle);
}

}  // namespace
