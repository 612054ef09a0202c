#include "gstreamer/source_session.h"

#include <map>
#include <mutex>

#include "gstreamer/image_time.h"
#include "tools/stream_core/emulation.h"
#include "tools/stream_core/live_stream.h"

namespace tz3gst {
namespace {

bool Fail(OpenFailure* failure, OpenFailure::Kind kind, std::string message) {
    failure->kind = kind;
    failure->word = 0;
    failure->message = std::move(message);
    return false;
}

// The interface library under a file name, loaded at the first start that names it and
// kept loaded to the end of the process, as GStreamer keeps the plugin itself: a pipeline
// that stops and starts again does not load and unload it each time, and a thread of
// the library can never outlive its code. Null with `error` set when it does not load.
const tz3host::UsbLibrary* LoadedLibrary(const std::string& file, std::string* error) {
    static std::mutex lock;
    static std::map<std::string, tz3host::UsbLibrary>* const libraries = new std::map<std::string, tz3host::UsbLibrary>;
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = libraries->find(file); found != libraries->end()) return &found->second;
    tz3host::UsbLibrary library;
    if (!library.LoadFile(file)) {
        *error = library.Error();
        return nullptr;
    }
    return &libraries->emplace(file, std::move(library)).first->second;
}

// A pool of image buffers, `minimum` made at once and more whenever downstream holds on
// to them, so that a request never waits for a buffer.
GstBufferPool* MakePool(GstCaps* caps, uint32_t imageBytes, uint32_t minimum) {
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, imageBytes, minimum, 0);
    if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
        gst_object_unref(pool);
        return nullptr;
    }
    return pool;
}

}  // namespace

std::unique_ptr<SourceSession> SourceSession::Start(const SourceSettings& settings, GstCaps* caps,
                                                    RequestQueue::Clock now, OpenFailure* failure) {
    std::string why;
    const tz3host::UsbLibrary* library = LoadedLibrary(settings.libraryFile, &why);
    if (library == nullptr) {
        Fail(failure, OpenFailure::Kind::NoLibrary, "cannot load the interface library " + settings.libraryFile + ": " + why);
        return nullptr;
    }
    std::unique_ptr<SourceSession> session(new SourceSession(*library, settings.requestsQueued));
    if (!OpenCamera(*library, settings.camera, &session->camera_, failure)) return nullptr;
    session->imageTimeNs_ = tz3gst::ImageTimeNs(*library, session->camera_.handle, settings.width, settings.height);
    session->pool_ = MakePool(caps, settings.ImageBytes(), settings.requestsQueued);
    if (session->pool_ != nullptr) {
        session->requests_ = std::make_unique<RequestQueue>(*library, session->camera_.handle, session->pool_,
                                                            settings.ImageBytes(), settings.requestsQueued,
                                                            std::move(now));
    }
    if (session->requests_ == nullptr || !session->requests_->Usable()) {
        Fail(failure, OpenFailure::Kind::NoResources, "no buffer pool or no events for the image requests");
        return nullptr;
    }
    return session;
}

SourceSession::~SourceSession() {
    requests_.reset();
    if (pool_ != nullptr) {
        // Buffers downstream still holds keep the pool; it frees them as they come back.
        gst_buffer_pool_set_active(pool_, FALSE);
        gst_object_unref(pool_);
    }
    if (camera_.handle != nullptr) library_.Close_Cam(&camera_.handle);
}

bool SourceSession::CameraGone(uint32_t word) const {
    return word == tz3host::kDeviceNotAvailable || library_.Check_Device_Availability(camera_.deviceNumber) != 0;
}

bool SourceSession::EmulatedOnUsb() const { return tz3host::CameraIsEmulatedOnUsb(library_, camera_.handle); }

}  // namespace tz3gst
