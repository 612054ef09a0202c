#pragma once
// The device access layer: the one interface through which the interface library
// reaches a bus. Two kinds of backend fill it in: the emulated bus (backends/sim,
// hosting the camera model) and real USB (backends/libusb on Linux, backends/winusb on
// Windows). The code above this header never knows which one runs.
//
// Contract of every entry (what may block, what it returns) is written beside it;
// backend errors are translated here, once, into the few outcomes the library uses.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/event.h"
#include "usblib/device/emulated_camera_mark.h"

namespace usbdev {

enum class EndpointType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct EndpointDescriptor {
    uint8_t address = 0;                 // bit 7 set: IN
    EndpointType type = EndpointType::Control;
    uint16_t maxPacketSize = 0;
    bool IsIn() const { return (address & 0x80) != 0; }
};

enum class TransferStatus : int {
    Pending,     // submitted, not finished
    Completed,   // finished; `bytes` says how many moved (a short packet ends an IN transfer)
    Cancelled,   // aborted by AbortPipe
    Failed,      // stall or protocol error
    NoDevice,    // the device left the bus
};

// Per-packet outcome of an isochronous transfer.
struct IsoPacketResult {
    uint32_t length = 0;   // bytes requested for this packet
    uint32_t actual = 0;   // bytes received
    int status = 0;        // 0 ok
};

// The overlapped record of one asynchronous transfer. The caller owns it and the
// buffer until the transfer is no longer Pending. The backend writes `bytes`,
// `isoPackets` and finally `status`, then sets `event` (if any).
struct Overlapped {
    platform::Event* event = nullptr;
    std::atomic<TransferStatus> status{TransferStatus::Completed};
    std::atomic<uint32_t> bytes{0};
    std::vector<IsoPacketResult> isoPackets;  // isochronous transfers only

    bool IsPending() const { return status.load(std::memory_order_acquire) == TransferStatus::Pending; }
};

// One opened device. Every method may be called from several threads at once; none
// of them throws. Methods that take an endpoint address act on the current alternate
// setting's endpoint of that address and fail for an unknown one.
class BackendDevice {
public:
    virtual ~BackendDevice() = default;

    virtual bool IsHighSpeed() const = 0;
    // Endpoints of the current alternate setting; entry 0 is the default control endpoint.
    virtual std::vector<EndpointDescriptor> Endpoints() const = 0;
    // Highest alternate setting number of the interface, and the current one.
    virtual int HighestAltSetting() const = 0;
    virtual int CurrentAltSetting() const = 0;
    // Selects an alternate setting; endpoints change, the device stays open.
    virtual bool SelectAltSetting(int setting) = 0;

    // Blocking transfer: moves up to `length` bytes, gives up after `timeoutMs`
    // (0 = no limit) and reports the bytes moved in `length`. False on time-out or
    // error (then `length` says what moved before). Built once, below, over Submit and
    // CancelTransfer, as libusb builds its synchronous calls over its asynchronous ones.
    virtual bool Transfer(uint8_t endpoint, uint8_t* buffer, uint32_t& length, uint32_t timeoutMs);

