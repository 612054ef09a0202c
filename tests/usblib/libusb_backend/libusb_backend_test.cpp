// The libusb backend, unmodified, against cameras on an emulated usbfs: what it finds,
// how it opens, moves telegrams and images, cancels, and what it says when a camera
// leaves the bus or cannot be had.
#include <umockdev.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "camsim/image_source.h"
#include "platform/event.h"
#include "protocol/telegram.h"
#include "tests/usblib/libusb_backend/camera_bench.h"
#include "tests/usblib/usb_camera/camera_exchange.h"
#include "usblib/device/backends/libusb/libusb_bus.h"
#include "usblib/device/backends/libusb/libusb_device.h"
#include "usblib/device/backends/sim/endpoint_layout.h"

namespace {

using namespace std::chrono_literals;
using usbdev::BackendDevice;
using usbdev::EndpointType;
using usbdev::Overlapped;
using usbdev::TransferStatus;
using usbfs_test::CameraFunction;
using usbfs_test::UsbTestbed;
namespace layout = usbdev::sim;

using camera_exchange::Eventually;
using camera_exchange::ExpectPicture;
using camera_exchange::Exchange;
using camera_exchange::kTimeoutMs;
using camera_exchange::SerialOf;
using camera_exchange::Telegram;

class LibusbBackendTest : public ::testing::Test {
protected:
    LibusbBackendTest() {
        settings_.imageWidth = 64;
        settings_.imageHeight = 48;
    }
    ~LibusbBackendTest() override { bus_.reset(); }

    // A camera on port `port` of bus 1; after a reboot it is back `rebootMs` later.
    // Each camera's serial number is one higher than the one plugged before it.
    int PlugCamera(const std::string& port, bool highSpeed = true, unsigned rebootMs = 50) {
        camsim::Settings settings = settings_;
        settings.serial = settings_.serial + static_cast<uint32_t>(plugged_++);
        settings.rebootMs = rebootMs;
        return bench_.Plug(settings, {port, highSpeed});
    }
    // A device that is no camera (other product identifier).
    void PlugStranger(const std::string& port, uint16_t vendor, uint16_t product) {
        ++plugged_;
        bench_.Plug(settings_, {port, true, vendor, product});
    }
    CameraFunction& Camera(int index) { return bench_.Camera(index); }
    UsbTestbed& Testbed() { return bench_.Testbed(); }

