// Images through the emulated bus: the bulk endpoint of setting 0 and the isochronous
// endpoint of setting 1, 16-bit and 12-bit packed pixels, checked pixel by pixel, with
// the end-of-image message on the control-in pipe.
#include <gtest/gtest.h>

#include "camsim/image_source.h"
#include "platform/event.h"
#include "tests/usblib/device/sim_test_support.h"

namespace {

using simtest::OpenCamera;
using simtest::Telegram;
using usbdev::Overlapped;
using usbdev::TransferStatus;
namespace code = protocol::code;

// A block is 64 packets of the endpoint's MaxPktSize. The isochronous path also counts packets at
// 1024 bytes.
constexpr uint32_t kPacketsPerBlock = 64;

// setting is the alternate interface: 0 reads the image over bulk, 1 over isochronous. packed
// selects 12-bit pixels.
struct ImageMode {
    int setting;
    bool packed;
};

// Gives each instance a readable name, for example "IsochronousPacked".
std::string Name(const ::testing::TestParamInfo<ImageMode>& info) {
    return std::string(info.param.setting == 0 ? "Bulk" : "Isochronous") + (info.param.packed ? "Packed" : "Words");
}

class ImageTransfer : public ::testing::TestWithParam<ImageMode> {
protected:
    // Packing is switched on with SET_USB_INTERFACE_PARAMS before the alternate setting is chosen.
    // Endpoint index 3 is the image endpoint, address 0x83.
    void SetUp() override {
        ASSERT_TRUE(cam.opened);
        if (GetParam().packed) {
            auto set = cam.Exchange(Telegram(code::SET_USB_INTERFACE_PARAMS, {3, 0, 1, 0, 0, 0, 0, 0}));
            ASSERT_EQ(simtest::ErrorWordOf(set), 0u);
        }
        ASSERT_TRUE(cam.device.SetAltIntfc(GetParam().setting));
        image = cam.device.EndPoint(3);
        image->TimeOut = 2000;
    }

    // 640 × 480 = 307200 pixels. As 16-bit words that is 614400 bytes; packed, every two pixels
    // share 3 bytes, giving 460800.
    std::size_t ImageBytes() const { return GetParam().packed ? 640 * 480 * 3 / 2 : 640 * 480 * 2; }

    // Reads `total` bytes in blocks of 64 packets, as the library does; for the
    // isochronous endpoint each block is one transfer of 64 packets.
    std::vector<uint8_t> ReadImage(std::size_t total) {
        std::vector<uint8_t> bytes(total);
        // With MaxPktSize 1024 a block is 65536 bytes, and 614400 bytes take 9 full blocks plus
        // one of 24576.
        const std::size_t block = kPacketsPerBlock * image->MaxPktSize;
        for (std::size_t at = 0; at < total; at += block) {
            const std::size_t n = std::min(block, total - at);
            if (GetParam().setting == 0) {
                // XferData sets length to the bytes it actually moved, so a short transfer shows
                // up as a mismatch.
                uint32_t length = static_cast<uint32_t>(n);
                EXPECT_TRUE(image->XferData(bytes.data() + at, length));
                EXPECT_EQ(length, n);
            } else {
                EXPECT_EQ(ReadIsoBlock(std::span<uint8_t>(bytes.data() + at, n)), n);
            }
        }
        return bytes;
    }

    // Submits one isochronous transfer on 0x83 with the packet count rounded up at 1024 bytes;
    // 24576 bytes gives 24 packets. It waits up to 5 s on a manual-reset event, checks that the
    // per-packet actual counts add up to the transfer's byte count, and returns that count.
    uint32_t ReadIsoBlock(std::span<uint8_t> block) {
        platform::Event done(platform::Event::Reset::Manual);
        Overlapped overlapped;
        overlapped.event = &done;
        const uint32_t packets = static_cast<uint32_t>((block.size() + 1023) / 1024);
        EXPECT_TRUE(cam.device.Driver()->Submit(0x83, block, overlapped, packets));
        EXPECT_EQ(done.Wait(5000), platform::WaitResult::Signalled);
        EXPECT_EQ(overlapped.status.load(), TransferStatus::Completed);
        EXPECT_EQ(overlapped.isoPackets.size(), packets);
        uint32_t actual = 0;
        for (const auto& p : overlapped.isoPackets) actual += p.actual;
        EXPECT_EQ(actual, overlapped.bytes.load());
        return overlapped.bytes.load();
    }

