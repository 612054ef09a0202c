// USB behaviour of the emulated bus as the device access layer shows it: endpoints and
// settings, handles, packets and queued bytes, abort, time-outs and a camera that leaves.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/event.h"
#include "tests/usblib/device/sim_test_support.h"
#include "usblib/device/backends/sim/sim_device.h"

namespace {

using simtest::OpenCamera;
using simtest::PendingRead;
using simtest::RangeTelegram;
using simtest::Telegram;
using usbdev::EndpointType;
using usbdev::Overlapped;
using usbdev::TransferStatus;
namespace code = protocol::code;

TEST(SimBus, AnswersCameraTypeOnTheControlPipes) {
    OpenCamera cam;
    ASSERT_TRUE(cam.opened);
    EXPECT_TRUE(cam.device.bHighSpeed());
    auto response = cam.Exchange(Telegram(code::GET_CAMERA_TYPE));
    ASSERT_EQ(response.size(), 13u);
    EXPECT_EQ(protocol::TelegramCode(response), 0x0190);
    EXPECT_TRUE(protocol::ChecksumValid(response));
    EXPECT_EQ(protocol::ReadU32(response.data() + 8), 1234567u);
}

TEST(SimBus, EndpointsOfBothAlternateSettings) {
    OpenCamera cam;
    ASSERT_TRUE(cam.opened);
    EXPECT_EQ(cam.device.AltIntfcCount(), 1);
    const struct {
        int setting;
        uint8_t imageAddress;
        EndpointType imageType;
        uint16_t imagePacket;
    } settings[] = {{1, 0x83, EndpointType::Isochronous, 1024}, {0, 0x82, EndpointType::Bulk, 512}};

    const usbdev::DriverHandle handle = cam.device.Handle();
    usbdev::CCyUSBEndPoint* controlIn = cam.device.BulkInEndPt();
    controlIn->TimeOut = 1234;
    for (const auto& s : settings) {
        ASSERT_TRUE(cam.device.SetAltIntfc(s.setting));
        EXPECT_EQ(cam.device.AltIntfc(), s.setting);
        ASSERT_EQ(cam.device.EndPointCount(), 4);
        EXPECT_EQ(cam.device.EndPoint(0)->Attributes, EndpointType::Control);
        EXPECT_EQ(cam.device.EndPoint(1)->Address, 0x01);
        EXPECT_EQ(cam.device.EndPoint(1)->Attributes, EndpointType::Bulk);
        EXPECT_EQ(cam.device.EndPoint(2)->Address, 0x81);
        EXPECT_EQ(cam.device.EndPoint(3)->Address, s.imageAddress);
        EXPECT_EQ(cam.device.EndPoint(3)->Attributes, s.imageType);
        EXPECT_EQ(cam.device.EndPoint(3)->MaxPktSize, s.imagePacket);
        const bool iso = dynamic_cast<usbdev::CCyIsocEndPoint*>(cam.device.EndPoint(3)) != nullptr;
        const bool bulk = dynamic_cast<usbdev::CCyBulkEndPoint*>(cam.device.EndPoint(3)) != nullptr;
        EXPECT_EQ(iso, s.imageType == EndpointType::Isochronous);
        EXPECT_EQ(bulk, s.imageType == EndpointType::Bulk);
        // The handle and the control pipes' objects survive the change of setting.
        EXPECT_EQ(cam.device.Handle(), handle);
        EXPECT_EQ(cam.device.BulkInEndPt(), controlIn);
        EXPECT_EQ(controlIn->TimeOut, 1234u);
    }
    EXPECT_FALSE(cam.device.SetAltIntfc(2));
    EXPECT_EQ(cam.device.AltIntfc(), 0);
    EXPECT_EQ(cam.device.EndPoint(4), nullptr);
}

TEST(SimBus, HandlesAreUniqueAndNeverReused) {
    camsim::Settings settings;
    settings.cameras = 2;
    usbdev::sim::EmulatedBus bus(settings);
    usbdev::UsbDeviceObject a(bus);
    usbdev::UsbDeviceObject b(bus);
    EXPECT_EQ(a.Handle(), nullptr);
    ASSERT_TRUE(a.Open(0));
    ASSERT_TRUE(b.Open(1));
    EXPECT_NE(a.Handle(), nullptr);
    EXPECT_NE(a.Handle(), b.Handle());
    const auto old = a.Handle();
    a.Close();
    EXPECT_EQ(a.Handle(), nullptr);
    ASSERT_TRUE(a.Open(0));
    EXPECT_NE(a.Handle(), old);
    EXPECT_FALSE(a.Open(2));
    EXPECT_FALSE(a.OpenFailure().empty());
}

uint32_t SerialOf(usbdev::UsbDeviceObject& device) {
    const auto type = simtest::Exchange(device, Telegram(code::GET_CAMERA_TYPE));
    return type.size() >= 12 ? protocol::ReadU32(type.data() + 8) : 0;
}

bool RefusedAsBusy(usbdev::UsbDeviceObject& device, int deviceNumber) {
    return !device.Open(deviceNumber) && device.OpenFailure().rfind("busy", 0) == 0;
}

// As USB gives a claimed interface to one handle: one open device of a camera's stay on
// the bus at a time.
TEST(SimBus, OneOpenDeviceAtATimeHoldsTheCamera) {
    platform::VirtualClock clock(500);
    platform::ScopedClock useClock(clock);
    camsim::Settings settings;
    settings.cameras = 2;
    settings.serial = 100;
    settings.rebootMs = 100;
    usbdev::sim::EmulatedBus bus(settings);
    usbdev::UsbDeviceObject holder(bus);
    usbdev::UsbDeviceObject other(bus);
    ASSERT_TRUE(holder.Open(0));
    EXPECT_TRUE(RefusedAsBusy(other, 0)) << other.OpenFailure();
    ASSERT_TRUE(other.Open(1)) << "the other camera is free";
    EXPECT_EQ(SerialOf(other), 101u);
    other.Close();

    // A change of alternate setting keeps the device, and with it the claim.
    ASSERT_TRUE(holder.SetAltIntfc(1));
    EXPECT_EQ(SerialOf(holder), 100u);
    EXPECT_TRUE(RefusedAsBusy(other, 0));
    ASSERT_TRUE(holder.SetAltIntfc(0));
    EXPECT_EQ(SerialOf(holder), 100u);

    holder.Close();
    ASSERT_TRUE(other.Open(0)) << "released by the close: " << other.OpenFailure();
    EXPECT_EQ(SerialOf(other), 100u);

    // Leaving the bus ends the claim of the device still open from before.
    bus.State().Port(0).LeaveBus();
    clock.Advance(100);
    ASSERT_TRUE(holder.Open(0)) << holder.OpenFailure();
    EXPECT_EQ(SerialOf(holder), 100u);
    other.Close();  // the old stay's device: the new stay's claim stays
    EXPECT_TRUE(RefusedAsBusy(other, 0));
}

TEST(SimBus, AnOpenDeviceTellsItsSerialAndWhichDeviceNumberNamesItNow) {
    camsim::Settings settings;
    settings.cameras = 2;
    settings.serial = 100;
    usbdev::sim::EmulatedBus bus(settings);
    usbdev::UsbDeviceObject a(bus);
    usbdev::UsbDeviceObject b(bus);
    ASSERT_TRUE(a.Open(0));
    ASSERT_TRUE(b.Open(1));
    EXPECT_EQ(a.Driver()->SerialNumber(), "100");
    EXPECT_EQ(b.Driver()->SerialNumber(), "101");
    EXPECT_TRUE(bus.IsDeviceNumberOf(*a.Driver(), 0));
    EXPECT_TRUE(bus.IsDeviceNumberOf(*b.Driver(), 1));
    EXPECT_FALSE(bus.IsDeviceNumberOf(*b.Driver(), 0));

    bus.State().Port(0).LeaveBus();
    EXPECT_TRUE(bus.IsDeviceNumberOf(*b.Driver(), 0)) << "camera 101 moved down to device 0";
    EXPECT_FALSE(bus.IsDeviceNumberOf(*b.Driver(), 1));
    EXPECT_FALSE(bus.IsDeviceNumberOf(*a.Driver(), 0)) << "a handle of a camera that left names none";
    usbdev::UsbDeviceObject again(bus);
    EXPECT_TRUE(RefusedAsBusy(again, 0));
}

TEST(SimBus, ResponseBytesNotReadStayQueued) {
    OpenCamera cam;
    ASSERT_TRUE(cam.opened);
    ASSERT_TRUE(cam.Exchange(RangeTelegram(code::OPENGREXO, 0, 0)).size() == 13);
    ASSERT_TRUE(cam.Write(RangeTelegram(code::READFLASH, 0, 255)));

    const auto head = cam.Read(2000, 100);
    const auto tail = cam.Read(2000, 512);
    ASSERT_EQ(head.size(), 100u);
    ASSERT_EQ(tail.size(), 169u) << "the rest of the telegram, ending with its short packet";
    std::vector<uint8_t> whole(head);
    whole.insert(whole.end(), tail.begin(), tail.end());
    EXPECT_EQ(protocol::TelegramSize(whole), 269);
    EXPECT_TRUE(protocol::ChecksumValid(whole));
}

TEST(SimBus, EachTelegramIsATransferOfItsOwn) {
    OpenCamera cam;
    ASSERT_TRUE(cam.Write(Telegram(code::GET_CL_BAUDRATE)));
    ASSERT_TRUE(cam.Write(Telegram(code::GET_CAMERA_TYPE)));
    EXPECT_EQ(cam.Read().size(), 9u);
    EXPECT_EQ(cam.Read().size(), 13u);
}

TEST(SimBus, PendingReadCompletesWhenTheAnswerArrives) {
    OpenCamera cam;
    PendingRead read;
    ASSERT_TRUE(read.Submit(cam.device));
    EXPECT_EQ(read.Status(), TransferStatus::Pending);
    EXPECT_FALSE(read.done.IsSet());

    ASSERT_TRUE(cam.Write(Telegram(code::GET_CAMERA_TYPE)));
    ASSERT_EQ(read.done.Wait(5000), platform::WaitResult::Signalled);
    EXPECT_EQ(read.Status(), TransferStatus::Completed);
    EXPECT_EQ(read.overlapped.bytes.load(), 13u);
    EXPECT_EQ(protocol::TelegramCode(read.buffer), 0x0190);
}

TEST(SimBus, AbortCancelsPendingTransfersAndDropsQueuedBytes) {
    OpenCamera cam;
    PendingRead read;
    ASSERT_TRUE(read.Submit(cam.device));
    ASSERT_TRUE(cam.device.BulkInEndPt()->Abort());
    EXPECT_TRUE(read.done.IsSet());
    EXPECT_EQ(read.Status(), TransferStatus::Cancelled);

    for (bool (usbdev::CCyUSBEndPoint::*clear)() : {&usbdev::CCyUSBEndPoint::Abort, &usbdev::CCyUSBEndPoint::Reset}) {
        ASSERT_TRUE(cam.Write(Telegram(code::GET_CAMERA_TYPE)));
        ASSERT_TRUE((cam.device.BulkInEndPt()->*clear)());
        EXPECT_TRUE(cam.Read(30).empty()) << "the queued answer went with the abort";
    }
    EXPECT_EQ(cam.Exchange(Telegram(code::GET_CAMERA_TYPE)).size(), 13u);
}

TEST(SimBus, BlockingReadGivesUpAfterItsTimeOut) {
    OpenCamera cam;
    std::vector<uint8_t> buffer(512);
    auto* controlIn = cam.device.BulkInEndPt();
    controlIn->TimeOut = 20;
    uint32_t length = 512;
    EXPECT_FALSE(controlIn->XferData(buffer.data(), length));
    EXPECT_EQ(length, 0u);
    // The given-up read is gone: the next answer goes to the next read.
    EXPECT_EQ(cam.Exchange(Telegram(code::GET_CAMERA_TYPE)).size(), 13u);
}

// The fast camera does not make a blocking read sit out a time-out that nothing can
// prevent: with a day's time-out these reads would otherwise hang the test. A read whose
// answer is still due is not cut short (Faults.SlowAnswersLate).
TEST(SimBus, FastCameraEndsABlockingReadThatNothingCanCompleteAtOnce) {
    constexpr uint32_t kADay = 24 * 60 * 60 * 1000;
    OpenCamera cam;
    std::vector<uint8_t> buffer(3000);
    for (uint8_t address : {uint8_t{0x81}, uint8_t{0x82}}) {
        usbdev::CCyUSBEndPoint* in = cam.Endpoint(address);
        ASSERT_NE(in, nullptr);
        in->TimeOut = kADay;
        uint32_t length = static_cast<uint32_t>(buffer.size());
        EXPECT_FALSE(in->XferData(buffer.data(), length)) << int{address};
        EXPECT_EQ(length, 0u) << int{address};
    }
    // The camera is unharmed: the next answer goes to the next read.
    EXPECT_EQ(cam.Exchange(Telegram(code::GET_CAMERA_TYPE), kADay).size(), 13u);
}

TEST(SimBus, UnknownEndpointIsRefused) {
    OpenCamera cam;
    Overlapped overlapped;
    std::vector<uint8_t> buffer(1024);
    EXPECT_FALSE(cam.device.Driver()->Submit(0x83, buffer, overlapped, 1)) << "0x83 exists in setting 1 only";
    EXPECT_EQ(overlapped.status.load(), TransferStatus::Failed);
    uint32_t length = 16;
    EXPECT_FALSE(cam.device.Driver()->Transfer(0x02, buffer.data(), length, 10));
}

TEST(SimBus, TransferSizeIsTakenUpToWholePackets) {
    OpenCamera cam;
    cam.device.BulkInEndPt()->SetXferSize(700);
    auto* sim = dynamic_cast<usbdev::sim::SimDevice*>(cam.device.Driver());
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->TransferSize(0x81), 1024u);
}

