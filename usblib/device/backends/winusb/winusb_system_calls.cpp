#include "usblib/device/backends/winusb/winusb_system_calls.h"

#include <mutex>

namespace usbdev {

namespace {

// Binds `slot` to the export `name`; false when it is missing.
template <typename Pointer>
bool Bind(HMODULE module, const char* name, Pointer& slot) {
    slot = reinterpret_cast<Pointer>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return slot != nullptr;
}

struct Bound {
    WinusbSystemCalls calls;
    std::string error;  // empty when the table is complete
};

Bound BindSystem() {
    Bound bound;
    WinusbSystemCalls& c = bound.calls;
    c.createFile = &::CreateFileW;
    c.closeHandle = &::CloseHandle;
    c.createIoCompletionPort = &::CreateIoCompletionPort;
    c.getQueuedCompletionStatus = &::GetQueuedCompletionStatus;
    c.postQueuedCompletionStatus = &::PostQueuedCompletionStatus;
    c.cancelIoEx = &::CancelIoEx;
    c.getLastError = &::GetLastError;

    // Loaded only when real USB is asked for, and kept for the process's life: a process
    // that runs the emulated camera never maps them.
    // From the system folder only: a DLL of the same name beside the host program (or
    // in the current folder) is never taken for the system's.
    const HMODULE setupapi = LoadLibraryExW(L"setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const HMODULE winusb = LoadLibraryExW(L"winusb.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (setupapi == nullptr || winusb == nullptr) {
        bound.error = setupapi == nullptr ? "setupapi.dll cannot be loaded"
                                          : "winusb.dll cannot be loaded: WinUSB is not installed";
        return bound;
    }
    std::string missing;
    auto need = [&](HMODULE module, const char* name, auto& slot) {
        if (!Bind(module, name, slot)) missing += std::string(missing.empty() ? "" : ", ") + name;
    };
    need(setupapi, "SetupDiGetClassDevsW", c.getClassDevs);
    need(setupapi, "SetupDiEnumDeviceInterfaces", c.enumDeviceInterfaces);
    need(setupapi, "SetupDiGetDeviceInterfaceDetailW", c.getDeviceInterfaceDetail);
    need(setupapi, "SetupDiDestroyDeviceInfoList", c.destroyDeviceInfoList);
    need(winusb, "WinUsb_Initialize", c.initialize);
    need(winusb, "WinUsb_Free", c.free);
    need(winusb, "WinUsb_GetDescriptor", c.getDescriptor);
    need(winusb, "WinUsb_QueryDeviceInformation", c.queryDeviceInformation);
    need(winusb, "WinUsb_SetCurrentAlternateSetting", c.setCurrentAlternateSetting);
    need(winusb, "WinUsb_GetPipePolicy", c.getPipePolicy);
    need(winusb, "WinUsb_ReadPipe", c.readPipe);
    need(winusb, "WinUsb_WritePipe", c.writePipe);
    need(winusb, "WinUsb_AbortPipe", c.abortPipe);
    need(winusb, "WinUsb_ResetPipe", c.resetPipe);
    if (!missing.empty()) {
        bound.error = "the system's WinUSB lacks " + missing;
        return bound;
    }
    Bind(winusb, "WinUsb_GetCurrentFrameNumber", c.getCurrentFrameNumber);
    Bind(winusb, "WinUsb_RegisterIsochBuffer", c.registerIsochBuffer);
    Bind(winusb, "WinUsb_UnregisterIsochBuffer", c.unregisterIsochBuffer);
    Bind(winusb, "WinUsb_ReadIsochPipeAsap", c.readIsochPipeAsap);
    return bound;
}

}  // namespace

const WinusbSystemCalls* SystemWinusbCalls(std::string* error) {
    static const Bound bound = BindSystem();
    if (!bound.error.empty()) {
        if (error) *error = bound.error;
        return nullptr;
    }
    return &bound.calls;
}

}  // namespace usbdev
