// Image transfer through libTz3_Usb.so, loaded by name and bound by export name, against
// the emulated camera: images arrive bit-exact over both endpoints in both pixel modes,
// through the queue and through Get_Image_Queued, and the parameters and limits hold.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "tests/usblib/exports/library_host.h"
#include "tests/usblib/image/host_event.h"
#include "tests/usblib/image/image_test_support.h"
#include "tests/usblib/image/opened_camera.h"

namespace imagetest {
namespace {

namespace usb = protocol::usb;
using tz3test::LibraryHost;

constexpr uint32_t kLongWaitMs = 10000;
constexpr uint32_t kUntouched = 0xA5A5A5A5;
constexpr uint8_t kUntouchedByte = 0xA5;

enum class Endpoint { Bulk, Isochronous };
enum class Pixels { Word16, Packed12 };
enum class Method { Queue, GetImageQueued };

using ArrivalCase = std::tuple<Endpoint, Pixels, Method>;

std::string ArrivalName(const ::testing::TestParamInfo<ArrivalCase>& info) {
    const auto [endpoint, pixels, method] = info.param;
    return std::string(endpoint == Endpoint::Bulk ? "Bulk" : "Iso") + (pixels == Pixels::Word16 ? "Word16" : "Packed") +
           (method == Method::Queue ? "Queue" : "GetImageQueued");
}

class ImageArrival : public ::testing::TestWithParam<ArrivalCase> {};

// What image m looks like in the caller's buffer: over bulk, packed data are unpacked
// into the same 16-bit pixels; the isochronous path has no packed mode and leaves the
// camera's packed bytes as they came (3/4 of the buffer).
std::vector<uint8_t> ExpectedImage(Endpoint endpoint, Pixels pixels, uint32_t m, std::size_t bytes) {
    if (pixels == Pixels::Packed12 && endpoint == Endpoint::Isochronous) return PackedImage(m, bytes * 3 / 4);
    return UnpackedImage(m, bytes);
}

TEST_P(ImageArrival, ThreeImagesArriveBitExact) {
    const auto [endpoint, pixels, method] = GetParam();
    constexpr uint32_t kBytes = 640 * 480 * 2;
    constexpr uint32_t kImages = 3;
    OpenedCamera camera("timing=fast,image=640x480");
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(camera.Set([&](Parameters& p) {
        p[kAltSetting] = endpoint == Endpoint::Bulk ? 0 : 1;
        p[kInterfaceParam] = pixels == Pixels::Packed12 ? 1 : 0;
    }), 0u);

    std::vector<uint8_t> buffer(kImages * kBytes, kUntouchedByte);
    if (method == Method::Queue) {
        std::deque<HostEventFd> events(kImages);
        std::array<uint32_t, kImages> status{};
        for (uint32_t i = 0; i < kImages; ++i) {
            ASSERT_EQ(camera.api().Set_Image_Buffer(camera.handle(), events[i].get(), 0, 0, 0, 0,
                                                    buffer.data() + i * kBytes, kBytes, &status[i]),
                      0u);
        }
        for (uint32_t i = 0; i < kImages; ++i) {
            ASSERT_TRUE(events[i].Wait(kLongWaitMs)) << "image " << i;
            EXPECT_EQ(status[i], 0u) << "image " << i;
        }
    } else {
        // Image 0 is a new one; 1 and 2 are read from segment 0.
        ASSERT_EQ(camera.api().Get_Image_Queued(camera.handle(), 0, 0, 0, kImages - 1, 0, buffer.data(),
                                                kImages * kBytes),
                  0u);
    }
    for (uint32_t m = 0; m < kImages; ++m) {
        EXPECT_EQ(FirstDifference(buffer.data() + m * kBytes, ExpectedImage(endpoint, pixels, m, kBytes)), -1)
            << "image " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(AllModes, ImageArrival,
                         ::testing::Combine(::testing::Values(Endpoint::Bulk, Endpoint::Isochronous),
                                            ::testing::Values(Pixels::Word16, Pixels::Packed12),
                                            ::testing::Values(Method::Queue, Method::GetImageQueued)),
                         ArrivalName);

TEST(GetImageQueued, SecondImageFailingReturnsItsStatusMarkedAndKeepsTheFirst) {
    // The camera refuses the first segment read: the second image of the range.
    OpenedCamera camera("timing=fast,image=64x48,fault=0515@1:error=80001084");
    ASSERT_TRUE(camera.Ready());
    constexpr uint32_t kBytes = 64 * 48 * 2;
    std::vector<uint8_t> buffer(3 * kBytes, kUntouchedByte);
    EXPECT_EQ(camera.api().Get_Image_Queued(camera.handle(), 0, 0, 0, 2, 0, buffer.data(), 3 * kBytes),
              protocol::firmware::kInvalidParameters | 0x310000u);
    EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(0, kBytes)), -1);
    EXPECT_EQ(TelegramsInTrace(camera.Trace(), protocol::code::READ_IMAGES_FROM_SEGMENT), 1)
        << "no image is asked for after the failed one";
    EXPECT_NE(camera.Log().find("Get_Image_Queued: ISOCH_READ_Q failed GetLastError() 0x80001084"),
              std::string::npos);
}

struct RangeCase {
    uint32_t first;
    uint32_t last;
    uint32_t length;
    const char* line;
};

class GetImageQueuedRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(GetImageQueuedRange, IsRefusedWithoutAskingTheCamera) {
    OpenedCamera camera("timing=fast,image=64x48");
    ASSERT_TRUE(camera.Ready());
    std::vector<uint8_t> buffer(64, kUntouchedByte);
    const RangeCase& c = GetParam();
    EXPECT_EQ(camera.api().Get_Image_Queued(camera.handle(), 0, 0, c.first, c.last, 0, buffer.data(), c.length),
              usb::kWrongParameter);
    EXPECT_NE(camera.Log().find(c.line), std::string::npos);
    EXPECT_EQ(TelegramsInTrace(camera.Trace(), protocol::code::REQUEST_IMAGE), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, GetImageQueuedRange,
    ::testing::Values(RangeCase{3, 2, 64, "Get_Image_Queued: wrong parameter start or end"},
                      RangeCase{0, 3, 3, "Get_Image_Queued: wrong parameter len is 3 must be greater than 0"}));

struct QueueRangeCase {
    uint32_t first;
    uint32_t last;
    bool accepted;
};

class SetImageBufferRange : public ::testing::TestWithParam<QueueRangeCase> {};

TEST_P(SetImageBufferRange, TakesANewImageOrExactlyOneSegmentImage) {
    OpenedCamera camera("timing=fast,image=64x48");
    ASSERT_TRUE(camera.Ready());
    constexpr uint32_t kBytes = 64 * 48 * 2;
    const QueueRangeCase& c = GetParam();
    HostEventFd event;
    std::vector<uint8_t> buffer(kBytes, kUntouchedByte);
    uint32_t status = kUntouched;
    const uint32_t result = camera.api().Set_Image_Buffer(camera.handle(), event.get(), 0, c.first, c.last, 0,
                                                          buffer.data(), kBytes, &status);
    if (!c.accepted) {
        EXPECT_EQ(result, usb::kWrongParameter);
        EXPECT_NE(camera.Log().find("Set_Image_Buffer: Wrong values start must be equal to end"), std::string::npos);
        return;
    }
    ASSERT_EQ(result, 0u);
    ASSERT_TRUE(event.Wait(kLongWaitMs));
    EXPECT_EQ(status, 0u);
    // A new image is the camera's first (0); a segment image is the one asked for.
    EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(c.first, kBytes)), -1);
}

INSTANTIATE_TEST_SUITE_P(Ranges, SetImageBufferRange,
                         ::testing::Values(QueueRangeCase{5, 6, false}, QueueRangeCase{0, 6, true},
                                           QueueRangeCase{4, 4, true}));

TEST(SetImageBuffer, RefusesARequestWithoutEvent) {
    OpenedCamera camera("timing=fast,image=64x48");
    ASSERT_TRUE(camera.Ready());
    uint8_t buffer[16];
    uint32_t status = kUntouched;
    EXPECT_EQ(camera.api().Set_Image_Buffer(camera.handle(), nullptr, 0, 0, 0, 0, buffer, 16, &status),
              usb::kWrongParameter);
    EXPECT_NE(camera.Log().find("Set_Image_Buffer: Wrong Handle for hEvent"), std::string::npos);
}

// Where the host gives no place for a word, none is written and the call goes on: the
// request is served all the same, and the pending count still tells a served handle.
TEST(SetImageBuffer, ServesARequestWithoutStatusWordAndCountsWithoutPlace) {
    OpenedCamera camera("timing=fast,image=64x48");
    ASSERT_TRUE(camera.Ready());
    constexpr uint32_t kBytes = 64 * 48 * 2;
    HostEventFd event;
    std::vector<uint8_t> buffer(kBytes, kUntouchedByte);
    ASSERT_EQ(camera.api().Set_Image_Buffer(camera.handle(), event.get(), 0, 0, 0, 0, buffer.data(), kBytes, nullptr),
              0u);
    ASSERT_TRUE(event.Wait(kLongWaitMs));
    EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(0, kBytes)), -1);
    EXPECT_EQ(camera.api().Get_Pending_Buffer(camera.handle(), nullptr), 0u);
    void* const closed = camera.handle();
    ASSERT_EQ(camera.Close(), 0u);
    EXPECT_EQ(camera.api().Get_Pending_Buffer(closed, nullptr), usb::kDeviceNotFound);
}

