#include "gstreamer/tz3_src.h"

#include <gst/video/video.h>

#include <atomic>
#include <memory>
#include <string>

#include "gstreamer/source_session.h"
#include "tools/stream_core/emulation.h"
#include "tools/stream_core/error_text.h"
#include "tools/stream_core/live_stream.h"

GST_DEBUG_CATEGORY_STATIC(tz3_src_debug);
#define GST_CAT_DEFAULT tz3_src_debug

namespace {

// The `mode` property: the image endpoint, or as the camera opens.
enum Tz3SrcMode { kModeAsOpened = 0, kModeBulk = 1, kModeIsochronous = 2 };

GType Tz3SrcModeType() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {kModeAsOpened, "As the camera opens", "default"},
            {kModeBulk, "Bulk image endpoint", "bulk"},
            {kModeIsochronous, "Isochronous image endpoint", "iso"},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("GstTz3SrcMode", values));
    }
    return type;
}

enum Property {
    kPropertyCamera = 1,
    kPropertySerial,
    kPropertyWidth,
    kPropertyHeight,
    kPropertyMode,
    kPropertyPacked,
    kPropertyPacketsPerRequest,
    kPropertyQueued,
    kPropertyTimeout,
    kPropertyLibrary,
};

constexpr guint kMaxCameraNumber = 31;
constexpr guint kMaxSide = 16384;
constexpr guint kDefaultWidth = 640;
constexpr guint kDefaultHeight = 480;
constexpr guint kMaxQueued = 32;
constexpr guint kDefaultQueued = 8;
constexpr guint kDefaultTimeoutMs = 5000;
// The interface's version 1, which this element is written against: the SONAME.
constexpr const char* kDefaultLibrary = "libTz3_Usb.so.1";
// After a refusal, or once images fail in a run, the next try waits this long: a
// refusal repeats until its cause goes away, and a tight loop would only burn the CPU.
constexpr uint32_t kRetryPauseMs = 100;
// The word a request that outlived the `timeout` property counts with ("time-out").
constexpr uint32_t kImageTimedOut = 0xA0312005u;

struct Properties {
    guint camera = 0;
    gint64 serial = -1;
    guint width = kDefaultWidth;
    guint height = kDefaultHeight;
    Tz3SrcMode mode = kModeAsOpened;
    gboolean packed = FALSE;
    guint packetsPerRequest = 0;
    guint queued = kDefaultQueued;
    guint timeoutMs = kDefaultTimeoutMs;
    std::string library = kDefaultLibrary;
};

GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format=(string)GRAY16_LE, width=(int)[1, 16384], "
                                            "height=(int)[1, 16384], framerate=(fraction)0/1"));

}  // namespace

struct _GstTz3Src {
    GstPushSrc parent;
    // Under the object lock: the properties, the session pointer and the latency.
    Properties* properties;
    tz3gst::SourceSession* session;
    GstClockTime imageTime;
    // Streaming thread only.
    uint64_t nextOffset;
    // Set by unlock: the requests in flight are dropped before the next image, so that
    // none filled before a pause or flush comes after it.
    std::atomic<bool>* dropInFlight;
};

G_DEFINE_TYPE(GstTz3Src, gst_tz3_src, GST_TYPE_PUSH_SRC)

namespace {

GstTz3Src* Self(gpointer object) { return GST_TZ3_SRC(object); }

GstCaps* FixedCaps(guint width, guint height) {
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "GRAY16_LE", "width", G_TYPE_INT,
                               static_cast<gint>(width), "height", G_TYPE_INT, static_cast<gint>(height), "framerate",
                               GST_TYPE_FRACTION, 0, 1, nullptr);
}

tz3gst::SourceSettings SettingsFrom(const Properties& p) {
    tz3gst::SourceSettings settings;
    settings.libraryFile = p.library;
    settings.camera.deviceNumber = p.camera;
    if (p.serial >= 0) settings.camera.serial = static_cast<uint32_t>(p.serial);
    if (p.mode == kModeBulk) settings.camera.transfer.endpoint = tz3host::Endpoint::Bulk;
    if (p.mode == kModeIsochronous) settings.camera.transfer.endpoint = tz3host::Endpoint::Isochronous;
    settings.camera.transfer.packed = p.packed != FALSE;
    if (p.packetsPerRequest != 0) settings.camera.transfer.packetsPerRequest = p.packetsPerRequest;
    settings.width = p.width;
    settings.height = p.height;
    settings.requestsQueued = p.queued;
    return settings;
}

