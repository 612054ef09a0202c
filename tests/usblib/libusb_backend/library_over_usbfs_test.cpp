// The interface library and the programmer with TZ3_USB_SIM unset: they reach the
// camera through the libusb backend and an emulated usbfs device, exactly as they would
// reach a camera on a real bus.
#include <umockdev.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camsim/image_source.h"
#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "tests/programmer/firmware/unmarked_packet.h"
#include "tests/support/beside_this_program.h"
#include "tests/usblib/exports/library_host.h"
#include "tests/usblib/libusb_backend/camera_bench.h"
#include "usblib/device/backends/libusb/libusb_bus.h"

extern char** environ;

namespace {

namespace usb = protocol::usb;
using tz3test::LibraryHost;

struct RunResult {
    int exitCode = -1;
    std::string output;  // stdout
    std::string errors;  // stderr
};

// Runs a program of the build with the test's environment (the umockdev preload and
// testbed included), so that it sees the same emulated bus.
RunResult RunProgram(std::vector<std::string> arguments) {
    tz3test::TempFolder folder;
    const std::string outputFile = (folder.path() / "output").string();
    const std::string errorFile = (folder.path() / "errors").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.output = tz3test::ReadFile(outputFile);
    result.errors = tz3test::ReadFile(errorFile);
    return result;
}

// Other test processes may hold the device mutex of camera 0 for a while; a command
// time-out of 1 s lets each wait up to 3 s for it.
void GiveTimeForTheMutex(LibraryHost& host, void* handle) {
    const uint32_t times[1] = {1000};
    ASSERT_EQ(host.api.Set_Timeouts(handle, times, sizeof times), 0u);
}

class LibraryOverUsbfsTest : public ::testing::Test {
protected:
    LibraryOverUsbfsTest() {
        settings_.imageWidth = 64;
        settings_.imageHeight = 48;
        settings_.rebootMs = 50;
    }
    int PlugCamera(const std::string& port = "1") { return bench_.Plug(settings_, {port}); }
    usbfs_test::CameraBench& Bench() { return bench_; }

    camsim::Settings settings_;

private:
    usbfs_test::CameraBench bench_;  // before any library: libusb must find the testbed
};

TEST_F(LibraryOverUsbfsTest, OpensReopensTalksAndClosesTheCamera) {
    PlugCamera();
    LibraryHost host(nullptr);
    ASSERT_TRUE(host.Loaded());
    EXPECT_EQ(host.api.Check_Device_Availability(0), 0u);
    EXPECT_EQ(host.api.Check_Device_Availability(1), usb::kDeviceNotFound);

    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u) << host.Log();
    ASSERT_NE(handle, nullptr);
    GiveTimeForTheMutex(host, handle);
    uint32_t serial = 0;
    EXPECT_EQ(host.GetCameraType(handle, &serial), 0u);
    EXPECT_EQ(serial, settings_.serial);
    uint32_t count = 0;
    EXPECT_EQ(host.api.Get_Generation_Count(handle, &count), 0u);
    EXPECT_EQ(count, 1u);

    void* again = handle;
    EXPECT_EQ(host.api.Open_Cam(0, &again), 0u);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(host.api.Close_Cam(&again), 0u);
    EXPECT_EQ(again, handle);  // still open once
    EXPECT_EQ(host.GetCameraType(handle), 0u);
    EXPECT_EQ(host.api.Close_Cam(&handle), 0u);
    EXPECT_EQ(handle, nullptr);

    const std::string log = host.Log();
    EXPECT_NE(log.find("Open_Cam_Ext: HighSpeed Device recognized"), std::string::npos) << log;
    EXPECT_NE(log.find("Open_Cam_Ext: USB Zentrill connected."), std::string::npos) << log;
}

struct FaultCase {
    const char* name;
    camsim::FaultKind kind;
    uint32_t value;
    uint32_t expected;
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class LibraryFaultTest : public LibraryOverUsbfsTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LibraryFaultTest, TheCamerasFaultReachesTheCaller) {
    const FaultCase& c = GetParam();
    settings_.faults.push_back({protocol::code::GET_CAMERA_TYPE, 1, c.kind, c.value});
    PlugCamera();
    LibraryHost host(nullptr);
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u) << host.Log();
    GiveTimeForTheMutex(host, handle);
    EXPECT_EQ(host.GetCameraType(handle), c.expected);
    // The next one is not hit and goes through.
    EXPECT_EQ(host.GetCameraType(handle), 0u);
    EXPECT_EQ(host.api.Close_Cam(&handle), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LibraryFaultTest,
    ::testing::Values(FaultCase{"ErrorResponse", camsim::FaultKind::Error, 0x80001055u, 0x80001055u},
                      FaultCase{"NoAnswer", camsim::FaultKind::Drop, 0, usb::kTimeout},
                      FaultCase{"BadChecksum", camsim::FaultKind::BadSum, 0, usb::kChecksumOrSize}),
    [](const ::testing::TestParamInfo<FaultCase>& c) { return std::string(c.param.name); });

