// Faults on the wire, through the library's C exports against the emulated camera: a
// lost, late or spoiled answer, a camera that leaves the bus, a buffer larger than the
// image. Whatever went wrong, no call takes data that belongs to an earlier one: the
// camera's test pattern tells which image arrived, the echoed addresses which block.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"
#include "tests/usblib/image/host_event.h"
#include "tests/usblib/image/image_test_support.h"
#include "tests/usblib/image/opened_camera.h"

namespace imagetest {
namespace {

namespace usb = protocol::usb;
namespace code = protocol::code;

constexpr uint32_t kLongWaitMs = 20000;
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr uint32_t kImageBytes = kWidth * kHeight * 2;
const std::string kSmallImage = "image=64x48";

// Short command time-outs so that a lost answer costs little; image limits far above
// what an image takes.
void UseShortCommandTimeout(const OpenedCamera& camera, uint32_t commandMs) {
    const std::array<uint32_t, 3> times{commandMs, kLongWaitMs, kLongWaitMs};
    ASSERT_EQ(camera.api().Set_Timeouts(camera.handle(), times.data(), sizeof times), 0u);
}

enum class Method { Queue, GetImageQueued };

// One new image into `buffer` by the host's chosen call; the request's status.
uint32_t RequestImage(const OpenedCamera& camera, Method method, std::vector<uint8_t>& buffer) {
    if (method == Method::GetImageQueued) {
        return camera.api().Get_Image_Queued(camera.handle(), 0, 0, 0, 0, 0, buffer.data(),
                                             static_cast<uint32_t>(buffer.size()));
    }
    HostEventFd event;
    uint32_t status = 0xFFFFFFFFu;
    const uint32_t queued = camera.api().Set_Image_Buffer(camera.handle(), event.get(), 0, 0, 0, 0, buffer.data(),
                                                          static_cast<uint32_t>(buffer.size()), &status);
    if (queued != 0) return queued;
    EXPECT_TRUE(event.Wait(2 * kLongWaitMs)) << "the request never finished";
    return status;
}

// ---------------------------------------------------------------------------------
// A lost, late or spoiled answer to the image request: the camera still sends the image,
// which must never become the next request's.

enum class Endpoint { Bulk, Isochronous };
enum class Timing { Fast, Realistic };
using LostAnswerCase = std::tuple<std::string, Method, Endpoint, Timing>;

class LostImageAnswer : public ::testing::TestWithParam<LostAnswerCase> {};

TEST_P(LostImageAnswer, LaterRequestsGetTheImagesTheyAskedFor) {
    const auto [fault, method, endpoint, timing] = GetParam();
    // The fourth image request (request 3, counting from 0) meets the fault.
    OpenedCamera camera(kSmallImage + ",timing=" + (timing == Timing::Fast ? "fast" : "realistic") +
                        ",fault=0615@4:" + fault);
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(camera.Set([&](Parameters& p) { p[kAltSetting] = endpoint == Endpoint::Bulk ? 0 : 1; }), 0u);
    UseShortCommandTimeout(camera, 300);
    // The camera numbers its images from 0 by the requests it carried out, the failed one included.
    for (uint32_t request = 0; request < 8; ++request) {
        std::vector<uint8_t> buffer(kImageBytes, 0xA5);
        const uint32_t status = RequestImage(camera, method, buffer);
        if (request == 3) {
            EXPECT_NE(status, 0u) << "the request whose answer was " << fault << " reported success";
            continue;
        }
        ASSERT_EQ(status, 0u) << "request " << request;
        EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(request, kImageBytes)), -1)
            << "request " << request << " got image " << ImageNumberOf(buffer.data());
    }
}

std::string LostAnswerName(const ::testing::TestParamInfo<LostAnswerCase>& info) {
    const auto& [fault, method, endpoint, timing] = info.param;
    const std::string kind = fault.substr(0, fault.find('='));
    return kind + (method == Method::Queue ? "Queue" : "GetImageQueued") +
           (endpoint == Endpoint::Bulk ? "Bulk" : "Iso") + (timing == Timing::Fast ? "Fast" : "Realistic");
}

INSTANTIATE_TEST_SUITE_P(DropLateSpoiled, LostImageAnswer,
                         ::testing::Combine(::testing::Values("drop", "slow=700", "badsum"),
                                            ::testing::Values(Method::Queue, Method::GetImageQueued),
                                            ::testing::Values(Endpoint::Bulk, Endpoint::Isochronous),
                                            ::testing::Values(Timing::Fast, Timing::Realistic)),
                         LostAnswerName);

// ---------------------------------------------------------------------------------
// A late command answer: the call gave up, and the answer arrives while the host waits
// before its next command. Each later read must return its own block.