TEST(SimBus, CameraThatLeavesFailsEveryTransferOfItsHandles) {
    platform::VirtualClock clock(500);
    platform::ScopedClock useClock(clock);
    camsim::Settings settings;
    settings.rebootMs = 100;
    OpenCamera cam(settings);
    auto* driver = cam.device.Driver();
    EXPECT_NE(driver->CurrentFrameNumber().value_or(0), 0u);

    PendingRead pending;
    ASSERT_TRUE(pending.Submit(cam.device));
    cam.bus.State().Port(0).LeaveBus();

    EXPECT_TRUE(pending.done.IsSet());
    EXPECT_EQ(pending.Status(), TransferStatus::NoDevice);
    EXPECT_FALSE(driver->IsPresent());
    EXPECT_EQ(driver->CurrentFrameNumber().value_or(1), 0u);
    PendingRead later;
    EXPECT_FALSE(later.Submit(cam.device));
    EXPECT_EQ(later.Status(), TransferStatus::NoDevice);
    EXPECT_EQ(cam.device.DeviceCount(), 0);
    EXPECT_FALSE(cam.bus.IsPresent(0));

    clock.Advance(99);
    EXPECT_EQ(cam.device.DeviceCount(), 0);
    clock.Advance(1);
    EXPECT_EQ(cam.device.DeviceCount(), 1);
    EXPECT_FALSE(driver->IsPresent()) << "a handle from before the restart stays dead";
    usbdev::UsbDeviceObject fresh(cam.bus);
    ASSERT_TRUE(fresh.Open(0));
    EXPECT_TRUE(fresh.Driver()->IsPresent());
}

TEST(SimBus, DeviceNumbersCountOnlyCamerasOnTheBus) {
    platform::VirtualClock clock;
    platform::ScopedClock useClock(clock);
    camsim::Settings settings;
    settings.cameras = 3;
    settings.serial = 100;
    usbdev::sim::EmulatedBus bus(settings);
    usbdev::UsbDeviceObject device(bus);
    auto serialOf = [&](int deviceNumber) -> uint32_t {
        if (!device.Open(deviceNumber)) return 0;
        const auto type = simtest::Exchange(device, Telegram(code::GET_CAMERA_TYPE));
        return type.size() >= 12 ? protocol::ReadU32(type.data() + 8) : 0;
    };
    EXPECT_EQ(device.DeviceCount(), 3);
    EXPECT_EQ(serialOf(0), 100u);
    EXPECT_EQ(serialOf(2), 102u);
    bus.State().Port(0).LeaveBus();
    EXPECT_EQ(device.DeviceCount(), 2);
    EXPECT_EQ(serialOf(0), 101u);
    EXPECT_EQ(serialOf(1), 102u);
    EXPECT_EQ(serialOf(2), 0u);
}

}  // namespace