// The running time now on the element's clock, none without one.
GstClockTime RunningTimeNow(GstElement* element) {
    GST_OBJECT_LOCK(element);
    GstClock* clock = GST_ELEMENT_CLOCK(element) != nullptr ? GST_CLOCK(gst_object_ref(GST_ELEMENT_CLOCK(element)))
                                                            : nullptr;
    const GstClockTime base = GST_ELEMENT_CAST(element)->base_time;
    GST_OBJECT_UNLOCK(element);
    if (clock == nullptr) return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    return now > base ? now - base : 0;
}

GstResourceError ErrorCodeFor(tz3gst::OpenFailure::Kind kind) {
    switch (kind) {
        case tz3gst::OpenFailure::Kind::NoLibrary:
        case tz3gst::OpenFailure::Kind::NoCamera: return GST_RESOURCE_ERROR_NOT_FOUND;
        case tz3gst::OpenFailure::Kind::Refused: return GST_RESOURCE_ERROR_OPEN_READ;
        case tz3gst::OpenFailure::Kind::Settings: return GST_RESOURCE_ERROR_SETTINGS;
        case tz3gst::OpenFailure::Kind::NoResources: return GST_RESOURCE_ERROR_NO_SPACE_LEFT;
    }
    return GST_RESOURCE_ERROR_FAILED;
}

void ReportOpenFailure(GstTz3Src* self, const tz3gst::OpenFailure& failure) {
    // What GST_ELEMENT_ERROR does, with the code chosen at run time; the message takes
    // both strings.
    gchar* debug = failure.word != 0 ? g_strdup_printf("error word 0x%08X", failure.word) : nullptr;
    gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_RESOURCE_ERROR, ErrorCodeFor(failure.kind),
                             g_strdup(failure.message.c_str()), debug, __FILE__, GST_FUNCTION, __LINE__);
}

gboolean Start(GstBaseSrc* base) {
    GstTz3Src* self = Self(base);
    GST_OBJECT_LOCK(self);
    const Properties properties = *self->properties;
    GST_OBJECT_UNLOCK(self);
    if (properties.packed && properties.mode == kModeIsochronous) {
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("the isochronous endpoint carries no packed images"), (nullptr));
        return FALSE;
    }
    // Said before anything else: images of an emulated camera must not pass for a real one's.
    if (tz3host::CameraIsEmulated()) {
        GST_ELEMENT_INFO(self, RESOURCE, OPEN_READ, ("the camera is emulated (TZ3_USB_SIM is set)"),
                         ("the camera is emulated (TZ3_USB_SIM is set)"));
    }
    const tz3gst::SourceSettings settings = SettingsFrom(properties);
    GstCaps* caps = FixedCaps(properties.width, properties.height);
    tz3gst::OpenFailure failure;
    GstElement* element = GST_ELEMENT(self);
    std::unique_ptr<tz3gst::SourceSession> session =
        tz3gst::SourceSession::Start(settings, caps, [element] { return RunningTimeNow(element); }, &failure);
    gst_caps_unref(caps);
    if (session == nullptr) {
        ReportOpenFailure(self, failure);
        return FALSE;
    }
    if (!tz3host::CameraIsEmulated() && session->EmulatedOnUsb()) {
        GST_ELEMENT_INFO(self, RESOURCE, OPEN_READ, ("the camera is emulated (tz3-usbip-camera, on USB)"),
                         ("the camera is emulated (tz3-usbip-camera, on USB)"));
    }
    GST_INFO_OBJECT(self, "camera %u open, image time %" GST_TIME_FORMAT, session->DeviceNumber(),
                    GST_TIME_ARGS(session->ImageTimeNs()));
    self->nextOffset = 0;
    self->dropInFlight->store(false);
    GST_OBJECT_LOCK(self);
    self->imageTime = session->ImageTimeNs();
    self->session = session.release();
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

