// tz3src in a GstHarness against the emulated camera: what it negotiates, how it stamps
// and numbers the images, that each buffer holds the image it says (every pixel against
// the camera's pattern) and keeps it while it is held, the end after num-buffers, the
// camera chosen by serial number, and what a missing camera, a camera that leaves and
// a run of failed images look like on the bus.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/beside_this_program.h"
#include "tests/usblib/device/own_bus_key.h"
#include "tests/usblib/exports/library_host.h"
#include "tools/stream_core/error_text.h"

namespace {

constexpr guint kWidth = 64;
constexpr guint kHeight = 48;
constexpr gsize kImageBytes = kWidth * kHeight * 2;
constexpr GstClockTime kMessageWait = 20 * GST_SECOND;  // a bound against a hang

using Properties = std::vector<std::pair<std::string, std::string>>;

uint16_t PatternPixel(uint64_t i, uint64_t m) { return static_cast<uint16_t>(((i + 3 * m) & 0x0FFF) * 16); }

// The first pixel that differs from image m of the pattern, or none.
std::optional<gsize> FirstWrongPixel(GstBuffer* buffer, uint64_t m) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return 0;
    std::optional<gsize> wrong;
    for (gsize i = 0; i < map.size / 2 && !wrong; ++i) {
        const uint16_t pixel = static_cast<uint16_t>(map.data[2 * i] | (map.data[2 * i + 1] << 8));
        if (pixel != PatternPixel(i, m)) wrong = i;
    }
    gst_buffer_unmap(buffer, &map);
    return wrong;
}

// The image number m of a whole pattern image (pixel 0 is 3m mod 4096, small m only).
std::optional<uint64_t> ImageNumber(GstBuffer* buffer) {
    guint8 low = 0;
    if (gst_buffer_extract(buffer, 0, &low, 1) != 1) return std::nullopt;
    guint8 high = 0;
    gst_buffer_extract(buffer, 1, &high, 1);
    const uint32_t code = static_cast<uint32_t>(low | (high << 8)) / 16;
    if (code % 3 != 0) return std::nullopt;
    const uint64_t m = code / 3;
    if (FirstWrongPixel(buffer, m)) return std::nullopt;
    return m;
}

// GStreamer for the whole program: the build's plugin beside the system's, the registry
// read in this process. At the end its threads are ended and its state freed, so that a
// leak check at the exit sees only what was lost.
class GstreamerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("GST_PLUGIN_PATH", PLUGIN_DIR, 1);
        setenv("GST_REGISTRY_1_0", REGISTRY_FILE, 1);
        setenv("GST_REGISTRY_FORK", "no", 1);
        gst_init(nullptr, nullptr);
    }
    void TearDown() override { gst_deinit(); }
};

[[maybe_unused]] ::testing::Environment* const gstreamer = ::testing::AddGlobalTestEnvironment(new GstreamerEnvironment);

class Tz3SrcTest : public ::testing::Test {
protected:

    // The emulated cameras of this test (its own bus) and tz3src with the build's library.
    GstHarness* Start(const std::string& sim, const Properties& properties, bool play = true) {
        setenv("TZ3_USB_SIM", tz3test::OnOwnBus(sim).c_str(), 1);
        setenv("TZ3_USB_DATA_DIR", folder_.path().string().c_str(), 1);
        harness_ = gst_harness_new("tz3src");
        bus_ = gst_bus_new();
        gst_element_set_bus(harness_->element, bus_);
        Set("library", TZ3_LIBRARY);
        Set("width", std::to_string(kWidth));
        Set("height", std::to_string(kHeight));
        for (const auto& [name, value] : properties) Set(name, value);
        gst_harness_use_systemclock(harness_);
        if (play) gst_harness_play(harness_);
        return harness_;
    }

    void Set(const std::string& name, const std::string& value) {
        gst_util_set_object_arg(G_OBJECT(harness_->element), name.c_str(), value.c_str());
    }

    // The next error or warning on the element's bus, as "domain code: text".
    std::string NextMessage(GstMessageType type) {
        GstMessage* message = gst_bus_timed_pop_filtered(bus_, kMessageWait, type);
        if (message == nullptr) return "no message";
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (type == GST_MESSAGE_ERROR) {
            gst_message_parse_error(message, &error, &debug);
        } else {
            gst_message_parse_warning(message, &error, &debug);
        }
        std::string text = std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) + ": " +
                           error->message;
        g_error_free(error);
        g_free(debug);
        gst_message_unref(message);
        return text;
    }

    void TearDown() override {
        if (harness_ != nullptr) gst_harness_teardown(harness_);
        if (bus_ != nullptr) gst_object_unref(bus_);
    }

    tz3test::TempFolder folder_;
    GstHarness* harness_ = nullptr;
    GstBus* bus_ = nullptr;
};