TEST(TransferParameters, GetReturnsTheValuesItsLengthCovers) {
    OpenedCamera camera("timing=fast");
    ASSERT_TRUE(camera.Ready());
    Parameters all{};
    all.fill(kUntouched);
    ASSERT_EQ(camera.api().Get_Transfer_Parameters(camera.handle(), all.data(), 20), 0u);
    EXPECT_EQ(all, (Parameters{64, 40000000, 0, 0, 0}));

    Parameters some{};
    some.fill(kUntouched);
    ASSERT_EQ(camera.api().Get_Transfer_Parameters(camera.handle(), some.data(), 6), 0u);
    EXPECT_EQ(some, (Parameters{64, kUntouched, kUntouched, kUntouched, kUntouched}));

    EXPECT_EQ(camera.api().Get_Transfer_Parameters(camera.handle(), some.data(), 3), usb::kWrongParameter);
    EXPECT_EQ(camera.api().Get_Transfer_Parameters(camera.handle(), some.data(), -4), usb::kWrongParameter);
}

TEST(TransferParameters, NewClockGoesToTheCameraAfterReadingItsConfiguration) {
    OpenedCamera camera("timing=fast");
    ASSERT_TRUE(camera.Ready());
    const std::size_t before = TraceCodes(camera.Trace()).size();
    const std::array<uint32_t, 2> values{64, 20000000};
    ASSERT_EQ(camera.api().Set_Transfer_Parameters(camera.handle(), values.data(), 8), 0u);
    const std::vector<uint16_t> codes = TraceCodes(camera.Trace());
    ASSERT_EQ(codes.size(), before + 2);
    EXPECT_EQ(codes[before], protocol::code::GET_CL_CONFIGURATION);
    EXPECT_EQ(codes[before + 1], protocol::code::SET_CL_CONFIGURATION);
    EXPECT_EQ(camera.Get()[kClock], 20000000u);
}

