#pragma once
// The second process of the device-mutex tests: it opens the same emulated device as
// the test, waits until the test has opened its own, sends a (slow) command, and says so
// once the command holds the device's mutex; it holds it until the camera answers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/usblib/exports/library_host.h"

namespace tz3test {

// How the holder's run ended; a holder killed by the test ends with kHolderKilled.
enum HolderExit : int {
    kHolderDone = 0,
    kHolderCannotOpen = 1,
    kHolderCommandFailed = 2,
    kHolderNotTold = 3,
    kHolderKilled = 137,  // a POSIX shell's code for SIGKILL; TerminateProcess is given it too
};

// `sim` carries the test's bus key already (the holder must meet the test's names).
template <typename WaitForOther, typename SaySending>
int HoldDeviceMutex(const char* sim, uint32_t device, uint32_t commandTimeoutMs, WaitForOther waitForOther,
                    SaySending saySending) {
    LibraryHost host(SharedObjectNames{}, sim);
    void* handle = nullptr;
    const uint32_t times[1] = {commandTimeoutMs};
    if (host.api.Open_Cam == nullptr || host.api.Open_Cam(device, &handle) != 0 ||
        host.api.Set_Timeouts(handle, times, 4) != 0) {
        return kHolderCannotOpen;
    }
    // The other's open sends commands too: it must be over before the slow one starts.
    if (!waitForOther()) return kHolderNotTold;
    // The request's write is logged while the command holds the mutex (it is taken before
    // the write and kept until the answer), so the log tells when the other process may
    // try: saying so before the command starts would let the other's command win the race.
    const std::size_t mark = host.Log().size();
    std::atomic<bool> commandOver{false};
    std::thread watcher([&] {
        while (!commandOver.load() && host.Log().find("rw_usb: transfer done", mark) == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        saySending();
    });
    const uint32_t result = host.GetCameraType(handle);
    commandOver = true;
    watcher.join();
    host.api.Close_Cam(&handle);
    return result == 0 ? kHolderDone : kHolderCommandFailed;
}

}  // namespace tz3test
