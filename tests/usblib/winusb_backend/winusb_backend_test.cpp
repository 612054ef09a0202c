// The WinUSB backend against a stand-in of the system with the camera model behind each
// device's endpoints: what it finds and in which order, how it opens, moves telegrams and
// images (at most four requests of an endpoint with the system, large requests in
// pieces the driver takes), cancels, and what it says when a camera leaves, is busy or
// is not there.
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
#include "tests/usblib/usb_camera/camera_descriptors.h"
#include "tests/usblib/usb_camera/camera_exchange.h"
#include "tests/usblib/usb_camera/camera_function.h"
#include "tests/usblib/winusb_backend/fake_winusb_system.h"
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

void SetIds(const char* value) { _putenv_s(usbdev::kUsbIdsVariable, value); }  // "" removes it

// "USB\VID_vvvv&PID_pppp\<instance>", as Location gives it.
std::string InstanceName(uint16_t vendor, uint16_t product, const char* instance) {
    char text[96];
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\%s", vendor, product, instance);
    return text;
}

class WinusbBackendTest : public ::testing::Test {
protected:
    WinusbBackendTest() {
        SetIds("");
        settings_.imageWidth = 64;
        settings_.imageHeight = 48;
    }
    ~WinusbBackendTest() override { bus_.reset(); }

    // A camera at `instance` (its hub port); after a reboot it is back `rebootMs` later.
    // Each camera's serial number is one higher than the one plugged before it.
    int PlugCamera(const std::wstring& instance, bool highSpeed = true, unsigned rebootMs = 50) {
        camsim::Settings settings = settings_;
        settings.serial = settings_.serial + static_cast<uint32_t>(plugged_++);
        settings.rebootMs = rebootMs;
        cameras_.push_back(std::make_unique<CameraFunction>(0, settings));
        CameraFunction& camera = *cameras_.back();
        const usbdev::UsbId id = usbdev::BuildTimeCameraId();
        const int index = system_.Plug({instance, id.vendor, id.product, highSpeed},
                                       usb_camera::CameraDescriptors(id.vendor, id.product), camera);
        camera.SetLeftBusHandler([this, index, offMs = settings.RebootMs(), &camera] {
            system_.UnplugForAWhile(index, offMs, [&camera] { camera.ComeBack(); });
        });
        return index;
    }
    // A device bound to the camera's interface class with other identifiers.
    void PlugStranger(const std::wstring& instance, uint16_t vendor, uint16_t product) {
        ++plugged_;
        cameras_.push_back(std::make_unique<CameraFunction>(0, settings_));
        system_.Plug({instance, vendor, product, true}, usb_camera::CameraDescriptors(vendor, product),
                     *cameras_.back());
    }
    CameraFunction& Camera(int index) { return *cameras_.at(static_cast<std::size_t>(index)); }

    usbdev::UsbBus& Bus() {
        if (!bus_) {
            std::string error;
            bus_ = usbdev::MakeWinusbBus(&error, &system_.Calls());
            EXPECT_EQ(error, "");
        }
        return *bus_;
    }

    std::unique_ptr<BackendDevice> OpenCamera(int n) {
        std::string why;
        auto device = Bus().Open(n, &why);
        EXPECT_NE(device, nullptr) << why;
        return device;
    }

    camsim::Settings settings_;
    int plugged_ = 0;
    // The cameras outlive the stand-in, whose server thread calls them.
    std::vector<std::unique_ptr<CameraFunction>> cameras_;
    winusb_test::FakeWinusbSystem system_;
    std::unique_ptr<usbdev::UsbBus> bus_;
};