TEST(TransferParameters, RefusesZeroPacketsPerRequestAndChangesNothing) {
    OpenedCamera camera("timing=fast,image=64x48");
    ASSERT_TRUE(camera.Ready());
    const std::array<uint32_t, 1> zero{0};
    EXPECT_EQ(camera.api().Set_Transfer_Parameters(camera.handle(), zero.data(), 4), usb::kWrongParameter);
    EXPECT_EQ(camera.Get()[kPacketsPerRequest], 64u);
    // A length that covers no value changes nothing and succeeds.
    EXPECT_EQ(camera.api().Set_Transfer_Parameters(camera.handle(), zero.data(), 2), 0u);
    EXPECT_EQ(camera.Get()[kPacketsPerRequest], 64u);
}

// The length is signed: a negative one covers no value, as one below 4 does. Get refuses
// it; Set looks at no value (a packets per request of 0 would be refused), sends the
// camera nothing and succeeds.
TEST(TransferParameters, ALengthBelowFourNegativeOnesIncludedCoversNoValue) {
    OpenedCamera camera("timing=fast");
    ASSERT_TRUE(camera.Ready());
    const Parameters before = camera.Get();
    const std::size_t telegrams = TraceCodes(camera.Trace()).size();
    const Parameters refusedIfLookedAt{0, 20000000, 7, 2, 1};
    for (const int32_t length : {3, 0, -1, -4, INT32_MIN}) {
        SCOPED_TRACE(length);
        Parameters got{};
        got.fill(kUntouched);
        EXPECT_EQ(camera.api().Get_Transfer_Parameters(camera.handle(), got.data(), length), usb::kWrongParameter);
        EXPECT_EQ(got, (Parameters{kUntouched, kUntouched, kUntouched, kUntouched, kUntouched}));
        EXPECT_EQ(camera.api().Set_Transfer_Parameters(camera.handle(), refusedIfLookedAt.data(), length), 0u);
    }
    EXPECT_EQ(TraceCodes(camera.Trace()).size(), telegrams);
    EXPECT_EQ(camera.Get(), before);
}

