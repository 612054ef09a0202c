#pragma once
// The library's per-device record and the 32-record table of one process. Every export
// that takes a handle finds its record here. Who writes what: open/close write the
// set-up fields on the caller's thread; the image thread writes done_count, loop_count,
// LTransSize, image_number, error_count. What host threads may change while a command
// or an image runs (the time-outs, the transfer parameters) and what both sides touch
// (DWPendingBuffers, image_done_flag, available, thread_running, device_left) is atomic.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/event.h"
#include "platform/library_thread.h"
#include "platform/thread_exit.h"
#include "usblib/device/usb_device_object.h"
#include "usblib/image/buffer_queue.h"

namespace platform {
class NamedMutex;
class HostEvent;
}  // namespace platform

namespace tz3usb {

inline constexpr int kMaxDevices = 32;
inline constexpr uint32_t kMaxPendingBuffers = 32;
inline constexpr std::size_t kMaxTransferBlocks = 2000;

// Where a record stands. Only an open may take a free record and only a close may free
// it; while one of them works on it, the other is refused.
enum class RecordState : uint8_t { Free, Opening, Open, Closing };

struct DeviceEntry {
    // The original record's fields keep the system's names and order; the library's own follow in camelCase.
    std::unique_ptr<usbdev::UsbDeviceObject> UsbDevice;  // null while the record is free
    usbdev::CCyUSBEndPoint* BulkControlIn = nullptr;
    usbdev::CCyUSBEndPoint* BulkControlOut = nullptr;
    usbdev::CCyUSBEndPoint* BulkImageIn = nullptr;
    usbdev::CCyUSBEndPoint* IsoImageIn = nullptr;
    std::atomic<void*> handle{nullptr};
    std::unique_ptr<platform::Event> hNewBufferEvent;  // manual reset
    uint32_t device_number = 0;
    std::atomic<uint32_t> command_timeout{200};
    std::atomic<uint32_t> image_timeout{3000};
    std::atomic<uint32_t> transfer_timeout{1000};
    std::atomic<uint8_t> image_done_flag{0};
    uint32_t request_count = 0;
    std::atomic<uint32_t> done_count{0};
    uint32_t open_count = 0;
    // Counted by the image thread, read and set by Driver_Status_Info on a host thread.
    std::atomic<uint32_t> image_number{0};
    std::atomic<uint32_t> error_count{0};
    std::atomic<uint32_t> available{0};
    std::atomic<uint32_t> thread_running{0};
    platform::LibraryThread hImageThread;
    std::unique_ptr<platform::HostEvent> hdlSetImgBuf;  // auto reset; Get_Image_Queued's completion
    std::unique_ptr<platform::Event> hWaitForCancel;    // manual reset
    std::unique_ptr<platform::Event> CancelEvent;       // manual reset
    std::unique_ptr<platform::NamedMutex> hMutex;
    std::atomic<uint32_t> packets_per_request{64};
    std::atomic<uint32_t> clock_frequency{40000000};
    std::atomic<uint32_t> cl_param_t{0};
    std::atomic<uint32_t> alt_setting{0};
    std::atomic<uint32_t> interface_param{0};
    std::atomic<uint32_t> DWPendingBuffers{0};
    uint32_t interface_params_ok = 0;
    uint32_t loop_count = 0;
    BufferQueue Buffer_queue;
    std::array<uint32_t, kMaxTransferBlocks> LTransSize{};

    // The camera behind this record left the bus: every later call on the record answers
    // "device not available", also once a camera is back (a new open gets that one).
    std::atomic<bool> device_left{false};
    // A command ended without taking its answer (time-out, spoiled or foreign answer) at
    // this tick: for a while the camera may still send it, so commands first drain what
    // waits on the control-in endpoint.
    std::atomic<bool> late_answer_possible{false};
    std::atomic<uint32_t> late_answer_tick{0};