struct ImageCase {
    const char* name;
    uint32_t altSetting;  // 0: bulk image endpoint, 1: isochronous
    friend void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }
};

class LibraryImageTest : public LibraryOverUsbfsTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(LibraryImageTest, AnImageArrivesThroughTheImageThread) {
    PlugCamera();
    LibraryHost host(nullptr);
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u) << host.Log();
    GiveTimeForTheMutex(host, handle);
    uint32_t parameters[4] = {};
    ASSERT_EQ(host.api.Get_Transfer_Parameters(handle, parameters, sizeof parameters), 0u);
    parameters[3] = GetParam().altSetting;
    ASSERT_EQ(host.api.Set_Transfer_Parameters(handle, parameters, sizeof parameters), 0u);
    const uint32_t bytes = settings_.imageWidth * settings_.imageHeight * 2;
    std::vector<uint8_t> image(bytes);
    ASSERT_EQ(host.api.Get_Image_Queued(handle, 0, 0, 0, 0, 0, image.data(), bytes), 0u) << host.Log();
    for (uint32_t i = 0; i < bytes / 2; ++i) {
        ASSERT_EQ(protocol::ReadU16(image.data() + 2 * i), camsim::PatternPixel(i, 0)) << "pixel " << i;
    }
    EXPECT_EQ(host.api.Close_Cam(&handle), 0u);
}

INSTANTIATE_TEST_SUITE_P(Endpoints, LibraryImageTest,
                         ::testing::Values(ImageCase{"Bulk", 0}, ImageCase{"Isochronous", 1}),
                         [](const ::testing::TestParamInfo<ImageCase>& c) { return std::string(c.param.name); });

TEST_F(LibraryOverUsbfsTest, WithoutACameraTheLibrarySaysDeviceNotFound) {
    LibraryHost host(nullptr);
    void* handle = nullptr;
    EXPECT_EQ(host.api.Open_Cam(0, &handle), usb::kDeviceNotFound);
    EXPECT_EQ(handle, nullptr);
    const std::string log = host.Log();
    EXPECT_NE(log.find("Check_Device_Availability: Cannot open VEQ Device Interface 0."), std::string::npos) << log;
    EXPECT_NE(log.find("Open_Cam_Ext: Check_Device_Availability failed 0."), std::string::npos) << log;
}

TEST_F(LibraryOverUsbfsTest, ACameraHeldByAnotherProgramIsNotFoundAndTheLogSaysWhy) {
    PlugCamera();
    // Another program: a bus of its own that holds the camera's interface.
    auto other = usbdev::MakeLibusbBus();
    auto held = other->Open(0);
    ASSERT_NE(held, nullptr);
    LibraryHost host(nullptr);
    void* handle = nullptr;
    EXPECT_EQ(host.api.Open_Cam(0, &handle), usb::kDeviceNotFound);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(host.Log().find("busy"), std::string::npos) << host.Log();
}

TEST_F(LibraryOverUsbfsTest, ListShowsEachCameraOrSaysThereIsNone) {
    {
        const RunResult none = RunProgram({VRDMON_CLI, "list"});
        EXPECT_EQ(none.exitCode, 1);
        EXPECT_NE(none.errors.find("no camera found on the libusb bus"), std::string::npos) << none.errors;
    }
    PlugCamera("3");
    const RunResult one = RunProgram({VRDMON_CLI, "list"});
    EXPECT_EQ(one.exitCode, 0) << one.output << one.errors;
    std::istringstream lines(one.output);
    std::string header;
    std::string row;
    std::getline(lines, header);
    std::getline(lines, row);
    EXPECT_NE(header.find("bus path"), std::string::npos) << one.output;
    std::istringstream fields(row);
    std::string device, path, serial, speed;
    fields >> device >> path >> serial >> speed;
    EXPECT_EQ(device, "0");
    EXPECT_EQ(path, "1-3");
    EXPECT_EQ(serial, std::to_string(settings_.serial));
    EXPECT_EQ(speed, "high");
}

TEST_F(LibraryOverUsbfsTest, ACameraTheUserMayNotOpenPointsToTheUdevRule) {
    const int plug = PlugCamera("2");
    const std::string node = Bench().Testbed().RootDir() + Bench().Testbed().NodeOf(plug);
    std::vector<std::string> command{VRDMON_CLI, "list"};
    if (geteuid() == 0) {
        // Root may open anything: run list as an unprivileged user that may read the
        // testbed but not write the camera's device node.
        // (It reads the device node's descriptors, which needs the node's ioctl socket.)
        const std::string root = Bench().Testbed().RootDir();
        ASSERT_EQ(chmod(root.c_str(), 0777), 0);
        ASSERT_EQ(chmod((root + "/ioctl" + Bench().Testbed().NodeOf(plug)).c_str(), 0777), 0);
        ASSERT_EQ(chmod(node.c_str(), 0644), 0);
        command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        ASSERT_EQ(chmod(node.c_str(), 0444), 0);
    }
    const RunResult run = RunProgram(command);
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("1-2"), std::string::npos) << run.output << run.errors;
    EXPECT_NE(run.output.find("cannot open: permission denied: see the udev rule 60-tz3-camera.rules"),
              std::string::npos)
        << run.output << run.errors;
}