gboolean Stop(GstBaseSrc* base) {
    GstTz3Src* self = Self(base);
    GST_OBJECT_LOCK(self);
    tz3gst::SourceSession* session = self->session;
    self->session = nullptr;
    GST_OBJECT_UNLOCK(self);
    delete session;  // cancels the requests and waits for their buffers
    return TRUE;
}

gboolean Unlock(GstBaseSrc* base) {
    GstTz3Src* self = Self(base);
    self->dropInFlight->store(true);
    GST_OBJECT_LOCK(self);
    if (self->session != nullptr) self->session->Requests().Interrupt();
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

gboolean UnlockStop(GstBaseSrc* base) {
    GstTz3Src* self = Self(base);
    GST_OBJECT_LOCK(self);
    if (self->session != nullptr) self->session->Requests().Resume();
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

GstCaps* GetCaps(GstBaseSrc* base, GstCaps* filter) {
    GstTz3Src* self = Self(base);
    GST_OBJECT_LOCK(self);
    GstCaps* caps = FixedCaps(self->properties->width, self->properties->height);
    GST_OBJECT_UNLOCK(self);
    if (filter != nullptr) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

gboolean Query(GstBaseSrc* base, GstQuery* query) {
    GstTz3Src* self = Self(base);
    if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY) {
        return GST_BASE_SRC_CLASS(gst_tz3_src_parent_class)->query(base, query);
    }
    GST_OBJECT_LOCK(self);
    const bool started = self->session != nullptr;
    const GstClockTime imageTime = self->imageTime;
    GST_OBJECT_UNLOCK(self);
    if (!started) return FALSE;
    // At least one image's time; no upper bound, so that images that come irregularly or
    // on a trigger never hold a pipeline up.
    gst_query_set_latency(query, TRUE, imageTime, GST_CLOCK_TIME_NONE);
    return TRUE;
}

GstFlowReturn CameraLeft(GstTz3Src* self, tz3gst::SourceSession& session, uint32_t word) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("the camera left the bus"),
                      ("camera %u; the last request ended with %s", session.DeviceNumber(),
                       tz3host::ErrorText(word).c_str()));
    return GST_FLOW_ERROR;
}

// Counts a failed image and warns while they keep failing; false when the pause that
// follows a run of failures was interrupted.
bool ImageFailed(GstTz3Src* self, tz3gst::SourceSession& session, uint32_t word) {
    const auto warning = session.Failures().Failed(word, word == tz3host::kImageLostInTransfer,
                                                   g_get_monotonic_time() / 1000);
    if (warning) GST_ELEMENT_WARNING(self, RESOURCE, READ, ("%s", warning->c_str()), ("error word 0x%08X", word));
    return !session.Failures().Long() || session.Requests().Pause(kRetryPauseMs);
}

void Describe(GstTz3Src* self, GstBuffer* buffer, const tz3gst::Finished& finished, guint width, guint height) {
    GST_BUFFER_PTS(buffer) = finished.arrival;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_OFFSET(buffer) = finished.sequence;
    GST_BUFFER_OFFSET_END(buffer) = finished.sequence + 1;
    // A gap in the numbers is an image that failed or was dropped.
    if (finished.sequence != self->nextOffset) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    self->nextOffset = finished.sequence + 1;
    // The library's rows follow each other without padding; GStreamer's own stride for
    // an odd width would round the row up to four bytes.
    if (width % 2 != 0) {
        gsize offset[GST_VIDEO_MAX_PLANES] = {0};
        gint stride[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(width * 2)};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_GRAY16_LE, width, height, 1,
                                       offset, stride);
    }
}

