// The mutex holder as a program of its own, for Windows, where a test cannot fork:
//   usblib_mutex_holder <TZ3_USB_SIM settings> <device> <command time-out ms> <event prefix>
// The test signals the event "<prefix>opened" once it has opened its camera; the holder
// signals "<prefix>sending" once its command holds the device's mutex.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/usblib/command/mutex_holder.h"

int main(int argc, char** argv) {
    if (argc != 5) return 64;
    const std::string prefix = argv[4];
    HANDLE opened = OpenEventA(SYNCHRONIZE, FALSE, (prefix + "opened").c_str());
    HANDLE sending = OpenEventA(EVENT_MODIFY_STATE, FALSE, (prefix + "sending").c_str());
    if (opened == nullptr || sending == nullptr) return 65;
    return tz3test::HoldDeviceMutex(
        argv[1], static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
        static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
        [&] { return WaitForSingleObject(opened, 30000) == WAIT_OBJECT_0; }, [&] { SetEvent(sending); });
}