    usbdev::LibusbBus& Bus() {
        if (!bus_) {
            std::string error;
            auto bus = usbdev::MakeLibusbBus(&error);
            EXPECT_EQ(error, "");
            bus_.reset(static_cast<usbdev::LibusbBus*>(bus.release()));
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
    usbfs_test::CameraBench bench_;
    int plugged_ = 0;
    std::unique_ptr<usbdev::LibusbBus> bus_;
};

TEST_F(LibusbBackendTest, FindsOnlyCamerasNumberedByBusLocation) {
    // A hub on root port 2 (a device that is no camera) with a camera on its port 1.
    const usbdev::UsbId id = usbdev::BuildTimeCameraId();
    PlugStranger("2", id.vendor, static_cast<uint16_t>(id.product + 1));
    PlugCamera("4");
    PlugCamera("2.1");

    EXPECT_EQ(Bus().PresentDeviceCount(), 2);
    EXPECT_EQ(Bus().Location(0), "1-2.1");
    EXPECT_EQ(Bus().Location(1), "1-4");
    EXPECT_EQ(Bus().Location(2), "");
    EXPECT_TRUE(Bus().IsPresent(1));
    EXPECT_FALSE(Bus().IsPresent(2));
    // Camera 0 is the one plugged second, by its place on the bus.
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(SerialOf(*device), settings_.serial + 2);

    std::string why;
    EXPECT_EQ(Bus().Open(2, &why), nullptr);
    EXPECT_NE(why.find("no camera 2"), std::string::npos) << why;
}

TEST_F(LibusbBackendTest, IdentifiersFromTheEnvironmentSelectOtherDevices) {
    PlugCamera("1");
    PlugStranger("2", 0xabcd, 0x0123);
    ASSERT_EQ(setenv(usbdev::kUsbIdsVariable, "abcd:0123", 1), 0);
    const int count = Bus().PresentDeviceCount();
    unsetenv(usbdev::kUsbIdsVariable);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Bus().Location(0), "1-2");
}

TEST_F(LibusbBackendTest, OpenTakesEndpointsAndSpeedFromTheDescriptors) {
    PlugCamera("1");
    PlugCamera("2", /*highSpeed=*/false);
    auto device = OpenCamera(0);
    auto fullSpeed = OpenCamera(1);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(fullSpeed, nullptr);
    EXPECT_TRUE(device->IsHighSpeed());
    EXPECT_FALSE(fullSpeed->IsHighSpeed());
    EXPECT_EQ(device->HighestAltSetting(), 1);
    EXPECT_EQ(device->CurrentAltSetting(), 0);

    auto same = [](std::span<const usbdev::EndpointDescriptor> expected, const std::vector<usbdev::EndpointDescriptor>& got) {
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

TEST_F(LibusbBackendTest, TelegramsTravelOverTheBulkPipes) {
    PlugCamera("1");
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

TEST_F(LibusbBackendTest, BlockingTransferGivesUpAtItsTimeOutAndThePipeStaysUsable) {
    PlugCamera("1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    uint8_t buffer[512];
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(device->Transfer(layout::kControlIn, buffer, length, 30));
    EXPECT_EQ(length, 0u);
    EXPECT_GE(Testbed().Device(0).DiscardCount(), 1);
    EXPECT_EQ(Testbed().Device(0).PendingUrbCount(), 0u);
    EXPECT_EQ(SerialOf(*device), settings_.serial);
}

TEST_F(LibusbBackendTest, AbortPipeCancelsEveryTransferOfTheEndpointOnly) {
    PlugCamera("1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(512));
    std::vector<std::unique_ptr<platform::Event>> events;
    std::vector<Overlapped> overlapped(4);
    for (int i = 0; i < 3; ++i) {
        events.push_back(std::make_unique<platform::Event>(platform::Event::Reset::Manual));
        overlapped[i].event = events.back().get();
        ASSERT_TRUE(device->Submit(layout::kControlIn, buffers[i], overlapped[i]));
    }
    std::vector<uint8_t> image(512);
    ASSERT_TRUE(device->Submit(layout::kBulkImageIn, image, overlapped[3]));

    device->AbortPipe(layout::kControlIn);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(overlapped[i].status.load(), TransferStatus::Cancelled) << i;
        EXPECT_TRUE(events[i]->IsSet()) << i;
    }
    EXPECT_EQ(overlapped[3].status.load(), TransferStatus::Pending);
    device->AbortPipe(layout::kBulkImageIn);
    EXPECT_EQ(overlapped[3].status.load(), TransferStatus::Cancelled);
}

TEST_F(LibusbBackendTest, ResetPipeClearsTheEndpointsHalt) {
    PlugCamera("1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    device->ResetPipe(layout::kControlIn);
    device->ResetPipe(0x0F);  // no such endpoint: nothing goes to the device
    EXPECT_EQ(Testbed().Device(0).ClearHaltCount(layout::kControlIn), 1);
    EXPECT_EQ(Testbed().Device(0).ClearHaltCount(0x0F), 0);
}

TEST_F(LibusbBackendTest, BulkImageBlocksEndWithTheImagesShortLastPacket) {
    PlugCamera("1");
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
        ASSERT_TRUE(device->Submit(layout::kBulkImageIn, std::span<uint8_t>(image).subspan(k * kBlock, kBlock), blocks[k]));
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

}  // namespace

namespace {

TEST_F(LibusbBackendTest, IsochronousTransfersReportEveryPacket) {
    PlugCamera("1");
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
}

TEST_F(LibusbBackendTest, ARequestLargerThanAPieceTravelsInPiecesWithinTheMemoryLimit) {
    settings_.imageWidth = 1024;
    settings_.imageHeight = 1536;  // 3 MiB
    PlugCamera("1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(Exchange(*device, Telegram(protocol::code::REQUEST_IMAGE, 5)).size(), 5u);
    std::vector<uint8_t> image(3u << 20);
    uint32_t length = static_cast<uint32_t>(image.size());
    ASSERT_TRUE(device->Transfer(layout::kBulkImageIn, image.data(), length, 10000));
    EXPECT_EQ(length, image.size());
    EXPECT_EQ(Testbed().Device(0).LargestUrb(), usbdev::kMaxPieceBytes);
    ExpectPicture(image, 0);

    // The transfer size the library sets shrinks the pieces, never past whole packets.
    ASSERT_EQ(Exchange(*device, Telegram(protocol::code::REQUEST_IMAGE, 5)).size(), 5u);
    device->SetTransferSize(layout::kBulkImageIn, 1000);
    length = 4096;
    ASSERT_TRUE(device->Transfer(layout::kBulkImageIn, image.data(), length, 10000));
    EXPECT_EQ(length, 4096u);
    ExpectPicture(std::span<const uint8_t>(image).first(4096), 1);
    std::vector<uint8_t> rest(image.size());
    length = static_cast<uint32_t>(rest.size());
    device->SetTransferSize(layout::kBulkImageIn, 0);
    ASSERT_TRUE(device->Transfer(layout::kBulkImageIn, rest.data(), length, 10000));
    EXPECT_EQ(length, image.size() - 4096);
}

TEST_F(LibusbBackendTest, SmallTransferSizeGivesPiecesOfWholePackets) {
    PlugCamera("1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    device->SetTransferSize(layout::kBulkImageIn, 1000);
    ASSERT_EQ(Exchange(*device, Telegram(protocol::code::REQUEST_IMAGE, 5)).size(), 5u);
    std::vector<uint8_t> image(6144);
    uint32_t length = static_cast<uint32_t>(image.size());
    ASSERT_TRUE(device->Transfer(layout::kBulkImageIn, image.data(), length, kTimeoutMs));
    EXPECT_EQ(length, 6144u);
    EXPECT_EQ(Testbed().Device(0).LargestUrb(), 1024u);
    ExpectPicture(image, 0);
}

TEST_F(LibusbBackendTest, ACameraThatLeavesFailsItsTransfersAndIsFoundAgainAfterwards) {
    const int plug = PlugCamera("1");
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
    Testbed().Unplug(plug);
    ASSERT_EQ(done.Wait(kTimeoutMs), platform::WaitResult::Signalled);
    EXPECT_EQ(overlapped.status.load(), TransferStatus::NoDevice);
    EXPECT_EQ(device->CurrentFrameNumber(), std::optional<uint32_t>(0u));
    EXPECT_FALSE(device->IsPresent());
    uint8_t telegram[5] = {};
    uint32_t length = sizeof telegram;
    EXPECT_FALSE(device->Transfer(layout::kControlOut, telegram, length, kTimeoutMs));
    EXPECT_TRUE(Eventually([&] { return Bus().PresentDeviceCount() == 0; }));
    device.reset();

    Testbed().Replug(plug);
    ASSERT_TRUE(Eventually([&] { return Bus().PresentDeviceCount() == 1; }));
    auto again = OpenCamera(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(SerialOf(*again), settings_.serial);
}

TEST_F(LibusbBackendTest, HotplugTellsAnIdleDeviceThatItsCameraLeft) {
    const int plug = PlugCamera("1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    Testbed().Unplug(plug);
    EXPECT_TRUE(Eventually([&] { return device->CurrentFrameNumber() == std::optional<uint32_t>(0u); }));
    EXPECT_FALSE(device->IsPresent());
}

TEST_F(LibusbBackendTest, RebootTakesTheCameraOffTheBusUntilItIsBack) {
    PlugCamera("1", true, /*rebootMs=*/100);
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    const auto answer = Exchange(*device, Telegram(protocol::code::REBOOT, 5));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(protocol::TelegramCode(answer), protocol::ResponseCodeFor(protocol::code::REBOOT));
    EXPECT_TRUE(Eventually([&] { return !device->IsPresent(); }));
    device.reset();
    Testbed().Settle();
    ASSERT_TRUE(Eventually([&] { return Bus().PresentDeviceCount() == 1; }));
    auto again = OpenCamera(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(SerialOf(*again), settings_.serial);
}

TEST_F(LibusbBackendTest, ACameraClaimedElsewhereIsBusy) {
    PlugCamera("1");
    auto first = OpenCamera(0);
    ASSERT_NE(first, nullptr);
    std::string why;
    EXPECT_EQ(Bus().Open(0, &why), nullptr);
    EXPECT_NE(why.find("busy"), std::string::npos) << why;
    first.reset();
    EXPECT_NE(OpenCamera(0), nullptr);
}

TEST_F(LibusbBackendTest, FrameNumberRunsWhileTheCameraIsPresent) {
    PlugCamera("1");
    auto device = OpenCamera(0);
    ASSERT_NE(device, nullptr);
    const uint32_t first = device->CurrentFrameNumber().value_or(0);
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(Eventually([&] { return device->CurrentFrameNumber().value_or(0) > first; }));
}

}  // namespace
