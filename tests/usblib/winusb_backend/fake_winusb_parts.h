#pragma once
// What the files of the WinUSB stand-in share: the records behind its handles, the
// stand-in in force, and the small helpers of its calls. Each faked part of the system
// has a file of its own: SetupAPI (fake_setupapi.cpp), files (fake_files.cpp), the
// completion port (fake_completion_port.cpp), WinUSB (fake_winusb.cpp); the devices and
// the requests in flight are fake_winusb_system.cpp.
#include <algorithm>
#include <cwctype>
#include <string>

#include "tests/usblib/winusb_backend/fake_winusb_system.h"

namespace winusb_test {

// The stand-in in force: the faked calls are plain functions and find it here.
FakeWinusbSystem& Current();

inline std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

inline BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

struct FakeWinusbSystem::Device {
    DevicePlug plug;
    std::vector<uint8_t> descriptors;
    std::map<uint8_t, std::string> strings;
    usb_camera::UsbFunction* function = nullptr;
    bool present = true;
    int generation = 0;  // a new device node after each replug
    DWORD goneError = ERROR_BAD_COMMAND;
    DWORD nextOpenError = ERROR_SUCCESS;
    std::map<uint8_t, bool> stallNext;
    std::map<uint8_t, int> resets;
    std::map<uint8_t, int> aborts;
    std::chrono::steady_clock::time_point pluggedAt = std::chrono::steady_clock::now();
    bool leaving = false;  // leaves at the server's next round
    unsigned offMs = 0;
    std::optional<std::chrono::steady_clock::time_point> comesBackAt;
    std::function<void()> comeBack;
};

struct FakeWinusbSystem::File {
    Device* device = nullptr;
    int generation = 0;
    bool initialized = false;
    Port* port = nullptr;
    ULONG_PTR key = 0;
};

struct FakeWinusbSystem::Port {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Completion> queue;
};

struct FakeWinusbSystem::DeviceList {
    std::vector<std::wstring> paths;
};

struct FakeWinusbSystem::IsochBuffer {
    File* file = nullptr;
    uint8_t pipe = 0;
    uint8_t* data = nullptr;
    ULONG length = 0;
};

struct FakeWinusbSystem::Request {
    File* file = nullptr;
    uint8_t pipe = 0;
    uint8_t* buffer = nullptr;
    ULONG length = 0;
    OVERLAPPED* overlapped = nullptr;
    ULONG isoPackets = 0;  // 0: bulk
    PUSBD_ISO_PACKET_DESCRIPTOR isoResults = nullptr;
};

}  // namespace winusb_test
