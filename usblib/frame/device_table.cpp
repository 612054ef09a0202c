#include "usblib/frame/device_table.h"

#include <algorithm>
#include <new>

#include "platform/host_event.h"
#include "platform/named_mutex.h"
#include "usblib/frame/close_cam.h"
#include "usblib/frame/library_load.h"

namespace tz3usb {
namespace {

// Created at load and destroyed at unload (after every image thread has ended), never
// by a static destructor, which could run before the unload at process exit.
std::array<DeviceEntry, kMaxDevices>* g_table = nullptr;

// Built in place and never destroyed: a thread may still leave a record while the
// process's exit handlers run.
struct TableSync {
    std::mutex lock;
    std::condition_variable callsLeft;
};
TableSync& TheTableSync() {
    alignas(TableSync) static unsigned char storage[sizeof(TableSync)];
    static TableSync* const sync = new (storage) TableSync;
    return *sync;
}

// Per thread and record: how many of the record's holds this thread has.
thread_local std::array<uint16_t, kMaxDevices> t_holds{};

}  // namespace

std::size_t RecordIndex(const DeviceEntry& entry) { return static_cast<std::size_t>(&entry - DeviceTable().data()); }

std::mutex& TableLock() { return TheTableSync().lock; }
std::condition_variable& CallsLeft() { return TheTableSync().callsLeft; }

void DeviceUse::Hold(DeviceEntry& entry, bool countHere) {
    entry.calls += 1;
    if (countHere) t_holds[RecordIndex(entry)] += 1;
    countedHere_ = countHere;
    entry_ = &entry;
}

DeviceUse::DeviceUse(void* handle) {
    if (handle == nullptr) return;
    // A child of fork finds none of its parent's records.
    LeaveParentDevicesAfterFork();
    std::lock_guard<std::mutex> guard(TableLock());
    for (DeviceEntry& entry : DeviceTable()) {
        const bool usable = entry.state == RecordState::Open || entry.state == RecordState::Opening;
        if (usable && entry.handle.load() == handle) {
            Hold(entry, true);
            return;
        }
    }
}

DeviceUse DeviceUse::ForImageThread(DeviceEntry& entry) {
    DeviceUse use;
    std::lock_guard<std::mutex> guard(TableLock());
    use.Hold(entry, false);
    return use;
}

void DeviceUse::CountOnThisThread() {
    std::lock_guard<std::mutex> guard(TableLock());
    if (entry_ == nullptr || countedHere_) return;
    t_holds[RecordIndex(*entry_)] += 1;
    countedHere_ = true;
}

DeviceUse::~DeviceUse() {
    if (entry_ == nullptr) return;
    bool finishClose = false;
    {
        std::lock_guard<std::mutex> guard(TableLock());
        entry_->calls -= 1;
        if (countedHere_) t_holds[RecordIndex(*entry_)] -= 1;
        if (entry_->calls == 0 && entry_->closeByLastCall) {
            entry_->closeByLastCall = false;
            finishClose = true;
        }
    }
    CallsLeft().notify_all();
    if (finishClose) FinishClose(*entry_);
}

uint32_t HoldsOnThisThread(const DeviceEntry& entry) { return t_holds[RecordIndex(entry)]; }

DeviceEntry::DeviceEntry() = default;
DeviceEntry::~DeviceEntry() = default;

void CreateDeviceTable() {
    if (g_table == nullptr) g_table = new std::array<DeviceEntry, kMaxDevices>();
}

void AbandonDeviceTable() { g_table = nullptr; }

void DestroyDeviceTable() {
    if (g_table == nullptr) return;
    for (DeviceEntry& entry : *g_table) entry.Buffer_queue.Drain([](const ImageRequest&) {});
    delete g_table;
    g_table = nullptr;
}

std::array<DeviceEntry, kMaxDevices>& DeviceTable() {
    CreateDeviceTable();
    return *g_table;
}

DeviceEntry* FindEntryByHandle(void* handle) {
    for (DeviceEntry& entry : DeviceTable()) {
        if (entry.handle.load() == handle) return &entry;
    }
    return nullptr;
}

DeviceEntry* FindEntryByNumber(uint32_t deviceNumber) {
    for (DeviceEntry& entry : DeviceTable()) {
        if (entry.device_number == deviceNumber) return &entry;
    }
    return nullptr;
}

uint32_t DeviceMutexWait(const DeviceEntry& entry) {
    return static_cast<uint32_t>(std::min<uint64_t>(3ull * entry.command_timeout, 0xFFFFFFFEull));
}

}  // namespace tz3usb