TEST(TransferParameters, AlternateSettingOutOfRangeIsRefusedAndTheSameOneKeepsTheEndpoints) {
    OpenedCamera camera("timing=fast");
    ASSERT_TRUE(camera.Ready());
    EXPECT_EQ(camera.Set([](Parameters& p) { p[kAltSetting] = 2; }, 16), usb::kWrongParameter);
    const int found = CountOccurrences(camera.Log(), "Open_Cam_Ext: BulkImageIn found");
    EXPECT_EQ(camera.Set([](Parameters& p) { p[kAltSetting] = 0; }, 16), 0u);
    EXPECT_EQ(CountOccurrences(camera.Log(), "Open_Cam_Ext: BulkImageIn found"), found) << "no reopen";
    EXPECT_EQ(camera.Set([](Parameters& p) { p[kAltSetting] = 1; }, 16), 0u);
    EXPECT_EQ(CountOccurrences(camera.Log(), "Open_Cam_Ext: IsoImageIn found"), 1);
    EXPECT_EQ(camera.Get()[kAltSetting], 1u);
}

struct BlockLimitCase {
    const char* image;
    uint32_t bytes;
    bool refused;
};

class BulkBlockLimit : public ::testing::TestWithParam<BlockLimitCase> {};

// With one packet per request every 512 bytes are a block; the record holds 2000.
TEST_P(BulkBlockLimit, AnImageOfMoreThan2000BlocksIsRefusedBeforeTheCameraIsAsked) {
    const BlockLimitCase& c = GetParam();
    OpenedCamera camera(std::string("timing=fast,image=") + c.image);
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(camera.Set([](Parameters& p) { p[kPacketsPerRequest] = 1; }, 4), 0u);
    std::vector<uint8_t> buffer(c.bytes, kUntouchedByte);
    const uint32_t result = camera.api().Get_Image_Queued(camera.handle(), 0, 0, 0, 0, 0, buffer.data(), c.bytes);
    if (c.refused) {
        EXPECT_EQ(result, usb::kWrongParameter);
        EXPECT_EQ(TelegramsInTrace(camera.Trace(), protocol::code::REQUEST_IMAGE), 0);
        EXPECT_NE(camera.Log().find("needs 2001 blocks, more than 2000"), std::string::npos);
        EXPECT_EQ(FirstDifference(buffer.data(), std::vector<uint8_t>(c.bytes, kUntouchedByte)), -1);
    } else {
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(0, c.bytes)), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BulkBlockLimit,
                         ::testing::Values(BlockLimitCase{"1000x512", 2000 * 512, false},
                                           BlockLimitCase{"1000x512", 2000 * 512 + 1, true}));