GstFlowReturn Create(GstPushSrc* push, GstBuffer** out) {
    GstTz3Src* self = Self(push);
    GST_OBJECT_LOCK(self);
    tz3gst::SourceSession* session = self->session;
    const guint timeoutMs = self->properties->timeoutMs;
    const guint width = self->properties->width;
    const guint height = self->properties->height;
    GST_OBJECT_UNLOCK(self);
    if (session == nullptr) return GST_FLOW_FLUSHING;
    tz3gst::RequestQueue& requests = session->Requests();
    if (self->dropInFlight->exchange(false)) requests.Drain();
    for (;;) {
        const uint32_t refused = requests.TopUp();
        if (refused == tz3gst::kNoBufferFromPool) {
            GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("no image buffer from the pool"), (nullptr));
            return GST_FLOW_ERROR;
        }
        if (refused != 0) {
            if (session->CameraGone(refused)) return CameraLeft(self, *session, refused);
            if (!ImageFailed(self, *session, refused)) return GST_FLOW_FLUSHING;
        }
        if (requests.Waiting() == 0) {
            if (!requests.Pause(kRetryPauseMs)) return GST_FLOW_FLUSHING;
            continue;
        }
        const tz3gst::Finished finished = requests.WaitOldest(timeoutMs);
        switch (finished.outcome) {
            case tz3gst::Outcome::Image:
                session->Failures().Succeeded();
                Describe(self, finished.buffer, finished, width, height);
                *out = finished.buffer;
                return GST_FLOW_OK;
            case tz3gst::Outcome::Interrupted:
                requests.Drain();
                return GST_FLOW_FLUSHING;
            case tz3gst::Outcome::TimedOut:
                if (requests.Abandoned()) {
                    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("the interface library does not give the image buffers back"),
                                      ("no request finished within the time limit after Cancel_Images"));
                    return GST_FLOW_ERROR;
                }
                GST_DEBUG_OBJECT(self, "request %" G_GUINT64_FORMAT " took longer than %u ms", finished.sequence,
                                 timeoutMs);
                if (!ImageFailed(self, *session, kImageTimedOut)) return GST_FLOW_FLUSHING;
                break;
            case tz3gst::Outcome::Failed:
                if (session->CameraGone(finished.status)) return CameraLeft(self, *session, finished.status);
                if (!ImageFailed(self, *session, finished.status)) return GST_FLOW_FLUSHING;
                break;
            case tz3gst::Outcome::Nothing:
                break;
        }
    }
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    GstTz3Src* self = Self(object);
    GST_OBJECT_LOCK(self);
    Properties& p = *self->properties;
    switch (id) {
        case kPropertyCamera: p.camera = g_value_get_uint(value); break;
        case kPropertySerial: p.serial = g_value_get_int64(value); break;
        case kPropertyWidth: p.width = g_value_get_uint(value); break;
        case kPropertyHeight: p.height = g_value_get_uint(value); break;
        case kPropertyMode: p.mode = static_cast<Tz3SrcMode>(g_value_get_enum(value)); break;
        case kPropertyPacked: p.packed = g_value_get_boolean(value); break;
        case kPropertyPacketsPerRequest: p.packetsPerRequest = g_value_get_uint(value); break;
        case kPropertyQueued: p.queued = g_value_get_uint(value); break;
        case kPropertyTimeout: p.timeoutMs = g_value_get_uint(value); break;
        case kPropertyLibrary: {
            const gchar* name = g_value_get_string(value);
            p.library = name != nullptr && *name != '\0' ? name : kDefaultLibrary;
            break;
        }
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    GstTz3Src* self = Self(object);
    GST_OBJECT_LOCK(self);
    const Properties& p = *self->properties;
    switch (id) {
        case kPropertyCamera: g_value_set_uint(value, p.camera); break;
        case kPropertySerial: g_value_set_int64(value, p.serial); break;
        case kPropertyWidth: g_value_set_uint(value, p.width); break;
        case kPropertyHeight: g_value_set_uint(value, p.height); break;
        case kPropertyMode: g_value_set_enum(value, p.mode); break;
        case kPropertyPacked: g_value_set_boolean(value, p.packed); break;
        case kPropertyPacketsPerRequest: g_value_set_uint(value, p.packetsPerRequest); break;
        case kPropertyQueued: g_value_set_uint(value, p.queued); break;
        case kPropertyTimeout: g_value_set_uint(value, p.timeoutMs); break;
        case kPropertyLibrary: g_value_set_string(value, p.library.c_str()); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object) {
    GstTz3Src* self = Self(object);
    delete self->session;
    delete self->properties;
    delete self->dropInFlight;
    G_OBJECT_CLASS(gst_tz3_src_parent_class)->finalize(object);
}

// Read in start: a change takes effect at the next start.
constexpr GParamFlags kSettingFlags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);