    // Every pixel of image m, from 16-bit words or unpacked from 12-bit groups.
    void ExpectImage(const std::vector<uint8_t>& bytes, uint32_t m) {
        // In packed mode each 3-byte group g holds two 12-bit pixels, both scaled by 16 to compare
        // with the 16-bit pattern. For g = {0xAB, 0x5C, 0xDE} the even pixel is 0xCAB × 16 =
        // 0xCAB0 and the odd one is 0xDE5 × 16 = 0xDE50.
        const uint64_t pixels = 640 * 480;
        for (uint64_t i = 0; i < pixels; ++i) {
            uint16_t v;
            if (GetParam().packed) {
                const uint8_t* g = &bytes[i / 2 * 3];
                v = i % 2 == 0 ? static_cast<uint16_t>((g[0] | (g[1] & 0x0F) << 8) * 16)
                               : static_cast<uint16_t>((g[2] * 16 | g[1] / 16) * 16);
            } else {
                // Unpacked pixels are little-endian 16-bit words.
                v = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
            }
            // ASSERT stops at the first wrong pixel instead of reporting thousands.
            ASSERT_EQ(v, camsim::PatternPixel(i, m)) << "image " << m << " pixel " << i;
        }
    }

    // Reads the end-of-image message from the control-in pipe and checks its size, code and
    // checksum.
    void ExpectTransferDone() {
        const auto done = cam.Read(2000);
        ASSERT_EQ(done.size(), protocol::kImageTransferDoneSize);
        EXPECT_EQ(protocol::TelegramCode(done), code::IMAGE_TRANSFER_DONE_MSG);
        EXPECT_TRUE(protocol::ChecksumValid(done));
    }

    OpenCamera cam;
    usbdev::CCyUSBEndPoint* image = nullptr;
};

// Two REQUEST_IMAGE commands give images 0 and 1. The segment read between them sends image 5 and
// does not advance the count of new images.
TEST_P(ImageTransfer, NewImagesCountUpAndSegmentReadsSendTheAskedImage) {
    const struct {
        std::vector<uint8_t> command;
        uint32_t image;
    } requests[] = {
        {Telegram(code::REQUEST_IMAGE), 0},
        {Telegram(code::READ_IMAGES_FROM_SEGMENT, {1, 0, 5, 0, 0, 0, 5, 0, 0, 0}), 5},
        {Telegram(code::REQUEST_IMAGE), 1},
    };
    for (const auto& r : requests) {
        const auto answer = cam.Exchange(r.command);
        // Each answer has the command's length and the matching response code.
        ASSERT_EQ(answer.size(), r.command.size());
        EXPECT_EQ(protocol::TelegramCode(answer), protocol::ResponseCodeFor(protocol::TelegramCode(r.command)));
        if (GetParam().setting == 0) {
            // Over bulk the end-of-image message follows the image's last byte.
            EXPECT_TRUE(cam.Read(20).empty());
        }
        ExpectImage(ReadImage(ImageBytes()), r.image);
        ExpectTransferDone();
    }
}

TEST_P(ImageTransfer, CancelDropsTheRestOfTheImage) {
    ASSERT_EQ(cam.Exchange(Telegram(code::REQUEST_IMAGE)).size(), 5u);
    ReadImage(kPacketsPerBlock * image->MaxPktSize);
    // The expected length depends on the mode; the message below gives the reason.
    ASSERT_EQ(cam.Exchange(Telegram(code::CANCEL_IMAGE_TRANSFER, {0, 0})).size(), GetParam().setting == 0 ? 7u : 5u)
        << "with isochronous images the end-of-image message came first";
    std::vector<uint8_t> rest(4096);
    if (GetParam().setting == 0) {
        // A 30 ms time-out is enough: the read fails and moves 0 bytes, so the rest of the image
        // is gone.
        image->TimeOut = 30;
        uint32_t length = static_cast<uint32_t>(rest.size());
        EXPECT_FALSE(image->XferData(rest.data(), length));
        EXPECT_EQ(length, 0u);
    } else {
        EXPECT_EQ(ReadIsoBlock(rest), 0u) << "an isochronous transfer ends with its frames, empty";
    }
}

TEST_P(ImageTransfer, AbortOfTheImageEndpointDropsTheImage) {
    ASSERT_EQ(cam.Exchange(Telegram(code::REQUEST_IMAGE)).size(), 5u);
    // Aborting drops image 0 unread. The next request still gets image 1, so the first request had
    // already advanced the count.
    ASSERT_TRUE(image->Abort());
    ASSERT_EQ(cam.Exchange(Telegram(code::REQUEST_IMAGE)).size(), 5u);
    ExpectImage(ReadImage(ImageBytes()), 1);
}

// Runs every test in all four combinations of transfer type and pixel format.
INSTANTIATE_TEST_SUITE_P(Modes, ImageTransfer,
                         ::testing::Values(ImageMode{0, false}, ImageMode{0, true}, ImageMode{1, false},
                                           ImageMode{1, true}),
                         Name);

}  // namespace
