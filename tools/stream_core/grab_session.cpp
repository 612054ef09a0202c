#include "tools/stream_core/grab_session.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace tz3host {
namespace {

// One queued request: its buffer, its event and the status word the library fills.
struct Slot {
    std::vector<uint8_t> buffer;
    void* event = nullptr;
    uint32_t status = 0;
    uint32_t image = 0;  // index of the image it holds
};

class Stopwatch {
public:
    double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void Count(GrabResult& result, uint32_t status, uint32_t imageBytes) {
    if (status == 0) {
        ++result.imagesOk;
        result.bytes += imageBytes;
        return;
    }
    if (result.failures++ == 0) result.firstError = status;
}

bool StopRequested(const GrabPlan& plan) { return plan.stopRequested && plan.stopRequested(); }

GrabResult GrabThroughQueue(const UsbLibrary& library, void* handle, const GrabPlan& plan, const ImageSink& sink) {
    GrabResult result;
    const uint32_t depth = std::clamp<uint32_t>(plan.requestsQueued, 1, std::max<uint32_t>(plan.images, 1));
    // Owned through a pointer: if a cancel does not come back, the library may still
    // write into these buffers, and then they are left to the process.
    auto owned = std::make_unique<std::vector<Slot>>(depth);
    std::vector<Slot>& slots = *owned;
    for (Slot& slot : slots) {
        slot.buffer.resize(plan.imageBytes);
        slot.event = Tz3_Create_Event();
    }
    const Stopwatch stopwatch;
    uint32_t queued = 0;
    auto queue = [&](Slot& slot) {
        slot.image = queued++;
        // The first 0 asks the camera for a new image each time.
        const uint32_t refused =
            library.Set_Image_Buffer(handle, slot.event, 0, 0, 0, 0, slot.buffer.data(), plan.imageBytes, &slot.status);
        if (refused != 0) slot.status = refused;
        return refused == 0;
    };
    std::vector<bool> waiting(depth, false);
    for (uint32_t s = 0; s < depth && queued < plan.images; ++s) waiting[s] = queue(slots[s]);
    // Requests finish in the order they were queued, so the slots are served in turn.
    for (uint32_t done = 0; done < plan.images; ++done) {
        Slot& slot = slots[done % depth];
        const bool waited = waiting[done % depth];
        if (waited && !Tz3_Wait_Event(slot.event, plan.waitMs)) {
            if (library.Cancel_Images(handle) != 0) {
                owned.release();
                result.failures += plan.images - done;
                result.firstError = result.firstError != 0 ? result.firstError : 0xA0310005u;
                return result;
            }
            // Every request is finished once the cancel returns; count what is left as failed.
            Count(result, slot.status != 0 ? slot.status : 0xA0310005u, plan.imageBytes);
            result.failures += plan.images - done - 1;
            break;
        }
        Count(result, slot.status, plan.imageBytes);
        if (slot.status == 0 && sink) sink(slot.image, slot.buffer);
        if (done + 1 < plan.images && StopRequested(plan)) {
            result.stopped = true;
            // The requests still waiting end as cancelled: images nobody asked for any more.
            if (library.Cancel_Images(handle) != 0) {
                owned.release();
                result.seconds = stopwatch.Seconds();
                return result;
            }
            break;
        }
        waiting[done % depth] = queued < plan.images && queue(slot);
    }
    result.seconds = stopwatch.Seconds();
    for (Slot& slot : slots) {
        if (slot.event != nullptr) Tz3_Close_Event(slot.event);
    }
    return result;
}

GrabResult GrabWithGetImageQueued(const UsbLibrary& library, void* handle, const GrabPlan& plan,
                                  const ImageSink& sink) {
    GrabResult result;
    std::vector<uint8_t> buffer(plan.imageBytes);
    const Stopwatch stopwatch;
    for (uint32_t image = 0; image < plan.images; ++image) {
        const uint32_t status = library.Get_Image_Queued(handle, 0, 0, 0, 0, 0, buffer.data(), plan.imageBytes);
        Count(result, status, plan.imageBytes);
        if (status == 0 && sink) sink(image, buffer);
        if (image + 1 < plan.images && StopRequested(plan)) {
            result.stopped = true;
            break;
        }
    }
    result.seconds = stopwatch.Seconds();
    return result;
}

}  // namespace

GrabResult Grab(const UsbLibrary& library, void* handle, const GrabPlan& plan, const ImageSink& sink) {
    if (StopRequested(plan)) {
        GrabResult stoppedBeforeTheFirst;
        stoppedBeforeTheFirst.stopped = true;
        return stoppedBeforeTheFirst;
    }
    return plan.method == GrabMethod::Queue ? GrabThroughQueue(library, handle, plan, sink)
                                            : GrabWithGetImageQueued(library, handle, plan, sink);
}

}  // namespace tz3host