void InstallProperties(GObjectClass* object_class) {
    g_object_class_install_property(
        object_class, kPropertyCamera,
        g_param_spec_uint("camera", "Camera", "Device number of the camera (0: the first on the bus); see serial", 0,
                          kMaxCameraNumber, 0, kSettingFlags));
    g_object_class_install_property(
        object_class, kPropertySerial,
        g_param_spec_int64("serial", "Serial number",
                           "Serial number of the camera to open, preferred over camera (-1: not set)", -1, G_MAXUINT32,
                           -1, kSettingFlags));
    g_object_class_install_property(object_class, kPropertyWidth,
                                    g_param_spec_uint("width", "Width", "Image width in pixels", 1, kMaxSide,
                                                      kDefaultWidth, kSettingFlags));
    g_object_class_install_property(object_class, kPropertyHeight,
                                    g_param_spec_uint("height", "Height", "Image height in pixels", 1, kMaxSide,
                                                      kDefaultHeight, kSettingFlags));
    g_object_class_install_property(
        object_class, kPropertyMode,
        g_param_spec_enum("mode", "Mode", "Image endpoint: bulk or iso (isochronous), or as the camera opens",
                          Tz3SrcModeType(), kModeAsOpened, kSettingFlags));
    g_object_class_install_property(
        object_class, kPropertyPacked,
        g_param_spec_boolean("packed", "Packed", "12-bit packed image data on the wire (bulk endpoint only)", FALSE,
                             kSettingFlags));
    g_object_class_install_property(
        object_class, kPropertyPacketsPerRequest,
        g_param_spec_uint("packets-per-request", "Packets per request",
                          "USB packets per data request (0: as the camera opens)", 0, G_MAXUINT32, 0, kSettingFlags));
    g_object_class_install_property(
        object_class, kPropertyQueued,
        g_param_spec_uint("queued", "Requests queued", "Image requests kept in flight in the library", 1, kMaxQueued,
                          kDefaultQueued, kSettingFlags));
    g_object_class_install_property(
        object_class, kPropertyTimeout,
        g_param_spec_uint("timeout", "Timeout",
                          "Longest wait for one image in ms before it counts as failed (0: no limit)", 0, G_MAXUINT32,
                          kDefaultTimeoutMs, kSettingFlags));
    g_object_class_install_property(
        object_class, kPropertyLibrary,
        g_param_spec_string("library", "Library",
                            "File name of the interface library, found by the system's loader, or its path",
                            kDefaultLibrary, kSettingFlags));
}

}  // namespace

static void gst_tz3_src_class_init(GstTz3SrcClass* klass) {
    GST_DEBUG_CATEGORY_INIT(tz3_src_debug, "tz3src", 0, "TZ3 camera source");
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = SetProperty;
    object_class->get_property = GetProperty;
    object_class->finalize = Finalize;
    InstallProperties(object_class);
    gst_type_mark_as_plugin_api(Tz3SrcModeType(), static_cast<GstPluginAPIFlags>(0));

    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element_class, "TZ3 camera source", "Source/Video/Hardware",
                                          "Images of a TZ3 camera through its USB interface library (live)",
                                          "VRD Utility developers <vrd-utility@veq.example>");
    gst_element_class_add_static_pad_template(element_class, &src_template);

    GstBaseSrcClass* base_class = GST_BASE_SRC_CLASS(klass);
    base_class->start = Start;
    base_class->stop = Stop;
    base_class->unlock = Unlock;
    base_class->unlock_stop = UnlockStop;
    base_class->get_caps = GetCaps;
    base_class->query = Query;
    GST_PUSH_SRC_CLASS(klass)->create = Create;
}

static void gst_tz3_src_init(GstTz3Src* self) {
    self->properties = new Properties;
    self->session = nullptr;
    self->imageTime = 0;
    self->nextOffset = 0;
    self->dropInFlight = new std::atomic<bool>(false);
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