class UsbConfigMemory {
public:
    explicit UsbConfigMemory(const OpenedCamera& camera) : camera_(camera) {}

    uint32_t Range(uint16_t command, uint32_t first, uint32_t last) const {
        std::array<uint8_t, protocol::kRangeTelegramSize> telegram{};
        protocol::BuildRangeTelegram(telegram, command, first, last);
        std::array<uint8_t, 32> answer{};
        return camera_.api().Control_Command(camera_.handle(), telegram.data(), telegram.size(), answer.data(),
                                             answer.size());
    }
    uint32_t Program(uint32_t first, const std::vector<uint8_t>& data) const {
        std::array<uint8_t, protocol::kBlockFrameSize> telegram{};
        const std::size_t size = protocol::BuildBlockTelegram(telegram, code::PROGFLASH, first, data);
        std::array<uint8_t, 32> answer{};
        return camera_.api().Control_Command(camera_.handle(), telegram.data(), static_cast<uint32_t>(size),
                                             answer.data(), answer.size());
    }
    // READFLASH of 256 bytes at `first`: the answer as the library handed it over.
    uint32_t Read(uint32_t first, std::array<uint8_t, protocol::kBlockFrameSize>& answer) const {
        std::array<uint8_t, protocol::kRangeTelegramSize> telegram{};
        protocol::BuildRangeTelegram(telegram, code::READFLASH, first, first + 255);
        answer.fill(0);
        return camera_.api().Control_Command(camera_.handle(), telegram.data(), telegram.size(), answer.data(),
                                             answer.size());
    }

private:
    const OpenedCamera& camera_;
};

// Block k of the memory holds bytes that name it.
std::vector<uint8_t> BlockContent(uint32_t k) {
    std::vector<uint8_t> data(256);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(k * 37 + i);
    return data;
}

class LateCommandAnswer : public ::testing::TestWithParam<Timing> {};

TEST_P(LateCommandAnswer, EveryLaterReadReturnsItsOwnBlock) {
    // The second READFLASH is answered after 600 ms; the command gives up after 150 ms.
    OpenedCamera camera(std::string("timing=") + (GetParam() == Timing::Fast ? "fast" : "realistic") +
                        ",fault=1403@2:slow=600");
    ASSERT_TRUE(camera.Ready());
    UsbConfigMemory memory(camera);
    ASSERT_EQ(memory.Range(code::OPENUSBCONF, 0, 0), 0u);
    ASSERT_EQ(memory.Range(code::ERASEFLASH, 0, 0x3FFF), 0u);
    for (uint32_t k = 0; k < 6; ++k) ASSERT_EQ(memory.Program(k * 256, BlockContent(k)), 0u) << "block " << k;
    UseShortCommandTimeout(camera, 150);

    std::array<uint8_t, protocol::kBlockFrameSize> answer{};
    ASSERT_EQ(memory.Read(0, answer), 0u);
    ASSERT_EQ(memory.Read(256, answer), usb::kTimeout);
    const int pausesMs[] = {0, 50, 150, 400};
    for (uint32_t k = 2; k < 6; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[k - 2]));
        ASSERT_EQ(memory.Read(k * 256, answer), 0u) << "block " << k;
        const auto addresses = protocol::ReadTelegramAddresses(answer).value();
        EXPECT_EQ(addresses.first, k * 256) << "the read of block " << k << " got the answer for "
                                            << addresses.first / 256;
        const std::vector<uint8_t> data(answer.begin() + protocol::kBlockHeaderSize,
                                        answer.begin() + protocol::kBlockHeaderSize + 256);
        EXPECT_EQ(data, BlockContent(k)) << "block " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Timings, LateCommandAnswer, ::testing::Values(Timing::Fast, Timing::Realistic),
                         [](const auto& param) { return param.param == Timing::Fast ? "Fast" : "Realistic"; });

// ---------------------------------------------------------------------------------
// A camera that leaves the bus: the handle answers "device not available" from then on,
// also once the camera is back; a new open reaches the camera that came back.

struct UnplugCase {
    const char* name;
    const char* fault;     // where the camera leaves
    uint32_t rebootMs;     // how long it stays away
};

class CameraLeaves : public ::testing::TestWithParam<UnplugCase> {};

