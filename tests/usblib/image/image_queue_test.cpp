// The request queue and the image thread against the emulated camera, with the library
// linked in and a gate on the image endpoint that stops an image at a chosen block, so
// that cancels, closes and unplugs land exactly where each case wants them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "tests/usblib/image/host_event.h"
#include "tests/usblib/image/in_process_library.h"
#include "usblib/include/tz3_usb.h"

namespace imagetest {
namespace {

namespace usb = protocol::usb;

// 320 x 480 pixels of 2 bytes: 10 blocks of 64 packets of 512 bytes over bulk.
constexpr const char* kTenBlockCamera = "timing=fast,image=320x480";
constexpr uint32_t kTenBlockImageBytes = 320 * 480 * 2;
constexpr uint32_t kBulkBlockBytes = 64 * 512;
constexpr uint32_t kStatusUntouched = 0xDEADBEEF;
constexpr uint32_t kLongWaitMs = 10000;
constexpr uint32_t kMaxPending = 32;

struct Request {
    HostEventFd event;
    uint32_t status = kStatusUntouched;
    std::vector<uint8_t> buffer;
};

class QueueOnGatedBus : public ::testing::Test {
protected:
    void Open(const std::string& sim) {
        library_ = std::make_unique<InProcessLibrary>(sim);
        ASSERT_TRUE(library_->Loaded()) << library_->Error();
        ASSERT_EQ(Open_Cam(0, &handle_), 0u);
        // Other test processes share the device mutex: commands get room to wait for it.
        const std::array<uint32_t, 3> times{1000, 20000, 20000};
        ASSERT_EQ(Set_Timeouts(handle_, times.data(), sizeof times), 0u);
    }
    void TearDown() override {
        if (handle_ != nullptr) Close_Cam(&handle_);
        library_.reset();
    }

    uint32_t Queue(Request& request, uint32_t first = 0, uint32_t bytes = kTenBlockImageBytes) {
        request.buffer.assign(bytes, 0);
        return Set_Image_Buffer(handle_, request.event.get(), 0, first, first, 0, request.buffer.data(), bytes,
                                &request.status);
    }
    uint32_t Pending() {
        uint32_t count = kStatusUntouched;
        EXPECT_EQ(Get_Pending_Buffer(handle_, &count), 0u);
        return count;
    }
    ImageGate& Gate() { return library_->Gate(); }

