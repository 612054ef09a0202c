#pragma once
// What every backend of the device access layer promises, written once and run against
// each backend's bench (cameras on an emulated host controller): which devices it finds
// and how it numbers them, how it opens, moves telegrams and images, cancels, and what
// it says when a camera leaves, reboots or is busy. A backend's test program instantiates
// the suite with its bench:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Libusb, BackendContractTest, LibusbBench);
//
// A bench gives:
//   Place, On(port), Numbering(), LocationText(place, vendor, product)  where devices sit
//   Plug(settings, place, highSpeed, vendor, product), Camera(plug)     the cameras
//   Unplug(plug), Replug(plug), Settle()                                 leaving and coming back
//   MakeBus(error), SetIdsVariable(text)                                 the backend's bus
//   CancelCount(), PendingCount(), ResetPipeCount(endpoint),
//   AbortReachedTheSystem(endpoint, transfers), LargestPiece(),
//   kOwnPieceLimit, ObjectsOpen() (nullopt where the bench cannot see
//   the system's objects), kObjectsOfTheBus                              what the backend did
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camsim/settings.h"
#include "platform/event.h"
#include "protocol/telegram.h"
#include "tests/usblib/usb_camera/camera_exchange.h"
#include "usblib/device/backends/camera_ids.h"
#include "usblib/device/backends/sim/endpoint_layout.h"
#include "usblib/device/usb_bus.h"

namespace backend_contract {

// Cameras of 64 x 48 pixels on a bench, the backend's bus over them, and their open.
template <typename Bench>
class BackendFixture : public ::testing::Test {
protected:
    using Place = typename Bench::Place;

    BackendFixture() {
        Bench::SetIdsVariable("");
        settings_.imageWidth = 64;
        settings_.imageHeight = 48;
    }
    ~BackendFixture() override { bus_.reset(); }

    // A camera at `place`; after a reboot it is back `rebootMs` later. Each camera's
    // serial number is one higher than the one plugged before it.
    int PlugCamera(const Place& place, bool highSpeed = true, unsigned rebootMs = 50) {
        camsim::Settings settings = settings_;
        settings.serial = settings_.serial + static_cast<uint32_t>(plugged_++);
        settings.rebootMs = rebootMs;
        return bench_.Plug(settings, place, highSpeed, 0, 0);
    }
    // A device that is no camera (other identifiers).
    void PlugStranger(const Place& place, uint16_t vendor, uint16_t product) {
        ++plugged_;
        bench_.Plug(settings_, place, true, vendor, product);
    }

    usbdev::UsbBus& Bus() {
        if (!bus_) {
            std::string error;
            bus_ = bench_.MakeBus(&error);
            EXPECT_EQ(error, "");
        }
        return *bus_;
    }

    std::unique_ptr<usbdev::BackendDevice> OpenCamera(int n) {
        std::string why;
        auto device = Bus().Open(n, &why);
        EXPECT_NE(device, nullptr) << why;
        return device;
    }