void ExpectEveryCallSaysDeviceNotAvailable(const OpenedCamera& camera, const char* when) {
    SCOPED_TRACE(when);
    const auto& api = camera.api();
    uint8_t type[5] = {};
    protocol::WriteU16(type, code::GET_CAMERA_TYPE);
    protocol::WriteU16(type + 2, 5);
    std::array<uint8_t, 16> answer{};
    EXPECT_EQ(api.Control_Command(camera.handle(), type, sizeof type, answer.data(), answer.size()),
              usb::kDeviceNotFound);
    std::vector<uint8_t> buffer(kImageBytes);
    EXPECT_EQ(RequestImage(camera, Method::GetImageQueued, buffer), usb::kDeviceNotFound);
    HostEventFd event;
    uint32_t status = 0;
    EXPECT_EQ(api.Set_Image_Buffer(camera.handle(), event.get(), 0, 0, 0, 0, buffer.data(), kImageBytes, &status),
              usb::kDeviceNotFound);
    std::array<uint32_t, 5> parameters{};
    EXPECT_EQ(api.Get_Transfer_Parameters(camera.handle(), parameters.data(), sizeof parameters),
              usb::kDeviceNotFound);
    EXPECT_EQ(api.Check_Device_Availability(0), usb::kDeviceNotFound);
}

TEST_P(CameraLeaves, TheOldHandleAnswersDeviceNotAvailableUntilItIsClosed) {
    const UnplugCase& c = GetParam();
    OpenedCamera camera(kSmallImage + ",reboot_ms=" + std::to_string(c.rebootMs) + ",fault=" + c.fault);
    ASSERT_TRUE(camera.Ready());
    std::vector<uint8_t> buffer(kImageBytes);
    ASSERT_EQ(RequestImage(camera, Method::GetImageQueued, buffer), 0u);
    // The first camera-type command or the second image request meets the unplug.
    uint32_t serial = 0;
    const uint32_t typeResult = camera.host().GetCameraType(camera.handle(), &serial);
    const uint32_t imageResult = RequestImage(camera, Method::GetImageQueued, buffer);
    EXPECT_TRUE(typeResult == usb::kDeviceNotFound || imageResult == usb::kDeviceNotFound)
        << std::hex << typeResult << " " << imageResult;
    ExpectEveryCallSaysDeviceNotAvailable(camera, "while the camera is away");

    std::this_thread::sleep_for(std::chrono::milliseconds(c.rebootMs + 200));
    ExpectEveryCallSaysDeviceNotAvailable(camera, "once the camera is back");
    // Another open of the device is no way round it: the record is the old camera's.
    void* another = nullptr;
    EXPECT_EQ(camera.api().Open_Cam(0, &another), usb::kDeviceNotFound);
    EXPECT_EQ(another, nullptr);

    ASSERT_EQ(camera.Close(), 0u);
    EXPECT_EQ(camera.api().Check_Device_Availability(0), 0u);
    ASSERT_EQ(camera.OpenAgain(), 0u);
    EXPECT_EQ(camera.host().GetCameraType(camera.handle(), &serial), 0u);
    // The camera restarted: its image count began anew.
    ASSERT_EQ(RequestImage(camera, Method::GetImageQueued, buffer), 0u);
    EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(0, kImageBytes)), -1);
}