    // Set by the image thread as its last act, so that a close can wait for it with a time
    // limit; the thread holds it too, so it outlives a record given up by an unload.
    std::shared_ptr<platform::Event> imageThreadEnded;
    // Follows the image thread from its start: an unload, which cannot join it,
    // waits until it has left the library's code before the library is unmapped.
    platform::ThreadExitWatch imageThreadExit;
    // A close had to let the image thread go still running: it uses the record, and the
    // table, to the process's end.
    std::atomic<bool> imageThreadLetGo{false};
    // Guarded by TableLock(). `calls` counts the holds of DeviceUse (the exports inside
    // the record and the image thread for its whole life); a close frees what they use
    // only once they are all out, and when it cannot wait for them, the last one out
    // finishes it (`closeByLastCall`).
    RecordState state = RecordState::Free;
    uint32_t calls = 0;
    bool closeByLastCall = false;
    // Get_Image_Queued's event and status word serve one call at a time.
    std::mutex queuedCallLock;
    // Held by the image thread for each transfer and by a change of the alternate setting,
    // which replaces the image endpoints: a transfer never meets them half changed.
    // Recursive: the error callback, on the image thread inside a transfer, may change the
    // setting (the transfer's old endpoint objects stay valid to the close).
    std::recursive_mutex imageEndpointLock;

    DeviceEntry();
    ~DeviceEntry();
    DeviceEntry(const DeviceEntry&) = delete;
    DeviceEntry& operator=(const DeviceEntry&) = delete;
};

// The process's table, one record per device number.
std::array<DeviceEntry, kMaxDevices>& DeviceTable();
// The record's index in the table: its device number while it is open.
std::size_t RecordIndex(const DeviceEntry& entry);

// Made at load and freed at unload, never by a static destructor.
void CreateDeviceTable();
void DestroyDeviceTable();
// Forgets the table without freeing it: a thread that an unload could not stop uses it.
void AbandonDeviceTable();

// Serialises open, close and the lookup of a record process-wide (not the transfers).
// Nothing is logged while it is held: the error callback may call back into the library.
std::mutex& TableLock();
// Notified whenever a record's `calls` goes down.
std::condition_variable& CallsLeft();

// An export's hold on an open record: while any hold lives, a close leaves the record's
// objects alone. Empty when no open record has the handle (a handle inherited across
// fork never has one).
class DeviceUse {
public:
    explicit DeviceUse(void* handle);
    // A hold for the image thread of `entry`, taken before its handle is known by the
    // thread that starts it; the image thread counts it as its own with CountOnThisThread.
    static DeviceUse ForImageThread(DeviceEntry& entry);
    void CountOnThisThread();
    DeviceUse(DeviceUse&& other) noexcept : entry_(other.entry_), countedHere_(other.countedHere_) {
        other.entry_ = nullptr;
    }
    DeviceUse& operator=(DeviceUse&&) = delete;
    ~DeviceUse();

    explicit operator bool() const { return entry_ != nullptr; }
    DeviceEntry* get() const { return entry_; }
    DeviceEntry* operator->() const { return entry_; }
    DeviceEntry& operator*() const { return *entry_; }

private:
    DeviceUse() = default;
    void Hold(DeviceEntry& entry, bool countHere);  // under TableLock()
    DeviceEntry* entry_ = nullptr;
    bool countedHere_ = false;  // counted among the holds of the thread that ends it
};

// The holds of `entry` that the calling thread has (calls nested in one another, or the
// image thread's own); a close on this thread cannot wait for them.
uint32_t HoldsOnThisThread(const DeviceEntry& entry);

// First record (from index 0) whose handle / device number matches; nullptr if none.
// The record may be closed under the caller: exports hold it with DeviceUse instead.
DeviceEntry* FindEntryByHandle(void* handle);
DeviceEntry* FindEntryByNumber(uint32_t deviceNumber);

// How long a command or an image's end waits for the device mutex: three command
// time-outs, kept within the 32-bit range of a wait.
uint32_t DeviceMutexWait(const DeviceEntry& entry);

}  // namespace tz3usb
