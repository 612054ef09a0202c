#include "usblib/frame/device_table.h"

#include <algorithm>

#include "platform/host_event.h"
#include "platform/named_mutex.h"

namespace tz3usb {
namespace {

// Created at load and destroyed at unload (after every image thread has ended), never
// by a static destructor, which could run before the unload at process exit.
std::array<DeviceEntry, kMaxDevices>* g_table = nullptr;

}  // namespace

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