INSTANTIATE_TEST_SUITE_P(AtACommandAndAtAnImage, CameraLeaves,
                         ::testing::Values(UnplugCase{"CommandShortAway", "0110@1:unplug", 50},
                                           UnplugCase{"CommandLongAway", "0110@1:unplug", 1500},
                                           UnplugCase{"ImageShortAway", "0615@2:unplug", 50},
                                           UnplugCase{"ImageLongAway", "0615@2:unplug", 1500}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------
// A buffer larger than the camera's image (a host sized for the full sensor): the
// request finishes as soon as the camera has ended the image, with the image in the
// buffer's first bytes, and the next request gets the next image.

struct OversizeCase {
    const char* name;
    Endpoint endpoint;
    uint32_t extraBytes;  // beyond the image; 0: twice the image
};

class BufferLargerThanImage : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(BufferLargerThanImage, FinishesWithTheImageAndNoWaitRunsOut) {
    const OversizeCase& c = GetParam();
    constexpr uint32_t kImage = 640 * 480 * 2;
    OpenedCamera camera("timing=fast,image=640x480");
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(camera.Set([&](Parameters& p) { p[kAltSetting] = c.endpoint == Endpoint::Bulk ? 0 : 1; }), 0u);
    const uint32_t size = c.extraBytes != 0 ? kImage + c.extraBytes : 2 * kImage;
    for (uint32_t m = 0; m < 2; ++m) {
        std::vector<uint8_t> buffer(size, 0xA5);
        ASSERT_EQ(RequestImage(camera, m == 0 ? Method::GetImageQueued : Method::Queue, buffer), 0u) << "image " << m;
        EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(m, kImage)), -1) << "image " << m;
    }
    // The limits are 20 s: a wait that ran out would show here (and in the test's time).
    const std::string log = camera.Log();
    for (const char* fault : {"timeout ", "Timeout ", "error Transfer length"}) {
        EXPECT_EQ(log.find(fault), std::string::npos) << fault;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BufferLargerThanImage,
    ::testing::Values(OversizeCase{"BulkTwoBytes", Endpoint::Bulk, 2}, OversizeCase{"Bulk8KiB", Endpoint::Bulk, 8192},
                      OversizeCase{"Bulk32KiB", Endpoint::Bulk, 32768}, OversizeCase{"BulkTwice", Endpoint::Bulk, 0},
                      OversizeCase{"IsoTwoBytes", Endpoint::Isochronous, 2},
                      OversizeCase{"Iso8KiB", Endpoint::Isochronous, 8192},
                      OversizeCase{"Iso32KiB", Endpoint::Isochronous, 32768},
                      OversizeCase{"IsoTwice", Endpoint::Isochronous, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------
// Packed 12-bit images of odd and even pixel counts: an odd last pixel comes in a
// 3-byte group of its own, and the image arrives whole and unpacked.

struct PackedSize {
    uint32_t width;
    uint32_t height;
};

class PackedImageSize : public ::testing::TestWithParam<PackedSize> {};

TEST_P(PackedImageSize, ArrivesUnpackedWithEveryPixel) {
    const auto [width, height] = GetParam();
    const uint32_t bytes = width * height * 2;
    OpenedCamera camera("timing=fast,image=" + std::to_string(width) + "x" + std::to_string(height));
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(camera.Set([](Parameters& p) { p[kInterfaceParam] = 1; }), 0u);
    for (uint32_t m = 0; m < 2; ++m) {
        std::vector<uint8_t> buffer(bytes + 4, 0xA5);
        ASSERT_EQ(camera.api().Get_Image_Queued(camera.handle(), 0, 0, 0, 0, 0, buffer.data(), bytes), 0u)
            << "image " << m;
        EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(m, bytes)), -1) << "image " << m;
        // Nothing is written behind the buffer the host gave.
        EXPECT_EQ(buffer[bytes], 0xA5);
        EXPECT_EQ(buffer[bytes + 3], 0xA5);
    }
}

INSTANTIATE_TEST_SUITE_P(OddAndEven, PackedImageSize,
                         ::testing::Values(PackedSize{641, 481}, PackedSize{3, 1}, PackedSize{1, 1},
                                           PackedSize{640, 480}, PackedSize{2, 1}),
                         [](const auto& param) {
                             return std::to_string(param.param.width) + "x" + std::to_string(param.param.height);
                         });

// ---------------------------------------------------------------------------------
// A stop button during acquisition: one thread queues a buffer while another cancels.
// The request is either cancelled or served, never left in the queue uncounted.

TEST(QueueRacingCancel, EveryRequestIsCancelledOrServedAndTheQueueStaysInStep) {
    OpenedCamera camera("timing=fast," + kSmallImage);
    ASSERT_TRUE(camera.Ready());
    const auto& api = camera.api();
    constexpr int kTries = 2000;
    int served = 0;
    int cancelled = 0;
    uint32_t lastImage = 0;
    for (int t = 0; t < kTries; ++t) {
        HostEventFd event;
        uint32_t status = 0xFFFFFFFFu;
        std::vector<uint8_t> buffer(kImageBytes);
        std::atomic<int> ready{0};
        std::thread canceller([&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            api.Cancel_Images(camera.handle());
        });
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        ASSERT_EQ(api.Set_Image_Buffer(camera.handle(), event.get(), 0, 0, 0, 0, buffer.data(), kImageBytes, &status),
                  0u);
        canceller.join();
        ASSERT_TRUE(event.Wait(kLongWaitMs)) << "try " << t << ": the request was neither served nor cancelled";
        if (status == usb::kCancelled) {
            ++cancelled;
            continue;
        }
        ASSERT_EQ(status, 0u) << "try " << t;
        // Images are numbered by the camera's requests: each served one is a newer image.
        const uint32_t m = ImageNumberOf(buffer.data());
        EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(m, kImageBytes)), -1) << "try " << t;
        if (served > 0) {
            EXPECT_GT(m, lastImage) << "try " << t;
        }
        lastImage = m;
        ++served;
    }
    uint32_t pending = 1;
    for (int i = 0; i < 1000 && pending != 0; ++i) {
        ASSERT_EQ(api.Get_Pending_Buffer(camera.handle(), &pending), 0u);
        if (pending != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pending, 0u);
    // The queue is not one behind: a request now gets an image of its own at once.
    std::vector<uint8_t> buffer(kImageBytes);
    ASSERT_EQ(RequestImage(camera, Method::GetImageQueued, buffer), 0u);
    const uint32_t m = ImageNumberOf(buffer.data());
    EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(m, kImageBytes)), -1);
    if (served > 0) {
        EXPECT_GT(m, lastImage);
    }
    RecordProperty("served", served);
    RecordProperty("cancelled", cancelled);
}

}  // namespace
}  // namespace imagetest