    camsim::Settings settings_;
    int plugged_ = 0;
    Bench bench_;
    std::unique_ptr<usbdev::UsbBus> bus_;
};

template <typename Bench>
class BackendContractTest : public BackendFixture<Bench> {};

TYPED_TEST_SUITE_P(BackendContractTest);

namespace layout = usbdev::sim;
using camera_exchange::Eventually;
using camera_exchange::Exchange;
using camera_exchange::ExpectPicture;
using camera_exchange::kTimeoutMs;
using camera_exchange::SerialOf;
using camera_exchange::Telegram;
using usbdev::Overlapped;
using usbdev::TransferStatus;

// Transfers waiting on one endpoint, each with its own event. Declared before the
// device, which ends their transfers when it closes.
struct PendingTransfers {
    PendingTransfers(std::size_t count, std::size_t bytes)
        : buffers(count, std::vector<uint8_t>(bytes)), records(count) {
        for (std::size_t i = 0; i < count; ++i) {
            events.push_back(std::make_unique<platform::Event>(platform::Event::Reset::Manual));
            records[i].event = events.back().get();
        }
    }
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<std::unique_ptr<platform::Event>> events;
    std::vector<Overlapped> records;
};

TYPED_TEST_P(BackendContractTest, FindsOnlyCamerasNumberedByTheirPlace) {
    const usbdev::UsbId id = usbdev::BuildTimeCameraId();
    const auto places = TypeParam::Numbering();
    this->PlugStranger(places.stranger, id.vendor, static_cast<uint16_t>(id.product + 1));
    this->PlugCamera(places.second);
    this->PlugCamera(places.first);

    usbdev::UsbBus& bus = this->Bus();
    EXPECT_EQ(bus.PresentDeviceCount(), 2);
    EXPECT_EQ(bus.Location(0), TypeParam::LocationText(places.first, id.vendor, id.product));
    EXPECT_EQ(bus.Location(1), TypeParam::LocationText(places.second, id.vendor, id.product));
    EXPECT_EQ(bus.Location(2), "");
    EXPECT_TRUE(bus.IsPresent(1));
    EXPECT_FALSE(bus.IsPresent(2));
    // Camera 0 is the one plugged second, by its place.
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(SerialOf(*device), this->settings_.serial + 2);

    std::string why;
    EXPECT_EQ(bus.Open(2, &why), nullptr);
    EXPECT_NE(why.find("no camera 2"), std::string::npos) << why;
    // Device lists, the device's files and handles go back to the system with it; what
    // the bus keeps, with the bus (on a bench that sees the system's objects).
    device.reset();
    if (const std::optional<int> withBus = this->bench_.ObjectsOpen()) {
        EXPECT_EQ(*withBus, TypeParam::kObjectsOfTheBus);
        this->bus_.reset();
        EXPECT_EQ(this->bench_.ObjectsOpen(), 0);
    }
}

TYPED_TEST_P(BackendContractTest, IdentifiersFromTheEnvironmentSelectOtherDevices) {
    this->PlugCamera(TypeParam::On(1));
    this->PlugStranger(TypeParam::On(2), 0xabcd, 0x0123);
    TypeParam::SetIdsVariable("abcd:0123");
    const int count = this->Bus().PresentDeviceCount();
    TypeParam::SetIdsVariable("");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(this->Bus().Location(0), TypeParam::LocationText(TypeParam::On(2), 0xabcd, 0x0123));
}

TYPED_TEST_P(BackendContractTest, OpenTakesEndpointsAndSpeedFromTheDescriptors) {
    this->PlugCamera(TypeParam::On(1));
    this->PlugCamera(TypeParam::On(2), /*highSpeed=*/false);
    auto device = this->OpenCamera(0);
    auto fullSpeed = this->OpenCamera(1);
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
    EXPECT_EQ(SerialOf(*device), this->settings_.serial);
}

TYPED_TEST_P(BackendContractTest, TelegramsTravelOverTheBulkPipes) {
    this->PlugCamera(TypeParam::On(1));
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(SerialOf(*device), this->settings_.serial);
    // An unknown command gets the camera's error response, through the same pipes.
    const auto answer = Exchange(*device, Telegram(0x7777, 5));
    ASSERT_EQ(answer.size(), 9u);
    EXPECT_TRUE(protocol::IsErrorResponse(protocol::TelegramCode(answer)));
    EXPECT_TRUE(protocol::ChecksumValid(answer));
    EXPECT_EQ(this->bench_.Camera(0).ReceivedCodes(), (std::vector<uint16_t>{protocol::code::GET_CAMERA_TYPE, 0x7777}));
}

TYPED_TEST_P(BackendContractTest, BlockingTransferGivesUpAtItsTimeOutAndThePipeStaysUsable) {
    this->PlugCamera(TypeParam::On(1));
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    uint8_t buffer[512];
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(device->Transfer(layout::kControlIn, buffer, length, 30));
    EXPECT_EQ(length, 0u);
    EXPECT_GE(this->bench_.CancelCount(), 1);
    EXPECT_EQ(this->bench_.PendingCount(), 0u);
    EXPECT_EQ(SerialOf(*device), this->settings_.serial);
}

TYPED_TEST_P(BackendContractTest, AbortPipeCancelsEveryTransferOfTheEndpointOnly) {
    this->PlugCamera(TypeParam::On(1));
    // More than a backend may keep with the system at once: those waiting their turn too.
    PendingTransfers reads(6, 512);
    auto device = this->OpenCamera(0);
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
    EXPECT_TRUE(this->bench_.AbortReachedTheSystem(layout::kControlIn, 6));
    EXPECT_EQ(imageRead.status.load(), TransferStatus::Pending);
    device->AbortPipe(layout::kBulkImageIn);
    EXPECT_EQ(imageRead.status.load(), TransferStatus::Cancelled);
    EXPECT_EQ(this->bench_.PendingCount(), 0u);
    // The pipe takes new requests afterwards.
    EXPECT_EQ(SerialOf(*device), this->settings_.serial);
}

TYPED_TEST_P(BackendContractTest, ResetPipeClearsTheEndpointsHalt) {
    this->PlugCamera(TypeParam::On(1));
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    device->ResetPipe(layout::kControlIn);
    device->ResetPipe(0x0F);  // no such endpoint: nothing goes to the device
    EXPECT_EQ(this->bench_.ResetPipeCount(layout::kControlIn), 1);
    EXPECT_EQ(this->bench_.ResetPipeCount(0x0F), 0);
}

TYPED_TEST_P(BackendContractTest, BulkImageBlocksEndWithTheImagesShortLastPacket) {
    this->PlugCamera(TypeParam::On(1));
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    const uint32_t imageBytes = this->settings_.imageWidth * this->settings_.imageHeight * 2;  // 6144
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

TYPED_TEST_P(BackendContractTest, IsochronousTransfersReportEveryPacket) {
    this->PlugCamera(TypeParam::On(1));
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->SelectAltSetting(layout::kIsoImageSetting));
    ASSERT_EQ(Exchange(*device, Telegram(protocol::code::REQUEST_IMAGE, 5)).size(), 5u);
    const std::optional<int> before = this->bench_.ObjectsOpen();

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
    // What the transfer took of the system (a registered buffer) went back.
    if (before.has_value()) {
        EXPECT_EQ(this->bench_.ObjectsOpen(), before);
    }
}

TYPED_TEST_P(BackendContractTest, ALargeReadTravelsInPiecesOfTheBackendsLimit) {
    this->settings_.imageWidth = 1024;
    this->settings_.imageHeight = 1536;  // 3 MiB
    this->PlugCamera(TypeParam::On(1));
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(Exchange(*device, Telegram(protocol::code::REQUEST_IMAGE, 5)).size(), 5u);
    std::vector<uint8_t> image(3u << 20);
    uint32_t length = static_cast<uint32_t>(image.size());
    ASSERT_TRUE(device->Transfer(layout::kBulkImageIn, image.data(), length, 10000));
    EXPECT_EQ(length, image.size());
    EXPECT_EQ(this->bench_.LargestPiece(), TypeParam::kOwnPieceLimit);
    ExpectPicture(image, 0);
}

TYPED_TEST_P(BackendContractTest, TheTransferSizeGivesPiecesOfWholePacketsUntilItIsCleared) {
    this->settings_.imageWidth = 1024;
    this->settings_.imageHeight = 1536;
    this->PlugCamera(TypeParam::On(1));
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    // Rounded up to whole packets of 512.
    device->SetTransferSize(layout::kBulkImageIn, 1000);
    ASSERT_EQ(Exchange(*device, Telegram(protocol::code::REQUEST_IMAGE, 5)).size(), 5u);
    std::vector<uint8_t> image(3u << 20);
    uint32_t length = 4096;
    ASSERT_TRUE(device->Transfer(layout::kBulkImageIn, image.data(), length, kTimeoutMs));
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(this->bench_.LargestPiece(), 1024u);
    ExpectPicture(std::span<const uint8_t>(image).first(4096), 0);

    device->SetTransferSize(layout::kBulkImageIn, 0);
    length = static_cast<uint32_t>(image.size());
    ASSERT_TRUE(device->Transfer(layout::kBulkImageIn, image.data(), length, 10000));
    EXPECT_EQ(length, image.size() - 4096);
    EXPECT_EQ(this->bench_.LargestPiece(), TypeParam::kOwnPieceLimit);
}

TYPED_TEST_P(BackendContractTest, ACameraThatLeavesFailsItsTransfersAndIsFoundAgainAfterwards) {
    const int plug = this->PlugCamera(TypeParam::On(1));
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    const std::optional<uint32_t> frame = device->CurrentFrameNumber();
    ASSERT_TRUE(frame.has_value());
    EXPECT_NE(*frame, 0u);

    std::vector<uint8_t> image(4096);
    platform::Event done(platform::Event::Reset::Manual);
    Overlapped overlapped;
    overlapped.event = &done;
    ASSERT_TRUE(device->Submit(layout::kBulkImageIn, image, overlapped));
    this->bench_.Unplug(plug);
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
    EXPECT_TRUE(Eventually([&] { return this->Bus().PresentDeviceCount() == 0; }));
    device.reset();

    this->bench_.Replug(plug);
    ASSERT_TRUE(Eventually([&] { return this->Bus().PresentDeviceCount() == 1; }));
    auto again = this->OpenCamera(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(SerialOf(*again), this->settings_.serial);
}

TYPED_TEST_P(BackendContractTest, AnIdleDeviceLearnsThatItsCameraLeft) {
    const int plug = this->PlugCamera(TypeParam::On(1));
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsPresent());
    this->bench_.Unplug(plug);
    EXPECT_TRUE(Eventually([&] { return device->CurrentFrameNumber() == std::optional<uint32_t>(0u); }));
    EXPECT_FALSE(device->IsPresent());
}

TYPED_TEST_P(BackendContractTest, RebootTakesTheCameraOffTheBusUntilItIsBack) {
    this->PlugCamera(TypeParam::On(1), true, /*rebootMs=*/100);
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    const auto answer = Exchange(*device, Telegram(protocol::code::REBOOT, 5));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(protocol::TelegramCode(answer), protocol::ResponseCodeFor(protocol::code::REBOOT));
    EXPECT_TRUE(Eventually([&] { return !device->IsPresent(); }));
    device.reset();
    this->bench_.Settle();
    ASSERT_TRUE(Eventually([&] { return this->Bus().PresentDeviceCount() == 1; }));
    auto again = this->OpenCamera(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(SerialOf(*again), this->settings_.serial);
}

TYPED_TEST_P(BackendContractTest, ACameraOpenElsewhereIsBusy) {
    this->PlugCamera(TypeParam::On(1));
    auto first = this->OpenCamera(0);
    ASSERT_NE(first, nullptr);
    std::string why;
    EXPECT_EQ(this->Bus().Open(0, &why), nullptr);
    EXPECT_NE(why.find("busy"), std::string::npos) << why;
    first.reset();
    EXPECT_NE(this->OpenCamera(0), nullptr);
}

TYPED_TEST_P(BackendContractTest, FrameNumberRunsWhileTheCameraIsPresent) {
    this->PlugCamera(TypeParam::On(1));
    auto device = this->OpenCamera(0);
    ASSERT_NE(device, nullptr);
    const uint32_t first = device->CurrentFrameNumber().value_or(0);
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(Eventually([&] { return device->CurrentFrameNumber().value_or(0) > first; }));
}

REGISTER_TYPED_TEST_SUITE_P(BackendContractTest, FindsOnlyCamerasNumberedByTheirPlace,
                            IdentifiersFromTheEnvironmentSelectOtherDevices,
                            OpenTakesEndpointsAndSpeedFromTheDescriptors, TelegramsTravelOverTheBulkPipes,
                            BlockingTransferGivesUpAtItsTimeOutAndThePipeStaysUsable,
                            AbortPipeCancelsEveryTransferOfTheEndpointOnly, ResetPipeClearsTheEndpointsHalt,
                            BulkImageBlocksEndWithTheImagesShortLastPacket, IsochronousTransfersReportEveryPacket,
                            ALargeReadTravelsInPiecesOfTheBackendsLimit,
                            TheTransferSizeGivesPiecesOfWholePacketsUntilItIsCleared,
                            ACameraThatLeavesFailsItsTransfersAndIsFoundAgainAfterwards,
                            AnIdleDeviceLearnsThatItsCameraLeft, RebootTakesTheCameraOffTheBusUntilItIsBack,
                            ACameraOpenElsewhereIsBusy, FrameNumberRunsWhileTheCameraIsPresent);

}  // namespace backend_contract