struct IsoLastBlockCase {
    uint32_t packetsPerRequest;
    uint32_t bytes;          // asked for; the camera's image is larger
    uint32_t arriving;       // bytes read once the last block is cut to whole 8-packet groups
    const char* lines[3];
};

class IsoLastBlock : public ::testing::TestWithParam<IsoLastBlockCase> {};

TEST_P(IsoLastBlock, IsCutToWholeFrameGroupsAndPolledNotWaitedFor) {
    const IsoLastBlockCase& c = GetParam();
    OpenedCamera camera("timing=fast,image=640x480");
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(camera.Set([&](Parameters& p) {
        p[kPacketsPerRequest] = c.packetsPerRequest;
        p[kAltSetting] = 1;
    }, 16), 0u);
    std::vector<uint8_t> buffer(c.bytes, kUntouchedByte);
    ASSERT_EQ(camera.api().Get_Image_Queued(camera.handle(), 0, 0, 0, 0, 0, buffer.data(), c.bytes), 0u);
    EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(0, c.arriving)), -1);
    EXPECT_EQ(FirstDifference(buffer.data() + c.arriving,
                              std::vector<uint8_t>(c.bytes - c.arriving, kUntouchedByte)), -1);
    const std::string log = camera.Log();
    for (const char* line : c.lines) {
        if (line != nullptr) {
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, IsoLastBlock,
    ::testing::Values(
        // Five blocks of 32 packets of 1024 bytes, the last 20 packets and 100 bytes: cut to 16 packets.
        IsoLastBlockCase{32, 4 * 32768 + 20 * 1024 + 100, 4 * 32768 + 16 * 1024,
                         {"Iso_Transfer: change last transfer from 20580 to 16384", nullptr, nullptr}},
        // Three blocks: all started at once, blocks 0 and 1 waited for, the last one polled.
        IsoLastBlockCase{64, 150000, 150000,
                         {"Iso_transfer: dataxfer done loop 1 1", "Iso_transfer: last dataxfer loop 2 2 len 18928",
                          nullptr}}));

TEST(BulkImage, ACameraSendingMoreThanAskedForFailsEachImageAndTheNextStartsClean) {
    // The camera's image is four times the buffer: its end never comes within one.
    constexpr uint32_t kBytes = 640 * 480 * 2;
    OpenedCamera camera("timing=fast,image=1280x960");
    ASSERT_TRUE(camera.Ready());
    // A short command time-out keeps the wait for the end-of-image message short.
    const std::array<uint32_t, 3> times{200, 20000, 20000};
    ASSERT_EQ(camera.api().Set_Timeouts(camera.handle(), times.data(), sizeof times), 0u);
    for (uint32_t m = 0; m < 2; ++m) {
        std::vector<uint8_t> buffer(kBytes, kUntouchedByte);
        EXPECT_EQ(camera.api().Get_Image_Queued(camera.handle(), 0, 0, 0, 0, 0, buffer.data(), kBytes),
                  usb::kImageLost)
            << "image " << m;
        // What did arrive is the start of image m, not the rest of an earlier one.
        EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(m, kBytes)), -1) << "image " << m;
    }
    EXPECT_EQ(CountOccurrences(camera.Log(), "Bulk_transfer: no IMAGE_TRANSFER_DONE_MSG so image lost"), 2);
}

}  // namespace
}  // namespace imagetest