std::string Resource(GstResourceError code, const std::string& text) {
    return std::string(g_quark_to_string(GST_RESOURCE_ERROR)) + " " + std::to_string(code) + ": " + text;
}

// --- The images, in each transfer mode -----------------------------------------------

struct TransferCase {
    const char* name;
    Properties properties;
};

void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.name; }

class Tz3SrcImages : public Tz3SrcTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(Tz3SrcImages, CapsTimesNumbersAndEveryPixelOfEachImage) {
    GstHarness* h = Start("image=64x48", GetParam().properties);
    constexpr uint64_t kImages = 20;
    GstClockTime previous = GST_CLOCK_TIME_NONE;
    for (uint64_t n = 0; n < kImages; ++n) {
        GstBuffer* buffer = gst_harness_pull(h);
        ASSERT_NE(buffer, nullptr) << "image " << n;
        EXPECT_EQ(gst_buffer_get_size(buffer), kImageBytes);
        EXPECT_EQ(GST_BUFFER_OFFSET(buffer), n) << "numbered in sequence";
        EXPECT_EQ(GST_BUFFER_OFFSET_END(buffer), n + 1);
        ASSERT_TRUE(GST_BUFFER_PTS_IS_VALID(buffer)) << "image " << n;
        if (GST_CLOCK_TIME_IS_VALID(previous)) {
            EXPECT_GT(GST_BUFFER_PTS(buffer), previous) << "image " << n;
        }
        previous = GST_BUFFER_PTS(buffer);
        // Image n of the camera, which counts its images from 0.
        EXPECT_EQ(FirstWrongPixel(buffer, n), std::nullopt) << "image " << n;
        gst_buffer_unref(buffer);
    }

    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    ASSERT_NE(caps, nullptr);
    GstCaps* expected = gst_caps_from_string(
        "video/x-raw, format=(string)GRAY16_LE, width=(int)64, height=(int)48, framerate=(fraction)0/1");
    EXPECT_TRUE(gst_caps_is_equal(caps, expected)) << gst_caps_to_string(caps);
    gst_caps_unref(expected);
    gst_caps_unref(caps);

    // Live, with no upper bound; the emulated camera hands its images over at once.
    GstQuery* latency = gst_query_new_latency();
    ASSERT_TRUE(gst_element_query(h->element, latency));
    gboolean live = FALSE;
    GstClockTime min = 0;
    GstClockTime max = 0;
    gst_query_parse_latency(latency, &live, &min, &max);
    EXPECT_TRUE(live);
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, GST_CLOCK_TIME_NONE);
    gst_query_unref(latency);
}