TEST_F(WinusbBackendTest, FindsOnlyCamerasNumberedByDevicePath) {
    const usbdev::UsbId id = usbdev::BuildTimeCameraId();
    PlugStranger(L"5&1b2c&0&1", id.vendor, static_cast<uint16_t>(id.product + 1));
    PlugCamera(L"5&1b2c&0&4");
    PlugCamera(L"5&1b2c&0&2");

    EXPECT_EQ(Bus().PresentDeviceCount(), 2);
    EXPECT_EQ(Bus().Location(0), InstanceName(id.vendor, id.product, "5&1B2C&0&2"));
    EXPECT_EQ(Bus().Location(1), InstanceName(id.vendor, id.product, "5&1B2C&0&4"));
    EXPECT_EQ(Bus().Location(2), "");
    EXPECT_TRUE(Bus().IsPresent(1));
    EXPECT_FALSE(Bus().IsPresent(2));
    // Camera 0 is the one plugged second, by its port.
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(SerialOf(*device), settings_.serial + 2);

    std::string why;
    EXPECT_EQ(Bus().Open(2, &why), nullptr);
    EXPECT_NE(why.find("no camera 2"), std::string::npos) << why;
    // Device lists, the file and the interface go back to the system: the port stays
    // with the bus.
    device.reset();
    EXPECT_EQ(system_.OpenObjects(), 1);
    bus_.reset();
    EXPECT_EQ(system_.OpenObjects(), 0);
}

TEST_F(WinusbBackendTest, IdentifiersFromTheEnvironmentSelectOtherDevices) {
    PlugCamera(L"5&1b2c&0&1");
    PlugStranger(L"5&1b2c&0&2", 0xabcd, 0x0123);
    SetIds("abcd:0123");
    const int count = Bus().PresentDeviceCount();
    SetIds("");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Bus().Location(0), InstanceName(0xabcd, 0x0123, "5&1B2C&0&2"));
}

TEST_F(WinusbBackendTest, NoCameraIsNoCameraAndTheHintNamesWhatIsLookedFor) {
    EXPECT_EQ(Bus().PresentDeviceCount(), 0);
    std::string why;
    EXPECT_EQ(Bus().Open(0, &why), nullptr);
    EXPECT_NE(why.find("no camera 0"), std::string::npos) << why;
    const std::string hint = Bus().NoDeviceHint();
    EXPECT_NE(hint.find(usbdev::kCameraInterfaceGuidText), std::string::npos) << hint;
    EXPECT_NE(hint.find(usbdev::kUsbIdsVariable), std::string::npos) << hint;
}

TEST_F(WinusbBackendTest, OpenTakesEndpointsAndSpeedFromTheDescriptors) {
    PlugCamera(L"5&1b2c&0&1");
    PlugCamera(L"5&1b2c&0&2", /*highSpeed=*/false);
    auto device = OpenCamera(0);
    auto fullSpeed = OpenCamera(1);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(fullSpeed, nullptr);
    EXPECT_TRUE(device->IsHighSpeed());
    EXPECT_FALSE(fullSpeed->IsHighSpeed());
    EXPECT_EQ(device->HighestAltSetting(), 1);
    EXPECT_EQ(device->CurrentAltSetting(), 0);

    auto same = [](std::span<const usbdev::EndpointDescriptor> expected,
                   const std::vector<usbdev::EndpointDescriptor>& got) {
        if (expected.size() != got.size()) return false;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i].address != expected[i].address || got[i].type != expected[i].type ||
                got[i].maxPacketSize != expected[i].maxPacketSize)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(same(layout::EndpointsOfSetting(0), device->Endpoints()));
    ASSERT_TRUE(device->SelectAltSetting(1));
    EXPECT_EQ(device->CurrentAltSetting(), 1);
    EXPECT_TRUE(same(layout::EndpointsOfSetting(1), device->Endpoints()));
    EXPECT_FALSE(device->SelectAltSetting(2));
    EXPECT_EQ(device->CurrentAltSetting(), 1);
    // The same open device goes on talking in the new setting.
    EXPECT_EQ(SerialOf(*device), settings_.serial);
}

