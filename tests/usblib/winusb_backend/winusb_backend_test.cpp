// The WinUSB backend against a stand-in of the system with the camera model behind each
// device's endpoints: the backend contract, and what is WinUSB's own: at most four
// requests of an endpoint with the system, large requests in pieces the driver takes,
// completions that are not the backend's, the system's errors of a device that left or
// cannot be opened, the hint when no camera is bound, the INF and the device paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/event.h"
#include "protocol/telegram.h"
#include "tests/support/beside_this_program.h"
#include "tests/usblib/usb_camera/backend_contract.h"
#include "tests/usblib/usb_camera/camera_descriptors.h"
#include "tests/usblib/usb_camera/camera_exchange.h"
#include "tests/usblib/usb_camera/camera_function.h"
#include "tests/usblib/winusb_backend/fake_winusb_system.h"
#include "tests/usblib/winusb_backend/winusb_bench.h"
#include "usblib/device/backends/camera_ids.h"
#include "usblib/device/backends/sim/endpoint_layout.h"
#include "usblib/device/backends/winusb/camera_interface.h"
#include "usblib/device/backends/winusb/device_path.h"
#include "usblib/device/backends/winusb/interface_settings.h"
#include "usblib/device/backends/winusb/winusb_bus.h"
#include "usblib/device/backends/winusb/winusb_device.h"

namespace {

using camera_exchange::Eventually;
using camera_exchange::Exchange;
using camera_exchange::ExpectPicture;
using camera_exchange::kTimeoutMs;
using camera_exchange::SerialInAnswer;
using camera_exchange::SerialOf;
using camera_exchange::Telegram;
using usb_camera::CameraFunction;
using usbdev::BackendDevice;
using usbdev::Overlapped;
using usbdev::TransferStatus;
namespace layout = usbdev::sim;

using winusb_test::WinusbBench;

// The backend-specific cases over the same bench as the contract.
class WinusbBackendTest : public backend_contract::BackendFixture<WinusbBench> {
protected:
    winusb_test::FakeWinusbSystem& System() { return bench_.System(); }
};

}  // namespace

namespace backend_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Winusb, BackendContractTest, WinusbBench);
}  // namespace backend_contract

namespace {

TEST_F(WinusbBackendTest, NoCameraIsNoCameraAndTheHintNamesWhatIsLookedFor) {
    EXPECT_EQ(Bus().PresentDeviceCount(), 0);
    std::string why;
    EXPECT_EQ(Bus().Open(0, &why), nullptr);
    EXPECT_NE(why.find("no camera 0"), std::string::npos) << why;
    const std::string hint = Bus().NoDeviceHint();
    EXPECT_NE(hint.find(usbdev::kCameraInterfaceGuidText), std::string::npos) << hint;
    EXPECT_NE(hint.find(usbdev::kUsbIdsVariable), std::string::npos) << hint;
}

TEST_F(WinusbBackendTest, AtMostFourRequestsOfAnEndpointAreWithTheSystemAndTheRestFollowInOrder) {
    PlugCamera(WinusbBench::On(1));
    backend_contract::PendingTransfers reads(6, 512);
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    for (std::size_t i = 0; i < 6; ++i)
        ASSERT_TRUE(device->Submit(layout::kControlIn, reads.buffers[i], reads.records[i]));
    EXPECT_EQ(System().PendingCount(), static_cast<std::size_t>(usbdev::kMaxRequestsInFlight));
    // Six commands: their answers fill the six reads in the order they were submitted.
    const uint16_t codes[] = {protocol::code::GET_CAMERA_TYPE, 0x7771, 0x7772, 0x7773, 0x7774,
                              protocol::code::GET_CAMERA_TYPE};
    for (uint16_t code : codes) {
        auto command = Telegram(code, 5);
        uint32_t length = 5;
        ASSERT_TRUE(device->Transfer(layout::kControlOut, command.data(), length, kTimeoutMs));
    }
    for (std::size_t i = 0; i < 6; ++i) {
        ASSERT_EQ(reads.events[i]->Wait(kTimeoutMs), platform::WaitResult::Signalled) << i;
        EXPECT_EQ(reads.records[i].status.load(), TransferStatus::Completed) << i;
    }
    EXPECT_EQ(SerialInAnswer(std::span<const uint8_t>(reads.buffers[0]).first(reads.records[0].bytes)),
              settings_.serial);
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(reads.records[i].bytes.load(), 9u) << i;  // the error responses
    }
    EXPECT_EQ(SerialInAnswer(std::span<const uint8_t>(reads.buffers[5]).first(reads.records[5].bytes)),
              settings_.serial);
    EXPECT_EQ(System().MostInFlight(layout::kControlIn), usbdev::kMaxRequestsInFlight);
}

