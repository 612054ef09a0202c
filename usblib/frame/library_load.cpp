#include "usblib/frame/library_load.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/library_thread.h"
#include "platform/process.h"
#include "protocol/error_words.h"
#include "usblib/frame/close_cam.h"
#include "usblib/frame/device_table.h"
#include "usblib/frame/no_throw.h"
#include "usblib/frame/shared_usage.h"
#include "usblib/log/library_log.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

// A plain pointer owned by load/unload, so that no static destructor runs behind the unload.
usbdev::UsbBus* g_bus = nullptr;
// As g_bus: never destroyed, so that no static destructor runs behind the unload.
std::string* g_sharedUsageProblem = nullptr;
// The process that the table and the bus belong to (under TableLock()); a child of fork
// has its parent's copy of them, with none of the threads that serve them.
uint32_t g_tableProcess = 0;

// Held by the forking thread across a fork (table first, as everywhere).
void LockForFork() {
    TableLock().lock();
    LockLogForFork();
}
void UnlockAfterFork() {
    UnlockLogAfterFork();
    TableLock().unlock();
}

// A record whose image thread a close had to let go is still used by it, and so is the
// table it lies in.
bool AThreadStillUsesTheTable() {
    const auto& table = DeviceTable();
    return std::any_of(table.begin(), table.end(),
                       [](const DeviceEntry& entry) { return entry.imageThreadLetGo.load(); });
}

}  // namespace

usbdev::UsbBus* Bus() { return g_bus; }

std::string SharedUsageProblem() { return g_sharedUsageProblem != nullptr ? *g_sharedUsageProblem : std::string(); }

void LeaveParentDevicesAfterFork() {
    const uint32_t self = platform::CurrentProcessId();
    std::lock_guard<std::mutex> guard(TableLock());
    if (g_tableProcess == self || g_bus == nullptr) return;
    g_tableProcess = self;
    // The parent's records and bus are served by threads this child does not have, and
    // their devices are the parent's: they are left as they are, never freed (a free
    // would wait for those threads), and the child starts with a table and a bus of
    // its own, on which it may open cameras anew.
    AbandonDeviceTable();
    CreateDeviceTable();
    g_bus = usbdev::MakeBusFromEnvironment().release();
}

bool LibraryLoad(std::unique_ptr<usbdev::UsbBus> bus, const std::string& busError) {
    platform::EndLibraryUnload();
    CreateDeviceTable();
    static std::once_flag forkHandlers;
    std::call_once(forkHandlers, [] { platform::AroundFork(LockForFork, UnlockAfterFork); });
    {
        std::lock_guard<std::mutex> guard(TableLock());
        g_tableProcess = platform::CurrentProcessId();
    }
    std::string why;
    if (!MapSharedUsage(&why, bus != nullptr ? bus->NamedObjectKey() : std::string())) {
        // Without its shared block the library cannot run; it stays loaded and finds no camera.
        std::fprintf(stderr, "Tz3_Usb: shared block %s unusable: %s\n", kSharedUsageName, why.c_str());
        g_sharedUsageProblem = new std::string(why);
        return false;
    }
    if (!LibraryLogOpen()) OpenLibraryLog();
    if (!busError.empty()) LogMessage(kLogError, HandleColumn(1), "%s; no camera found", busError.c_str());
    g_bus = bus.release();
    return true;
}

void LibraryUnloadAtProcessEnd() {
    auto& table = DeviceTable();
    for (std::size_t index = 0; index < table.size(); ++index) {
        DeviceEntry& entry = table[index];
        if (entry.UsbDevice == nullptr) continue;
        if (entry.open_count > 0) CountLastClose();
        CountDeviceReleased(static_cast<uint32_t>(index));
    }
    CountProcessOut();
}

// The unload runs from the loader: at the process's exit, after the exit handlers have
// destroyed the static objects (nothing here or in a library thread uses one), or from
// dlclose with the loader's lock held. Either way it joins no thread.
void LibraryUnload() {
    platform::BeginLibraryUnload();
    if (g_bus != nullptr) g_bus->PrepareForUnload();
    auto& table = DeviceTable();
    for (int index = kMaxDevices - 1; index >= 0; --index) {
        DeviceEntry& entry = table[static_cast<std::size_t>(index)];
        if (entry.UsbDevice == nullptr) continue;
        // The records above this one have been closed (or given up).
        int inUse = 0;
        for (int other = 0; other <= index; ++other) {
            inUse += table[static_cast<std::size_t>(other)].UsbDevice != nullptr ? 1 : 0;
        }
        LogMessage(kLogOpenClose, HandleColumn(0), "DLL_PROCESS_DETACH: %d open Handles found", inUse);
        // One call closes it completely, however often it was opened: no image thread may
        // outlive the library.
        void* handle = entry.UsbDevice->Handle();
        entry.open_count = 1;
        NoThrow(protocol::usb::kDeviceNotFound, [&] { return CloseCam(&handle, platform::EndingAt::Unload); });
    }
    UnmapSharedUsage();
    EndLibraryLog();
    if (AThreadStillUsesTheTable()) {
        // The table and the bus both stay to the process's end.
        AbandonDeviceTable();
    } else {
        delete g_bus;
        DestroyDeviceTable();
    }
    g_bus = nullptr;
}

}  // namespace tz3usb