// Every command of the programmer that opens the camera says why it cannot, as list does.
TEST_F(LibraryOverUsbfsTest, EveryCameraCommandPointsToTheUdevRuleForACameraTheUserMayNotOpen) {
    const int plug = PlugCamera("2");
    const std::string node = Bench().Testbed().RootDir() + Bench().Testbed().NodeOf(plug);
    tz3test::TempFolder packetFolder;
    ASSERT_EQ(chmod(packetFolder.path().c_str(), 0755), 0);
    const std::string packet = (packetFolder.path() / "update.tz3").string();
    vrdmon::test::WriteUnmarkedPacket(packet);
    ASSERT_EQ(chmod(packet.c_str(), 0644), 0);
    std::vector<std::string> launcher;
    std::string program = VRDMON_CLI;
    if (geteuid() == 0) {
        // The unprivileged user may not reach the build tree (a checkout in a private
        // folder): it runs a copy of the program and the library from the open folder.
        const std::filesystem::path built(VRDMON_CLI);
        std::filesystem::copy_file(built, packetFolder.path() / built.filename());
        std::filesystem::copy_file(built.parent_path() / "libTz3_Usb.so", packetFolder.path() / "libTz3_Usb.so");
        program = (packetFolder.path() / built.filename()).string();
        const std::string root = Bench().Testbed().RootDir();
        ASSERT_EQ(chmod(root.c_str(), 0777), 0);
        ASSERT_EQ(chmod((root + "/ioctl" + Bench().Testbed().NodeOf(plug)).c_str(), 0777), 0);
        ASSERT_EQ(chmod(node.c_str(), 0644), 0);
        launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    } else {
        ASSERT_EQ(chmod(node.c_str(), 0444), 0);
    }
    const std::vector<std::vector<std::string>> commands = {{"program", "--packet", packet},
                                                            {"verify"},
                                                            {"status"},
                                                            {"read-hw"},
                                                            {"write-hw", "--number", "1", "--word", "1"}};
    for (const auto& arguments : commands) {
        std::vector<std::string> command = launcher;
        command.push_back(program);
        command.insert(command.end(), arguments.begin(), arguments.end());
        const RunResult run = RunProgram(command);
        EXPECT_EQ(run.exitCode, 1) << arguments[0] << "\n" << run.output << run.errors;
        EXPECT_NE(run.errors.find("The camera cannot be opened: permission denied: see the udev rule "
                                  "60-tz3-camera.rules"),
                  std::string::npos)
            << arguments[0] << "\n"
            << run.output << run.errors;
    }
}

TEST_F(LibraryOverUsbfsTest, TheProgrammerUpdatesTheCameraAcrossItsReboots) {
    const int plug = PlugCamera();
    // The library in vrdmon-cli writes its log into a folder of the test's.
    tz3test::TempFolder libraryFolder;
    tz3test::WriteFile(libraryFolder.path() / "TZ3_Usb_param.ini", LibraryHost::kLogEverything);
    tz3test::WriteFile(libraryFolder.path() / "tz3_USB.log", "");
    setenv("TZ3_USB_DATA_DIR", libraryFolder.path().string().c_str(), 1);
    // A real camera takes neither the build's stand-in packet nor shortened waits: the
    // packet as a vendor's, and the full waits for the camera's restarts.
    tz3test::TempFolder packetFolder;
    const std::string packet = (packetFolder.path() / "update.tz3").string();
    vrdmon::test::WriteUnmarkedPacket(packet);
    const RunResult run = RunProgram({VRDMON_CLI, "program", "--packet", packet});
    unsetenv("TZ3_USB_DATA_DIR");
    const std::string libraryLog = tz3test::ReadFile(libraryFolder.path() / "tz3_USB.log");
    EXPECT_EQ(run.exitCode, 0);
    Bench().Testbed().Settle();  // the last restart's unplug may still be queued
    const std::vector<uint16_t> codes = Bench().Camera(plug).ReceivedCodes();
    const auto reboots = std::count(codes.begin(), codes.end(), protocol::code::REBOOT);
    const auto blocks = std::count(codes.begin(), codes.end(), protocol::code::PROGFLASH);
    EXPECT_EQ(reboots, 5);
    EXPECT_GT(blocks, 500);
    // Every restart took the camera off the bus and brought it back as a new device.
    EXPECT_EQ(Bench().Testbed().Departures(plug), 5);
    EXPECT_TRUE(Bench().Camera(plug).WithCamera([](camsim::Camera& c) { return c.Memories().CodeImageValid(); }));
    if (HasFailure()) {
        std::fprintf(stderr, "vrdmon-cli:\n%s%s\nlibrary log:\n%s\n", run.output.c_str(), run.errors.c_str(),
                     libraryLog.c_str());
    }
}

}  // namespace