TEST_F(WinusbBackendTest, CancellingOneWaitingRequestLeavesTheOthers) {
    PlugCamera(WinusbBench::On(1));
    backend_contract::PendingTransfers reads(5, 512);
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    for (std::size_t i = 0; i < 5; ++i)
        ASSERT_TRUE(device->Submit(layout::kControlIn, reads.buffers[i], reads.records[i]));
    device->CancelTransfer(reads.records[4]);  // the one still waiting
    device->CancelTransfer(reads.records[1]);  // one with the system
    EXPECT_EQ(reads.records[4].status.load(), TransferStatus::Cancelled);
    EXPECT_EQ(reads.records[1].status.load(), TransferStatus::Cancelled);
    for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(reads.records[i].status.load(), TransferStatus::Pending) << i;
    device->AbortPipe(layout::kControlIn);
}

TEST_F(WinusbBackendTest, CompletionsOfRequestsNotTheBackendsAreIgnoredEvenAfterTheDeviceClosed) {
    PlugCamera(WinusbBench::On(1));
    PlugCamera(WinusbBench::On(2));
    auto first = OpenCamera(0);
    auto second = OpenCamera(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first.reset();  // its key stays known to the port
    System().PostStrayCompletions();
    EXPECT_EQ(SerialOf(*second), settings_.serial + 1);
    auto again = OpenCamera(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(SerialOf(*again), settings_.serial);
}

TEST_F(WinusbBackendTest, AStalledEndpointFailsTheTransferButTheCameraStays) {
    PlugCamera(WinusbBench::On(1));
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    System().StallNextRead(0, layout::kControlIn);
    uint8_t buffer[512];
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(device->Transfer(layout::kControlIn, buffer, length, kTimeoutMs));
    EXPECT_TRUE(device->IsPresent());
    device->ResetPipe(layout::kControlIn);
    EXPECT_EQ(SerialOf(*device), settings_.serial);
}

// The emulated camera served on a real USB stack says so in its product string; a
// camera without one, or with any other, is a real camera.
TEST_F(WinusbBackendTest, OnlyTheEmulatedCamerasProductStringMakesItTheEmulatedCamera) {
    struct Case {
        const char* name;
        uint8_t productIndex;
        const char* product;  // nullptr: the string request stalls
        usbdev::CameraKind kind;
    };
    const Case cases[] = {
        {"no product string", 0, nullptr, usbdev::CameraKind::Real},
        {"the emulated camera's", 2, usbdev::kEmulatedCameraProduct, usbdev::CameraKind::EmulatedOverUsb},
        {"another product", 2, "TZ3 camera", usbdev::CameraKind::Real},
        {"a string that stalls", 2, nullptr, usbdev::CameraKind::Real},
    };
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const int plug = bench_.PlugWithProductString(settings_, WinusbBench::On(10 + i), c.productIndex, c.product);
        auto device = OpenCamera(0);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->Kind(), c.kind);
        device.reset();
        System().Unplug(plug);
    }
}

TEST_F(WinusbBackendTest, WithoutTheSystemsIsochronousCallsAnIsochronousTransferIsRefused) {
    System().EditCalls().readIsochPipeAsap = nullptr;  // an older WinUSB
    PlugCamera(WinusbBench::On(1));
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->SelectAltSetting(layout::kIsoImageSetting));
    std::vector<uint8_t> buffer(8 * layout::kIsoPacket);
    Overlapped overlapped;
    EXPECT_FALSE(device->Submit(layout::kIsoImageIn, buffer, overlapped, 8));
    EXPECT_EQ(overlapped.status.load(), TransferStatus::Failed);
}

struct PieceCase {
    const char* name;
    friend void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }
    uint32_t imageHeight;   // of 1024 pixels a row
    uint32_t driverLimit;   // the driver's MAXIMUM_TRANSFER_SIZE; 0: it does not say
    uint32_t transferSize;  // set by the library; 0: none
    uint32_t expectedLargest;
};