    std::unique_ptr<InProcessLibrary> library_;
    void* handle_ = nullptr;
};

class CancelQueued : public QueueOnGatedBus, public ::testing::WithParamInterface<uint32_t> {};

// The first request waits inside its transfer at block 0; the rest wait in the queue.
TEST_P(CancelQueued, FinishesEveryRequestCancelledAndTheQueueServesAgain) {
    const uint32_t queued = GetParam();
    Open(kTenBlockCamera);
    Gate().HoldFrom(0);
    std::deque<Request> requests(queued);
    for (Request& request : requests) ASSERT_EQ(Queue(request), 0u);
    ASSERT_TRUE(Gate().WaitForRequests(4)) << "the first request's four blocks are held";
    EXPECT_EQ(Pending(), queued);
    if (queued == kMaxPending) {
        Request refused;
        EXPECT_EQ(Queue(refused), usb::kWrongParameter);
        EXPECT_EQ(refused.status, 0u) << "the status word is cleared before the count is checked";
        EXPECT_NE(library_->Log().find("Set_Image_Buffer: Max. DWPendingBuffers is 32."), std::string::npos);
    }

    EXPECT_EQ(Cancel_Images(handle_), 0u);
    for (Request& request : requests) {
        EXPECT_TRUE(request.event.Wait(0)) << "signalled before Cancel_Images returned";
        EXPECT_EQ(request.status, usb::kCancelled);
    }
    EXPECT_EQ(Pending(), 0u);

    // Only the first request reached the camera (its image 0); the next one is image 1.
    Gate().StopHolding();
    Request after;
    ASSERT_EQ(Queue(after), 0u);
    ASSERT_TRUE(after.event.Wait(kLongWaitMs));
    EXPECT_EQ(after.status, 0u);
    EXPECT_EQ(FirstDifference(after.buffer.data(), UnpackedImage(1, kTenBlockImageBytes)), -1);
}

INSTANTIATE_TEST_SUITE_P(Queued, CancelQueued, ::testing::Values(1u, 3u, kMaxPending));

// The image thread starts before the open hands out the handle; its cancel telegram must
// still go out under the handle and reach the camera.
TEST_F(QueueOnGatedBus, CancelImagesRightAfterTheOpenTellsTheCamera) {
    Open(kTenBlockCamera);
    const int before = TelegramsInTrace(library_->Trace(), protocol::code::CANCEL_IMAGE_TRANSFER);
    EXPECT_EQ(Cancel_Images(handle_), 0u);
    EXPECT_EQ(TelegramsInTrace(library_->Trace(), protocol::code::CANCEL_IMAGE_TRANSFER), before + 1);
    EXPECT_EQ(library_->Log().find("Send_Cancel_Image: err"), std::string::npos) << library_->Log();
}

TEST_F(QueueOnGatedBus, CancelAtBlockThreeOfTenWaitsOutBlocksInFlightAndTellsTheCameraOnce) {
    // The camera refuses the USB interface query at open, so neither the open nor
    // Cancel_Images sends CANCEL_IMAGE_TRANSFER: each one in the trace is the transfer's.
    Open(std::string(kTenBlockCamera) + ",fault=1116@1:error=80001006");
    Gate().HoldFrom(3);
    Request request;
    ASSERT_EQ(Queue(request), 0u);
    // Blocks 0 to 2 have arrived, 3 to 6 are in flight and 3 is being waited for.
    ASSERT_TRUE(Gate().WaitForRequests(7));

    EXPECT_EQ(Cancel_Images(handle_), 0u);
    EXPECT_EQ(request.status, usb::kCancelled);
    const std::string log = library_->Log();
    EXPECT_NE(log.find("Get_Image_Queued_Bulk 0: CancelEvent dataxfer loop 3 3"), std::string::npos);
    EXPECT_EQ(CountOccurrences(log, "Get_Image_Queued_Bulk: cancel_set 10 7"), 1);
    EXPECT_NE(log.find("Get_Image_Queued_Bulk 0: dataxfer done loop 6 2"), std::string::npos);
    EXPECT_EQ(log.find("dataxfer done loop 7 "), std::string::npos);
    // Seven blocks and one collection of what block 3 lacked; no block after 6 was asked for.
    EXPECT_EQ(Gate().Requests(), 8u);
    EXPECT_EQ(TelegramsInTrace(library_->Trace(), protocol::code::CANCEL_IMAGE_TRANSFER), 1);
    // The blocks that came are in the buffer.
    const std::vector<uint8_t> arrived = UnpackedImage(0, 3 * kBulkBlockBytes);
    EXPECT_EQ(FirstDifference(request.buffer.data(), arrived), -1);
}

TEST_F(QueueOnGatedBus, ClosingFinishesEveryQueuedRequestCancelled) {
    Open(kTenBlockCamera);
    Gate().HoldFrom(0);
    std::deque<Request> requests(3);
    for (Request& request : requests) ASSERT_EQ(Queue(request), 0u);
    ASSERT_EQ(Close_Cam(&handle_), 0u);
    EXPECT_EQ(handle_, nullptr);
    for (Request& request : requests) {
        EXPECT_TRUE(request.event.Wait(0));
        EXPECT_EQ(request.status, usb::kCancelled) << library_->Log();
    }
}

TEST_F(QueueOnGatedBus, UnplugDuringAnImageEndsItWithDeviceNotFound) {
    Open(kTenBlockCamera);
    Gate().BeforeRequest(5, [this] { library_->Unplug(0); });
    Request request;
    ASSERT_EQ(Queue(request), 0u);
    ASSERT_TRUE(request.event.Wait(kLongWaitMs));
    EXPECT_EQ(request.status, usb::kDeviceNotFound);
    EXPECT_NE(library_->Log().find("error current_frame_number is 0 loop"), std::string::npos);
}

enum class Endpoint { Bulk, Isochronous };
enum class Method { Queue, GetImageQueued };
using LostEndCase = std::tuple<Endpoint, Method>;

std::string LostEndName(const ::testing::TestParamInfo<LostEndCase>& info) {
    const auto [endpoint, method] = info.param;
    return std::string(endpoint == Endpoint::Bulk ? "Bulk" : "Iso") +
           (method == Method::Queue ? "Queue" : "GetImageQueued");
}

class LostImageEnd : public QueueOnGatedBus, public ::testing::WithParamInterface<LostEndCase> {};

// The data of an image all came but the camera's end-of-image message did not: the
// image is reported lost, and the next one, whose end comes, arrives whole.
TEST_P(LostImageEnd, FailsTheImageAndTheNextOneArrives) {
    const auto [endpoint, method] = GetParam();
    Open(kTenBlockCamera);
    std::array<uint32_t, 4> parameters{};
    ASSERT_EQ(Get_Transfer_Parameters(handle_, parameters.data(), 16), 0u);
    parameters[3] = endpoint == Endpoint::Bulk ? 0 : 1;
    ASSERT_EQ(Set_Transfer_Parameters(handle_, parameters.data(), 16), 0u);

    Gate().LoseImageEnds(true);
    if (method == Method::Queue) {
        Request lost;
        ASSERT_EQ(Queue(lost), 0u);
        ASSERT_TRUE(lost.event.Wait(kLongWaitMs));
        EXPECT_EQ(lost.status, usb::kImageLost);
    } else {
        std::vector<uint8_t> buffer(kTenBlockImageBytes);
        EXPECT_EQ(Get_Image_Queued(handle_, 0, 0, 0, 0, 0, buffer.data(), kTenBlockImageBytes),
                  usb::kImageLost | 0x310000u);
    }
    EXPECT_NE(library_->Log().find("Bulk_transfer: no IMAGE_TRANSFER_DONE_MSG so image lost"), std::string::npos);

    Gate().LoseImageEnds(false);
    Request next;
    ASSERT_EQ(Queue(next), 0u);
    ASSERT_TRUE(next.event.Wait(kLongWaitMs));
    EXPECT_EQ(next.status, 0u);
    EXPECT_EQ(FirstDifference(next.buffer.data(), UnpackedImage(1, kBulkBlockBytes)), -1);
}

INSTANTIATE_TEST_SUITE_P(Paths, LostImageEnd,
                         ::testing::Combine(::testing::Values(Endpoint::Bulk, Endpoint::Isochronous),
                                            ::testing::Values(Method::Queue, Method::GetImageQueued)),
                         LostEndName);

struct IsoTimeoutCase {
    uint32_t first;
    bool secondWait;  // the first block of a new image gets a second wait
};

class IsoBlockTimeout : public QueueOnGatedBus, public ::testing::WithParamInterface<IsoTimeoutCase> {};

TEST_P(IsoBlockTimeout, EndsTheImageWithTimeout) {
    Open("timing=fast");
    std::array<uint32_t, 5> parameters{};
    ASSERT_EQ(Get_Transfer_Parameters(handle_, parameters.data(), 20), 0u);
    parameters[3] = 1;
    ASSERT_EQ(Set_Transfer_Parameters(handle_, parameters.data(), 16), 0u);
    const std::array<uint32_t, 3> times{200, 50, 50};
    ASSERT_EQ(Set_Timeouts(handle_, times.data(), 12), 0u);
    Gate().HoldFrom(0);

    Request request;
    ASSERT_EQ(Queue(request, GetParam().first, 640 * 480 * 2), 0u);
    ASSERT_TRUE(request.event.Wait(kLongWaitMs));
    EXPECT_EQ(request.status, usb::kTimeout);
    const std::string log = library_->Log();
    EXPECT_NE(log.find("Iso_transfer: timeout dataxfer loop 0 0 size 0"), std::string::npos);
    EXPECT_EQ(log.find("Iso_transfer: timeout first dataxfer continue 0 0") != std::string::npos,
              GetParam().secondWait);
}

INSTANTIATE_TEST_SUITE_P(Images, IsoBlockTimeout,
                         ::testing::Values(IsoTimeoutCase{0, true}, IsoTimeoutCase{4, false}));

// Several host threads queue at once; every request is served exactly once with a whole
// image, and the counters end at 0.
TEST_F(QueueOnGatedBus, RequestsFromSeveralThreadsAreEachServedOnce) {
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kPerThread = 5;
    constexpr uint32_t kBytes = 64 * 48 * 2;
    Open("timing=fast,image=64x48");
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::vector<std::thread> hosts;
    for (uint32_t t = 0; t < kThreads; ++t) {
        hosts.emplace_back([&, t] {
            for (uint32_t i = 0; i < kPerThread; ++i) {
                Request request;
                if (Queue(request, 0, kBytes) != 0 || !request.event.Wait(kLongWaitMs) || request.status != 0) {
                    seen[t].push_back(UINT32_MAX);
                    continue;
                }
                // Image m starts with pixel (3m) x 16.
                const uint32_t m = protocol::ReadU16(request.buffer.data()) / 16 / 3;
                const bool whole = FirstDifference(request.buffer.data(), UnpackedImage(m, kBytes)) == -1;
                seen[t].push_back(whole ? m : UINT32_MAX);
            }
        });
    }
    for (std::thread& host : hosts) host.join();
    std::vector<uint32_t> images;
    for (const auto& list : seen) images.insert(images.end(), list.begin(), list.end());
    std::sort(images.begin(), images.end());
    std::vector<uint32_t> expected(kThreads * kPerThread);
    for (uint32_t m = 0; m < expected.size(); ++m) expected[m] = m;
    EXPECT_EQ(images, expected);
    // The image thread lowers the count just after it signals the last request's event.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
    while (Pending() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Pending(), 0u);
}

}  // namespace
}  // namespace imagetest
