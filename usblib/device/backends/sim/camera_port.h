#pragma once
// One emulated camera as the bus sees it: the camera model, whether it is on the bus,
// its alternate setting, the telegrams waiting on its control-in pipe and the transfers
// the host has pending on its IN pipes. Every handle opened on the camera goes through
// its port; one lock guards all of it.
//
// Transfers complete as soon as the camera has what they need: an OUT telegram is taken
// at once, an IN transfer is completed by whichever thread brings its data (the caller
// of a later OUT, the scheduler for delayed answers), so the data path has no polling.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

#include "camsim/camera.h"
#include "usblib/device/backends/sim/message_queue.h"
#include "usblib/device/usb_bus.h"

namespace camsim {
class TraceLog;
}

namespace usbdev::sim {

class Scheduler;

class CameraPort {
public:
    CameraPort(int index, const camsim::Settings& settings, camsim::TraceLog* trace, Scheduler& scheduler,
               std::chrono::steady_clock::time_point busStart);
    CameraPort(const CameraPort&) = delete;
    CameraPort& operator=(const CameraPort&) = delete;

    // On the bus now? A camera that left the bus comes back once its time off has passed
    // on the platform clock.
    // `generation`, if given, receives the current stay's generation.
    bool RefreshPresence(uint64_t* generation = nullptr);
    // A generation names one stay on the bus: a handle opened during it dies when the
    // camera leaves.
    bool IsCurrent(uint64_t generation);

    int AltSetting();
    bool SelectAltSetting(uint64_t generation, int setting);

    // One open device of a stay holds the interface, as USB gives a claimed interface to
    // one handle: a second open is refused until that device closes or the camera leaves
    // the bus (which ends the stay and with it the claim). True when this open of stay
    // `generation` may hold it.
    bool Claim(uint64_t generation);
    void ReleaseClaim(uint64_t generation);

    // The device operations of a handle opened in `generation`; `owner` tags its transfers.
    bool Submit(const void* owner, uint64_t generation, uint8_t endpoint, std::span<uint8_t> buffer,
                Overlapped& overlapped, uint32_t isoPackets);
    void Abort(uint64_t generation, uint8_t endpoint);
    // Completes this one transfer as Cancelled if it is still pending.
    void CancelTransfer(Overlapped& overlapped);
    // With fast timing, a pending bulk IN transfer that nothing can complete any more
    // (nothing queued for it, no image on its way, no late answer or restart scheduled)
    // is completed as Cancelled now, as its time-out would end it; true when it was. Only
    // a new telegram could still bring it data, and a blocking read's own thread sends none.
    bool EndIfNothingCanCome(Overlapped& overlapped);
    void CancelOwnedBy(const void* owner);
    uint32_t FrameNumber(uint64_t generation);

    // Takes the camera off the bus at once (REBOOT, unplug, or a test pulling the cable).
    void LeaveBus();

    // Runs `f(camera)` under the port's lock (tests, saving at the end).
    template <typename F>
    auto WithCamera(F f) {
        std::lock_guard<std::mutex> guard(lock_);
        return f(camera_);
    }

private:
    struct PendingIn {
        const void* owner;
        std::span<uint8_t> buffer;
        Overlapped* overlapped;
        uint32_t filled = 0;
        uint32_t isoPackets = 0;  // 0 for bulk
        uint32_t nextPacket = 0;
        uint64_t id = 0;
    };

    bool EndpointExistsLocked(uint8_t endpoint) const;
    void TakeTelegramLocked(std::span<const uint8_t> telegram);
    void DeliverLocked(const camsim::Reply& reply, uint32_t doneMessages);
    void PushAnswerLocked(std::span<const uint8_t> answer, bool restartWhenTaken, uint32_t doneMessages);
    void ServeControlInLocked();
    void ServeImageLocked();
    bool FillIsoLocked(PendingIn& transfer);
    void ExpireIsoLocked(uint64_t id);
    void LeaveBusLocked();
    void CancelPendingLocked(std::deque<PendingIn>& pending, TransferStatus status);
    static void Complete(PendingIn& transfer, TransferStatus status);

    std::mutex lock_;
    camsim::Camera camera_;
    Scheduler& scheduler_;
    const uint32_t rebootMs_;
    const bool fastTiming_;
    const std::chrono::steady_clock::time_point busStart_;
    bool present_ = true;
    uint64_t generation_ = 1;
    uint64_t claimedIn_ = 0;  // the stay whose open device holds the interface; 0: none
    uint32_t leftAtTick_ = 0;
    int altSetting_ = 0;
    uint64_t nextTransferId_ = 1;
    uint32_t lateAnswersDue_ = 0;  // answers scheduled for later (realistic timing, slow faults)
    uint64_t restartDueIn_ = 0;    // the stay in which a restart after a REBOOT is scheduled
    MessageQueue controlIn_;
    std::deque<PendingIn> pendingControlIn_;
    std::deque<PendingIn> pendingImageIn_;
};

}  // namespace usbdev::sim