    // Asynchronous transfer: returns at once; completion is reported through
    // `overlapped` (status, bytes, event). For an isochronous endpoint `isoPackets`
    // gives the packet count (the buffer is split into packets of the endpoint's
    // maximum packet size); 0 for bulk. False when it could not be submitted (then
    // `overlapped.status` is not Pending and the event is not set).
    virtual bool Submit(uint8_t endpoint, std::span<uint8_t> buffer, Overlapped& overlapped,
                        uint32_t isoPackets = 0) = 0;
    // Cancels every pending transfer of the endpoint; returns after each has been
    // completed as Cancelled (its event set). Data queued in the device for it is dropped.
    virtual void AbortPipe(uint8_t endpoint) = 0;
    // Cancels this one transfer, if it is still pending; returns once it is no longer
    // pending and its event is set, whether it was cancelled now or completed meanwhile.
    // A backend whose cancellation completes later (libusb's callback) waits for it here.
    virtual void CancelTransfer(Overlapped& overlapped) = 0;
    // Ends a blocking read at once, as cancelled, when nothing can ever complete it (an
    // emulated camera with nothing queued or scheduled), instead of letting it wait out
    // its time-out; true when it did. A real device cannot know that: false.
    virtual bool EndIfNothingCanCome(Overlapped& /*overlapped*/) { return false; }
    // Clears the endpoint's halt and its data toggle.
    virtual void ResetPipe(uint8_t endpoint) = 0;
    // The bus's current frame number while the device is present; 0 once it is gone;
    // nullopt when the backend cannot tell.
    virtual std::optional<uint32_t> CurrentFrameNumber() = 0;
    // Tells the driver the transfer size of an endpoint (rounded up to whole packets).
    virtual void SetTransferSize(uint8_t endpoint, uint32_t bytes) = 0;
    // Still present on the bus?
    virtual bool IsPresent() const = 0;
    // The device's USB serial number string; empty when it has none or the backend
    // cannot tell.
    virtual std::string SerialNumber() const { return {}; }
    // Whether this is a real camera or the emulated one, inside this process or served on
    // a real USB stack (its product string says so). Asked of the device on first use.
    virtual CameraKind Kind() const { return CameraKind::Real; }
};

// A bus with cameras on it, numbered 0, 1, ... in a stable order.
class UsbBus {
public:
    virtual ~UsbBus() = default;
    // Cameras present now.
    virtual int PresentDeviceCount() = 0;
    // Camera n is present and can be opened (the interface exists and is readable).
    virtual bool IsPresent(int deviceNumber) = 0;
    // Opens camera n and claims its interface; nullptr when it is absent, busy (its
    // interface claimed by another open device, of this process or another) or not
    // permitted (then `whyNot`, if given, says why, for the library's log).
    virtual std::unique_ptr<BackendDevice> Open(int deviceNumber, std::string* whyNot = nullptr) = 0;
    // Whether `device`, opened on this bus and still on it, is the camera that device
    // number n names now. Device numbers are positions: when a camera leaves, those
    // behind it move down one, so a number may name a camera already open under another.
    virtual bool IsDeviceNumberOf(const BackendDevice& /*device*/, int /*deviceNumber*/) { return false; }
    // What this bus is ("emulated", "libusb"), for logs.
    virtual std::string Name() const = 0;
    // Where camera n sits, for a person checking the set-up: the port chain on real USB
    // ("1-4.2"), empty when it is absent there; a bus without places gives its name.
    virtual std::string Location(int /*deviceNumber*/) { return Name(); }
    // What a person can do when the bus finds no camera (which devices it looks for and
    // how to look for others); empty when there is nothing to tell.
    virtual std::string NoDeviceHint() const { return {}; }
    // Empty for the named objects of every program on the machine (a real bus). An
    // emulated bus may carry a key that gives its devices' named objects (device mutexes,
    // the usage block) names of their own, so that processes on different emulated buses
    // never meet in them.
    virtual std::string NamedObjectKey() const { return {}; }
    // The library is being unloaded, perhaps while the dynamic loader holds its lock (as
    // Windows does for DllMain's detach): from now on the bus joins none of its threads.
    // They are told to stop and waited for only with a time limit, and what a thread
    // left running may still touch is kept alive. Called before the open devices close.
    virtual void PrepareForUnload() {}
};

// Inline, so that a backend built on its own (the libusb backend's tests) has it too.
inline bool BackendDevice::Transfer(uint8_t endpoint, uint8_t* buffer, uint32_t& length, uint32_t timeoutMs) {
    platform::Event done(platform::Event::Reset::Manual);
    Overlapped overlapped;
    overlapped.event = &done;
    if (!Submit(endpoint, std::span<uint8_t>(buffer, length), overlapped)) {
        length = 0;
        return false;
    }
    const bool endedAtOnce = timeoutMs != 0 && EndIfNothingCanCome(overlapped);
    if (!endedAtOnce &&
        done.Wait(timeoutMs == 0 ? platform::kWaitInfinite : timeoutMs) == platform::WaitResult::Timeout) {
        CancelTransfer(overlapped);
    }
    // The record and the event live on this stack: the transfer must be over before they
    // go. Once CancelTransfer has returned the event is set, whichever way it ended.
    done.Wait();
    length = overlapped.bytes.load();
    return overlapped.status.load(std::memory_order_acquire) == TransferStatus::Completed;
}

// The bus for this process, chosen once from the environment: TZ3_USB_SIM set means the
// emulated bus with those settings; unset means real USB. When the settings are bad,
// `error` receives the reason and the returned bus has no cameras.
std::unique_ptr<UsbBus> MakeBusFromEnvironment(std::string* error = nullptr);

}  // namespace usbdev