class WinusbPieceTest : public WinusbBackendTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(WinusbPieceTest, ALargeReadTravelsInPiecesWithinTheLimits) {
    const PieceCase& c = GetParam();
    settings_.imageWidth = 1024;
    settings_.imageHeight = c.imageHeight;
    System().SetMaximumTransferSize(c.driverLimit);
    PlugCamera(WinusbBench::On(1));
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    if (c.transferSize != 0) device->SetTransferSize(layout::kBulkImageIn, c.transferSize);
    ASSERT_EQ(Exchange(*device, Telegram(protocol::code::REQUEST_IMAGE, 5)).size(), 5u);
    std::vector<uint8_t> image(1024u * 2 * c.imageHeight);
    uint32_t length = static_cast<uint32_t>(image.size());
    ASSERT_TRUE(device->Transfer(layout::kBulkImageIn, image.data(), length, 10000));
    EXPECT_EQ(length, image.size());
    EXPECT_EQ(System().LargestRead(), c.expectedLargest);
    ExpectPicture(image, 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, WinusbPieceTest,
                         ::testing::Values(PieceCase{"OwnLimitWhenTheDriverSaysNone", 1536, 0, 0,
                                                     usbdev::kMaxWinusbPieceBytes},
                                           PieceCase{"DriverLimitBelowTheOwn", 1536, 256u << 10, 0, 256u << 10},
                                           // Not a whole number of packets: rounded down to whole ones.
                                           PieceCase{"DriverLimitOfPartPackets", 64, 10000, 0, 9728},
                                           // Rounded up to whole packets.
                                           PieceCase{"TransferSizeOfTheLibrary", 8, 0, 1000, 1024}),
                         [](const ::testing::TestParamInfo<PieceCase>& row) { return std::string(row.param.name); });

class WinusbLeavingTest : public WinusbBackendTest, public ::testing::WithParamInterface<DWORD> {};

// Whichever error the system gives the requests of a device that left, the backend reads
// it as gone (the rest of a camera's leaving is the contract's).
TEST_P(WinusbLeavingTest, EveryErrorOfAGoneDeviceReadsAsNoDevice) {
    const int plug = PlugCamera(WinusbBench::On(1));
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> image(4096);
    platform::Event done(platform::Event::Reset::Manual);
    Overlapped pending;
    pending.event = &done;
    ASSERT_TRUE(device->Submit(layout::kBulkImageIn, image, pending));
    System().Unplug(plug, GetParam());
    ASSERT_EQ(done.Wait(kTimeoutMs), platform::WaitResult::Signalled);
    EXPECT_EQ(pending.status.load(), TransferStatus::NoDevice);
    EXPECT_FALSE(device->IsPresent());
    Overlapped late;
    EXPECT_FALSE(device->Submit(layout::kControlIn, image, late));
    EXPECT_EQ(late.status.load(), TransferStatus::NoDevice);
}

INSTANTIATE_TEST_SUITE_P(GoneErrors, WinusbLeavingTest,
                         ::testing::Values(ERROR_BAD_COMMAND, ERROR_DEVICE_NOT_CONNECTED, ERROR_GEN_FAILURE),
                         [](const ::testing::TestParamInfo<DWORD>& row) {
                             return "Error" + std::to_string(row.param);
                         });

struct OpenFailureCase {
    DWORD error;
    const char* says;
    friend void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << "error " << c.error; }
};