INSTANTIATE_TEST_SUITE_P(Modes, Tz3SrcImages,
                         ::testing::Values(TransferCase{"AsOpened", {}}, TransferCase{"Bulk", {{"mode", "bulk"}}},
                                           TransferCase{"Isochronous", {{"mode", "iso"}}},
                                           TransferCase{"BulkPacked", {{"mode", "bulk"}, {"packed", "true"}}},
                                           TransferCase{"TwoPacketsOneQueued",
                                                        {{"packets-per-request", "2"}, {"queued", "1"}}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Tz3SrcTest, EndsAfterNumBuffers) {
    GstHarness* h = Start("image=64x48", {{"num-buffers", "5"}});
    for (int n = 0; n < 5; ++n) gst_buffer_unref(gst_harness_pull(h));
    bool eos = false;
    while (!eos) {
        GstEvent* event = gst_harness_pull_event(h);
        ASSERT_NE(event, nullptr) << "no end of stream";
        eos = GST_EVENT_TYPE(event) == GST_EVENT_EOS;
        gst_event_unref(event);
    }
    EXPECT_EQ(gst_harness_buffers_received(h), 5u);
}

// Buffers downstream holds are never filled again: with two requests in flight, twelve
// images held at once each still hold their own image.
TEST_F(Tz3SrcTest, HeldBuffersKeepTheirImages) {
    GstHarness* h = Start("image=64x48", {{"queued", "2"}});
    std::vector<GstBuffer*> held;
    for (int n = 0; n < 12; ++n) held.push_back(gst_harness_pull(h));
    for (GstBuffer* buffer : held) {
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(FirstWrongPixel(buffer, GST_BUFFER_OFFSET(buffer)), std::nullopt)
            << "image " << GST_BUFFER_OFFSET(buffer);
    }
    for (GstBuffer* buffer : held) gst_buffer_unref(buffer);
}

// --- Choosing the camera ---------------------------------------------------------------

struct SerialCase {
    const char* serial;
    int camera;  // the camera (index on the bus) that must deliver the images
};

void PrintTo(const SerialCase& c, std::ostream* out) { *out << "serial " << c.serial; }

class Tz3SrcSerial : public Tz3SrcTest, public ::testing::WithParamInterface<SerialCase> {};

// Only the chosen camera is asked for images (REQUEST_IMAGE, 0615, in the camera trace).
TEST_P(Tz3SrcSerial, PicksTheCameraWithThatSerialNumber) {
    const std::string trace = (folder_.path() / "telegrams.log").string();
    GstHarness* h = Start("cameras=2,serial=500,image=64x48,trace=" + trace,
                          {{"serial", GetParam().serial}, {"camera", "0"}});
    for (int n = 0; n < 3; ++n) {
        GstBuffer* buffer = gst_harness_pull(h);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(FirstWrongPixel(buffer, n), std::nullopt);
        gst_buffer_unref(buffer);
    }
    std::ifstream lines(trace);
    int asked[2] = {0, 0};
    int index = -1;
    std::string code;
    std::string size;
    while (lines >> index >> code >> size) {
        if (code == "0615" && (index == 0 || index == 1)) ++asked[index];
    }
    EXPECT_GE(asked[GetParam().camera], 3);
    EXPECT_EQ(asked[1 - GetParam().camera], 0);
}

INSTANTIATE_TEST_SUITE_P(TwoCameras, Tz3SrcSerial,
                         ::testing::Values(SerialCase{"500", 0}, SerialCase{"501", 1}),
                         [](const auto& param) { return std::string("Serial") + param.param.serial; });

// --- What goes wrong ---------------------------------------------------------------------

struct StartFailureCase {
    const char* name;
    const char* sim;
    Properties properties;
    GstResourceError code;
    std::string message;
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class Tz3SrcStartFailure : public Tz3SrcTest, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(Tz3SrcStartFailure, IsAnElementErrorThatSaysWhy) {
    GstHarness* h = Start(GetParam().sim, GetParam().properties, false);
    EXPECT_EQ(gst_element_set_state(h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(NextMessage(GST_MESSAGE_ERROR), Resource(GetParam().code, GetParam().message));
    gst_element_set_state(h->element, GST_STATE_NULL);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tz3SrcStartFailure,
    ::testing::Values(
        StartFailureCase{"NoCameraOnTheBus", "cameras=0", {}, GST_RESOURCE_ERROR_NOT_FOUND,
                         "camera 0 is not on the bus: " + tz3host::ErrorText(0x80312006u)},
        StartFailureCase{"DeviceNumberBeyondTheCameras", "cameras=2", {{"camera", "2"}}, GST_RESOURCE_ERROR_NOT_FOUND,
                         "camera 2 is not on the bus: " + tz3host::ErrorText(0x80312006u)},
        StartFailureCase{"NoCameraWithTheSerialNumber", "cameras=2,serial=500", {{"serial", "999"}},
                         GST_RESOURCE_ERROR_NOT_FOUND,
                         "no camera with serial number 999 on the bus (cameras seen: 0: 500, 1: 501)"},
        StartFailureCase{"PackedOverTheIsochronousEndpoint", "1", {{"mode", "iso"}, {"packed", "true"}},
                         GST_RESOURCE_ERROR_SETTINGS, "the isochronous endpoint carries no packed images"},
        StartFailureCase{"NoLibraryOfThatName", "1", {{"library", "libTz3_Usb_missing.so.1"}},
                         GST_RESOURCE_ERROR_NOT_FOUND,
                         "cannot load the interface library libTz3_Usb_missing.so.1: libTz3_Usb_missing.so.1: cannot "
                         "open shared object file: No such file or directory"}),
    [](const auto& param) { return std::string(param.param.name); });

// A camera that leaves the bus (the fourth image request unplugs it) ends the stream with
// an error after the images it gave. One request at a time: with more, the library may
// ask for the fourth image while the third is still on its way, and the unplug cuts that.
TEST_F(Tz3SrcTest, ACameraThatLeavesTheBusIsAnError) {
    GstHarness* h = Start("image=64x48,reboot_ms=60000,fault=0615@4:unplug", {{"queued", "1"}});
    for (uint64_t n = 0; n < 3; ++n) {
        GstBuffer* buffer = gst_harness_pull(h);
        ASSERT_NE(buffer, nullptr) << "image " << n;
        EXPECT_EQ(FirstWrongPixel(buffer, n), std::nullopt);
        gst_buffer_unref(buffer);
    }
    EXPECT_EQ(NextMessage(GST_MESSAGE_ERROR), Resource(GST_RESOURCE_ERROR_READ, "the camera left the bus"));
}

// Images that fail one after the other are warned about with their counts, again while
// they go on failing; the stream goes on.
TEST_F(Tz3SrcTest, ARunOfFailedImagesIsWarnedWithCounts) {
    Start("image=64x48,fault=0615@*:error=0x80031058", {{"queued", "4"}});
    const std::string last = "; the last: " + tz3host::ErrorText(0x80031058u);
    EXPECT_EQ(NextMessage(GST_MESSAGE_WARNING),
              Resource(GST_RESOURCE_ERROR_READ,
                       "4 images failed in a row (since the start 4 failed, 0 lost in transfer)" + last));
    const std::string second = NextMessage(GST_MESSAGE_WARNING);
    unsigned inARow = 0;
    unsigned failed = 0;
    ASSERT_EQ(std::sscanf(second.c_str(), "%*s %*d: %u images failed in a row (since the start %u failed", &inARow,
                          &failed),
              2)
        << second;
    EXPECT_GT(inARow, 4u);
    EXPECT_EQ(failed, inARow);
    EXPECT_NE(second.find(last), std::string::npos) << second;
}

// One failed image leaves a gap in the numbers, marked as a discontinuity; the camera
// took no image for the refused request, so its next image is the one after.
TEST_F(Tz3SrcTest, AFailedImageLeavesAGapInTheNumbers) {
    GstHarness* h = Start("image=64x48,fault=0615@2:error=0x80031058", {{"queued", "1"}});
    const uint64_t expectedOffsets[] = {0, 2, 3};
    for (uint64_t n = 0; n < 3; ++n) {
        GstBuffer* buffer = gst_harness_pull(h);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(GST_BUFFER_OFFSET(buffer), expectedOffsets[n]);
        EXPECT_EQ(ImageNumber(buffer), std::optional<uint64_t>(n));
        if (n > 0) {
            EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT), n == 1) << "after the gap only";
        }
        gst_buffer_unref(buffer);
    }
}

// --- Stopping ------------------------------------------------------------------------------

// Stopped with every request in the library's hands (the camera answers slowly): the
// requests are cancelled and waited for before their buffers go (AddressSanitizer sees a
// late write), and the source starts again afresh.
TEST_F(Tz3SrcTest, StopsWithRequestsInFlightAndStartsAgain) {
    GstHarness* h = Start("image=64x48,fault=0615@*:slow=1000", {});
    g_usleep(200 * 1000);  // the streaming thread has queued its requests and waits
    ASSERT_EQ(gst_element_set_state(h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(gst_harness_buffers_received(h), 0u);
    ASSERT_NE(gst_element_set_state(h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBuffer* buffer = gst_harness_pull(h);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(ImageNumber(buffer).has_value()) << "a whole image of the camera";
    gst_buffer_unref(buffer);
}

// A pause drops the requests in flight: the images after it are new ones, in order.
TEST_F(Tz3SrcTest, APauseDropsTheImagesInFlight) {
    GstHarness* h = Start("image=64x48", {});
    std::optional<uint64_t> lastImage;
    uint64_t lastOffset = 0;
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < 3; ++n) {
            GstBuffer* buffer = gst_harness_pull(h);
            ASSERT_NE(buffer, nullptr);
            const std::optional<uint64_t> image = ImageNumber(buffer);
            ASSERT_TRUE(image.has_value()) << "round " << round << " image " << n;
            if (lastImage) {
                EXPECT_GT(*image, *lastImage);
                EXPECT_GT(GST_BUFFER_OFFSET(buffer), lastOffset);
            }
            lastImage = image;
            lastOffset = GST_BUFFER_OFFSET(buffer);
            gst_buffer_unref(buffer);
        }
        ASSERT_EQ(gst_element_set_state(h->element, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
        ASSERT_EQ(gst_element_set_state(h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    }
}

}  // namespace