TEST_F(WinusbBackendTest, TelegramsTravelOverTheBulkPipes) {
    PlugCamera(L"5&1b2c&0&1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(SerialOf(*device), settings_.serial);
    // An unknown command gets the camera's error response, through the same pipes.
    const auto answer = Exchange(*device, Telegram(0x7777, 5));
    ASSERT_EQ(answer.size(), 9u);
    EXPECT_TRUE(protocol::IsErrorResponse(protocol::TelegramCode(answer)));
    EXPECT_TRUE(protocol::ChecksumValid(answer));
    EXPECT_EQ(Camera(0).ReceivedCodes(), (std::vector<uint16_t>{protocol::code::GET_CAMERA_TYPE, 0x7777}));
}

TEST_F(WinusbBackendTest, BlockingTransferGivesUpAtItsTimeOutAndThePipeStaysUsable) {
    PlugCamera(L"5&1b2c&0&1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    uint8_t buffer[512];
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(device->Transfer(layout::kControlIn, buffer, length, 30));
    EXPECT_EQ(length, 0u);
    EXPECT_GE(system_.CancelCount(), 1);
    EXPECT_EQ(system_.PendingCount(), 0u);
    EXPECT_EQ(SerialOf(*device), settings_.serial);
}

// Reads waiting on the telegram pipe, each with its own event. Declared before the
// device, which ends their transfers when it closes.
struct PendingReads {
    explicit PendingReads(std::size_t count) : buffers(count, std::vector<uint8_t>(512)), records(count) {
        for (std::size_t i = 0; i < count; ++i) {
            events.push_back(std::make_unique<platform::Event>(platform::Event::Reset::Manual));
            records[i].event = events.back().get();
        }
    }
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<std::unique_ptr<platform::Event>> events;
    std::vector<Overlapped> records;
};

TEST_F(WinusbBackendTest, AtMostFourRequestsOfAnEndpointAreWithTheSystemAndTheRestFollowInOrder) {
    PlugCamera(L"5&1b2c&0&1");
    PendingReads reads(6);
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    for (std::size_t i = 0; i < 6; ++i)
        ASSERT_TRUE(device->Submit(layout::kControlIn, reads.buffers[i], reads.records[i]));
    EXPECT_EQ(system_.PendingCount(), static_cast<std::size_t>(usbdev::kMaxRequestsInFlight));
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
    EXPECT_EQ(system_.MostInFlight(layout::kControlIn), usbdev::kMaxRequestsInFlight);
}

TEST_F(WinusbBackendTest, AbortPipeCancelsEveryTransferOfTheEndpointOnlyWaitingOnesToo) {
    PlugCamera(L"5&1b2c&0&1");
    PendingReads reads(6);  // four with the system, two waiting their turn
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    for (std::size_t i = 0; i < 6; ++i)
        ASSERT_TRUE(device->Submit(layout::kControlIn, reads.buffers[i], reads.records[i]));
    std::vector<uint8_t> image(512);
    Overlapped imageRead;
    ASSERT_TRUE(device->Submit(layout::kBulkImageIn, image, imageRead));

    device->AbortPipe(layout::kControlIn);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(reads.records[i].status.load(), TransferStatus::Cancelled) << i;
        EXPECT_TRUE(reads.events[i]->IsSet()) << i;
    }
    EXPECT_EQ(system_.AbortPipeCount(0, layout::kControlIn), 1);
    EXPECT_EQ(imageRead.status.load(), TransferStatus::Pending);
    device->AbortPipe(layout::kBulkImageIn);
    EXPECT_EQ(imageRead.status.load(), TransferStatus::Cancelled);
    EXPECT_EQ(system_.PendingCount(), 0u);
    // The pipe takes new requests afterwards.
    EXPECT_EQ(SerialOf(*device), settings_.serial);
}

TEST_F(WinusbBackendTest, CancellingOneWaitingRequestLeavesTheOthers) {
    PlugCamera(L"5&1b2c&0&1");
    PendingReads reads(5);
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
    PlugCamera(L"5&1b2c&0&1");
    PlugCamera(L"5&1b2c&0&2");
    auto first = OpenCamera(0);
    auto second = OpenCamera(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first.reset();  // its key stays known to the port
    system_.PostStrayCompletions();
    EXPECT_EQ(SerialOf(*second), settings_.serial + 1);
    auto again = OpenCamera(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(SerialOf(*again), settings_.serial);
}

TEST_F(WinusbBackendTest, ResetPipeClearsTheEndpointsHalt) {
    PlugCamera(L"5&1b2c&0&1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    device->ResetPipe(layout::kControlIn);
    device->ResetPipe(0x0F);  // no such endpoint: nothing goes to the device
    EXPECT_EQ(system_.ResetPipeCount(0, layout::kControlIn), 1);
    EXPECT_EQ(system_.ResetPipeCount(0, 0x0F), 0);
}

TEST_F(WinusbBackendTest, AStalledEndpointFailsTheTransferButTheCameraStays) {
    PlugCamera(L"5&1b2c&0&1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    system_.StallNextRead(0, layout::kControlIn);
    uint8_t buffer[512];
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(device->Transfer(layout::kControlIn, buffer, length, kTimeoutMs));
    EXPECT_TRUE(device->IsPresent());
    device->ResetPipe(layout::kControlIn);
    EXPECT_EQ(SerialOf(*device), settings_.serial);
}

TEST_F(WinusbBackendTest, BulkImageBlocksEndWithTheImagesShortLastPacket) {
    PlugCamera(L"5&1b2c&0&1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    const uint32_t imageBytes = settings_.imageWidth * settings_.imageHeight * 2;  // 6144
    ASSERT_EQ(Exchange(*device, Telegram(protocol::code::REQUEST_IMAGE, 5)).size(), 5u);

    // Three blocks of 4096 in flight: the first fills, the second ends short with the
    // image, the third waits for an image that never comes until it is aborted.
    constexpr uint32_t kBlock = 4096;
    std::vector<uint8_t> image(3 * kBlock);
    std::vector<Overlapped> blocks(3);
    std::vector<std::unique_ptr<platform::Event>> events;
    for (uint32_t k = 0; k < 3; ++k) {
        events.push_back(std::make_unique<platform::Event>(platform::Event::Reset::Manual));
        blocks[k].event = events.back().get();
        ASSERT_TRUE(
            device->Submit(layout::kBulkImageIn, std::span<uint8_t>(image).subspan(k * kBlock, kBlock), blocks[k]));
    }
    for (uint32_t k = 0; k < 2; ++k) {
        ASSERT_EQ(events[k]->Wait(kTimeoutMs), platform::WaitResult::Signalled) << k;
        EXPECT_EQ(blocks[k].status.load(), TransferStatus::Completed) << k;
    }
    EXPECT_EQ(blocks[0].bytes.load(), kBlock);
    EXPECT_EQ(blocks[1].bytes.load(), imageBytes - kBlock);
    ExpectPicture(std::span<const uint8_t>(image).first(kBlock), 0);
    ExpectPicture(std::span<const uint8_t>(image).subspan(kBlock, imageBytes - kBlock), 0, kBlock / 2);

    EXPECT_EQ(blocks[2].status.load(), TransferStatus::Pending);
    device->AbortPipe(layout::kBulkImageIn);
    EXPECT_EQ(blocks[2].status.load(), TransferStatus::Cancelled);
    // The end-of-image message follows on the control-in pipe.
    std::vector<uint8_t> done(5);
    uint32_t length = 5;
    ASSERT_TRUE(device->Transfer(layout::kControlIn, done.data(), length, kTimeoutMs));
    EXPECT_EQ(protocol::TelegramCode(done), protocol::code::IMAGE_TRANSFER_DONE_MSG);
}

TEST_F(WinusbBackendTest, IsochronousTransfersReportEveryPacket) {
    PlugCamera(L"5&1b2c&0&1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->SelectAltSetting(layout::kIsoImageSetting));
    ASSERT_EQ(Exchange(*device, Telegram(protocol::code::REQUEST_IMAGE, 5)).size(), 5u);

    // 6144 bytes of image in packets of 1024: six full packets, then two that pass empty.
    constexpr uint32_t kPackets = 8;
    std::vector<uint8_t> buffer(kPackets * layout::kIsoPacket);
    platform::Event done(platform::Event::Reset::Manual);
    Overlapped overlapped;
    overlapped.event = &done;
    ASSERT_TRUE(device->Submit(layout::kIsoImageIn, buffer, overlapped, kPackets));
    ASSERT_EQ(done.Wait(kTimeoutMs), platform::WaitResult::Signalled);
    EXPECT_EQ(overlapped.status.load(), TransferStatus::Completed);
    ASSERT_EQ(overlapped.isoPackets.size(), kPackets);
    for (uint32_t p = 0; p < kPackets; ++p) {
        EXPECT_EQ(overlapped.isoPackets[p].length, layout::kIsoPacket) << p;
        EXPECT_EQ(overlapped.isoPackets[p].actual, p < 6 ? layout::kIsoPacket : 0u) << p;
        EXPECT_EQ(overlapped.isoPackets[p].status, 0) << p;
    }
    EXPECT_EQ(overlapped.bytes.load(), 6u * layout::kIsoPacket);
    ExpectPicture(std::span<const uint8_t>(buffer).first(6 * layout::kIsoPacket), 0);
    // The registered buffer went back: what stays open is the port and the file.
    EXPECT_EQ(system_.OpenObjects(), 2);
}

TEST_F(WinusbBackendTest, WithoutTheSystemsIsochronousCallsAnIsochronousTransferIsRefused) {
    system_.EditCalls().readIsochPipeAsap = nullptr;  // an older WinUSB
    PlugCamera(L"5&1b2c&0&1");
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
    system_.SetMaximumTransferSize(c.driverLimit);
    PlugCamera(L"5&1b2c&0&1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    if (c.transferSize != 0) device->SetTransferSize(layout::kBulkImageIn, c.transferSize);
    ASSERT_EQ(Exchange(*device, Telegram(protocol::code::REQUEST_IMAGE, 5)).size(), 5u);
    std::vector<uint8_t> image(1024u * 2 * c.imageHeight);
    uint32_t length = static_cast<uint32_t>(image.size());
    ASSERT_TRUE(device->Transfer(layout::kBulkImageIn, image.data(), length, 10000));
    EXPECT_EQ(length, image.size());
    EXPECT_EQ(system_.LargestRead(), c.expectedLargest);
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

TEST_P(WinusbLeavingTest, ACameraThatLeavesFailsItsTransfersAsGoneAndIsFoundAgainAfterwards) {
    const int plug = PlugCamera(L"5&1b2c&0&1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    const std::optional<uint32_t> frame = device->CurrentFrameNumber();
    ASSERT_TRUE(frame.has_value());
    EXPECT_NE(*frame, 0u);

    std::vector<uint8_t> image(4096);
    platform::Event done(platform::Event::Reset::Manual);
    Overlapped overlapped;
    overlapped.event = &done;
    ASSERT_TRUE(device->Submit(layout::kBulkImageIn, image, overlapped));
    system_.Unplug(plug, GetParam());
    ASSERT_EQ(done.Wait(kTimeoutMs), platform::WaitResult::Signalled);
    EXPECT_EQ(overlapped.status.load(), TransferStatus::NoDevice);
    EXPECT_EQ(device->CurrentFrameNumber(), std::optional<uint32_t>(0u));
    EXPECT_FALSE(device->IsPresent());
    uint8_t telegram[5] = {};
    uint32_t length = sizeof telegram;
    EXPECT_FALSE(device->Transfer(layout::kControlOut, telegram, length, kTimeoutMs));
    Overlapped late;
    EXPECT_FALSE(device->Submit(layout::kControlIn, image, late));
    EXPECT_EQ(late.status.load(), TransferStatus::NoDevice);
    EXPECT_EQ(Bus().PresentDeviceCount(), 0);
    device.reset();

    system_.Replug(plug);
    EXPECT_EQ(Bus().PresentDeviceCount(), 1);
    auto again = OpenCamera(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(SerialOf(*again), settings_.serial);
}

INSTANTIATE_TEST_SUITE_P(GoneErrors, WinusbLeavingTest,
                         ::testing::Values(ERROR_BAD_COMMAND, ERROR_DEVICE_NOT_CONNECTED, ERROR_GEN_FAILURE),
                         [](const ::testing::TestParamInfo<DWORD>& row) {
                             return "Error" + std::to_string(row.param);
                         });

TEST_F(WinusbBackendTest, AnIdleDeviceLearnsThatItsCameraLeftWhenAsked) {
    const int plug = PlugCamera(L"5&1b2c&0&1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsPresent());
    system_.Unplug(plug);
    EXPECT_FALSE(device->IsPresent());
    EXPECT_EQ(device->CurrentFrameNumber(), std::optional<uint32_t>(0u));
}

TEST_F(WinusbBackendTest, RebootTakesTheCameraOffTheBusUntilItIsBack) {
    PlugCamera(L"5&1b2c&0&1", true, /*rebootMs=*/100);
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    const auto answer = Exchange(*device, Telegram(protocol::code::REBOOT, 5));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(protocol::TelegramCode(answer), protocol::ResponseCodeFor(protocol::code::REBOOT));
    EXPECT_TRUE(Eventually([&] { return !device->IsPresent(); }));
    device.reset();
    ASSERT_TRUE(Eventually([&] { return Bus().PresentDeviceCount() == 1; }));
    auto again = OpenCamera(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(SerialOf(*again), settings_.serial);
}

TEST_F(WinusbBackendTest, ACameraOpenElsewhereIsBusy) {
    PlugCamera(L"5&1b2c&0&1");
    auto first = OpenCamera(0);
    ASSERT_NE(first, nullptr);
    std::string why;
    EXPECT_EQ(Bus().Open(0, &why), nullptr);
    EXPECT_NE(why.find("busy"), std::string::npos) << why;
    first.reset();
    EXPECT_NE(OpenCamera(0), nullptr);
}

struct OpenFailureCase {
    DWORD error;
    const char* says;
    friend void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << "error " << c.error; }
};

class WinusbOpenFailureTest : public WinusbBackendTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(WinusbOpenFailureTest, SaysWhyTheCameraCannotBeOpened) {
    PlugCamera(L"5&1b2c&0&1");
    system_.FailNextOpen(0, GetParam().error);
    std::string why;
    EXPECT_EQ(Bus().Open(0, &why), nullptr);
    EXPECT_NE(why.find(GetParam().says), std::string::npos) << why;
    // Nothing is left open by the failed attempt; the next one succeeds.
    EXPECT_EQ(system_.OpenObjects(), 1);
    EXPECT_NE(OpenCamera(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Errors, WinusbOpenFailureTest,
                         ::testing::Values(OpenFailureCase{ERROR_SHARING_VIOLATION, "busy"},
                                           OpenFailureCase{ERROR_ACCESS_DENIED, "busy"},
                                           OpenFailureCase{ERROR_FILE_NOT_FOUND, "left the bus"},
                                           OpenFailureCase{ERROR_NOT_ENOUGH_MEMORY, "Windows error 8"}));

TEST_F(WinusbBackendTest, FrameNumberRunsWhileTheCameraIsPresent) {
    PlugCamera(L"5&1b2c&0&1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    const uint32_t first = device->CurrentFrameNumber().value_or(0);
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(Eventually([&] { return device->CurrentFrameNumber().value_or(0) > first; }));
}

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
    friend void PrintTo(const PathCase& c, std::ostream* os) {
        for (const wchar_t* p = c.path; *p != 0; ++p) *os << static_cast<char>(*p < 0x80 ? *p : '?');
    }
};

class DevicePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePathTest, GivesTheIdentifiersOrNone) {
    const auto ids = usbdev::IdsOfDevicePath(GetParam().path);
    ASSERT_EQ(ids.has_value(), GetParam().ids.has_value());
    if (ids) {
        EXPECT_EQ(ids->vendor, GetParam().ids->vendor);
        EXPECT_EQ(ids->product, GetParam().ids->product);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DevicePathTest,
    ::testing::Values(PathCase{L"\\\\?\\usb#vid_04b4&pid_1004#5&1b2c&0&2#{8959d6dd-e262-4eb5-8224-0e0fa6299b46}",
                               usbdev::PathIds{0x04b4, 0x1004}},
                      PathCase{L"\\\\?\\USB#VID_ABCD&PID_00F1#SERIAL42#{8959D6DD-E262-4EB5-8224-0E0FA6299B46}",
                               usbdev::PathIds{0xabcd, 0x00f1}},
                      PathCase{L"\\\\?\\usb#vid_04b4&pid_10#x", std::nullopt},
                      PathCase{L"\\\\?\\usb#vid_04g4&pid_1004#x", std::nullopt},
                      PathCase{L"\\\\?\\hid#something#x", std::nullopt}));

TEST(InterfaceSettingsTest, ACutShortConfigurationGivesNoSettings) {
    const std::vector<uint8_t> all = usb_camera::CameraDescriptors(0x04b4, 0x1004);
    const std::span<const uint8_t> configuration = std::span<const uint8_t>(all).subspan(18);
    EXPECT_EQ(usbdev::InterfaceSettingsOf(configuration).size(), 2u);
    EXPECT_TRUE(usbdev::InterfaceSettingsOf(configuration.first(configuration.size() - 3)).empty());
}

}  // namespace