class WinusbOpenFailureTest : public WinusbBackendTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(WinusbOpenFailureTest, SaysWhyTheCameraCannotBeOpened) {
    PlugCamera(WinusbBench::On(1));
    System().FailNextOpen(0, GetParam().error);
    std::string why;
    EXPECT_EQ(Bus().Open(0, &why), nullptr);
    EXPECT_NE(why.find(GetParam().says), std::string::npos) << why;
    // Nothing is left open by the failed attempt; the next one succeeds.
    EXPECT_EQ(System().OpenObjects(), 1);
    EXPECT_NE(OpenCamera(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Errors, WinusbOpenFailureTest,
                         ::testing::Values(OpenFailureCase{ERROR_SHARING_VIOLATION, "busy"},
                                           OpenFailureCase{ERROR_ACCESS_DENIED, "busy"},
                                           OpenFailureCase{ERROR_FILE_NOT_FOUND, "left the bus"},
                                           OpenFailureCase{ERROR_NOT_ENOUGH_MEMORY, "Windows error 8"}));

// The system's own functions: they bind, and where no camera is bound to WinUSB (as
// under Wine) the bus is empty rather than broken.
TEST(WinusbSystemTest, TheSystemsFunctionsBindAndFindNoUnboundCamera) {
    std::string error;
    const usbdev::WinusbSystemCalls* calls = usbdev::SystemWinusbCalls(&error);
    ASSERT_NE(calls, nullptr) << error;
    auto bus = usbdev::MakeWinusbBus(&error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(bus->PresentDeviceCount(), 0);
}

// The packaging's INF binds WinUSB to the build's camera and registers it under the
// interface class the backend asks SetupAPI for.
TEST(CameraInfTest, BindsWhatTheBackendLooksFor) {
    std::ifstream file(CAMERA_INF, std::ios::binary);
    ASSERT_TRUE(file.is_open()) << CAMERA_INF;
    std::stringstream text;
    text << file.rdbuf();
    const std::string inf = text.str();
    const usbdev::UsbId id = usbdev::BuildTimeCameraId();
    char hardwareId[32];
    std::snprintf(hardwareId, sizeof hardwareId, "USB\\VID_%04X&PID_%04X", id.vendor, id.product);
    EXPECT_NE(inf.find(hardwareId), std::string::npos) << hardwareId;
    EXPECT_NE(inf.find(std::string("DeviceInterfaceGUIDs,0x10000,\"") + usbdev::kCameraInterfaceGuidText + "\""),
              std::string::npos);
    EXPECT_NE(inf.find("Needs   = WINUSB.NT\r\n"), std::string::npos);
    EXPECT_NE(inf.find("Needs   = WINUSB.NT.Services\r\n"), std::string::npos);
}

struct PathCase {
    const wchar_t* path;
    std::optional<usbdev::PathIds> ids;
    std::string serial;
    friend void PrintTo(const PathCase& c, std::ostream* os) {
        for (const wchar_t* p = c.path; *p != 0; ++p) *os << static_cast<char>(*p < 0x80 ? *p : '?');
    }
};

class DevicePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePathTest, GivesTheIdentifiersAndTheSerialNumberOrNone) {
    EXPECT_EQ(usbdev::SerialOfDevicePath(GetParam().path), GetParam().serial);
    const auto ids = usbdev::IdsOfDevicePath(GetParam().path);
    ASSERT_EQ(ids.has_value(), GetParam().ids.has_value());
    if (ids) {
        EXPECT_EQ(ids->vendor, GetParam().ids->vendor);
        EXPECT_EQ(ids->product, GetParam().ids->product);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DevicePathTest,
    // A serial number in the path names the device; an instance with '&' is a place
    // Windows made up for a device without one.
    ::testing::Values(PathCase{L"\\\\?\\usb#vid_04b4&pid_1004#5&1b2c&0&2#{8959d6dd-e262-4eb5-8224-0e0fa6299b46}",
                               usbdev::PathIds{0x04b4, 0x1004}, ""},
                      PathCase{L"\\\\?\\USB#VID_ABCD&PID_00F1#SERIAL42#{8959D6DD-E262-4EB5-8224-0E0FA6299B46}",
                               usbdev::PathIds{0xabcd, 0x00f1}, "SERIAL42"},
                      PathCase{L"\\\\?\\usb#vid_04b4&pid_10#x", std::nullopt, "x"},
                      PathCase{L"\\\\?\\usb#vid_04g4&pid_1004#x", std::nullopt, "x"},
                      PathCase{L"\\\\?\\usb#vid_04b4&pid_1004##{8959d6dd-e262-4eb5-8224-0e0fa6299b46}",
                               usbdev::PathIds{0x04b4, 0x1004}, ""},
                      PathCase{L"\\\\?\\hid#something#x", std::nullopt, "x"},
                      PathCase{L"\\\\?\\hid#something", std::nullopt, ""}));

TEST(InterfaceSettingsTest, ACutShortConfigurationGivesNoSettings) {
    const std::vector<uint8_t> all = usb_camera::CameraDescriptors(0x04b4, 0x1004);
    const std::span<const uint8_t> configuration = std::span<const uint8_t>(all).subspan(18);
    EXPECT_EQ(usbdev::InterfaceSettingsOf(configuration).size(), 2u);
    EXPECT_TRUE(usbdev::InterfaceSettingsOf(configuration.first(configuration.size() - 3)).empty());
}

}  // namespace
