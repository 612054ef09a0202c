#pragma once
// Every call the WinUSB backend makes into the system, as one table: SetupAPI for the
// cameras present, the kernel's file, completion port and cancellation calls, and
// WinUSB itself. The backend never calls these functions by name; tests hand it a table
// of their own that plays the system with an emulated camera behind it.
//
// The pointer types are those of the system's declarations, so a table of real
// functions is checked against the SDK headers.
// windows.h first: the others build on its types.
#include <windows.h>

#include <setupapi.h>
#include <winusb.h>

#include <string>

namespace usbdev {

struct WinusbSystemCalls {
    // SetupAPI: the present devices of an interface class and their paths.
    decltype(&::SetupDiGetClassDevsW) getClassDevs = nullptr;
    decltype(&::SetupDiEnumDeviceInterfaces) enumDeviceInterfaces = nullptr;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) getDeviceInterfaceDetail = nullptr;
    decltype(&::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;

    // Kernel: the device's file, the completion port every transfer reports to, and
    // cancellation of one request.
    decltype(&::CreateFileW) createFile = nullptr;
    decltype(&::CloseHandle) closeHandle = nullptr;
    decltype(&::CreateIoCompletionPort) createIoCompletionPort = nullptr;
    decltype(&::GetQueuedCompletionStatus) getQueuedCompletionStatus = nullptr;
    decltype(&::PostQueuedCompletionStatus) postQueuedCompletionStatus = nullptr;
    decltype(&::CancelIoEx) cancelIoEx = nullptr;
    decltype(&::GetLastError) getLastError = nullptr;

    // WinUSB.
    decltype(&::WinUsb_Initialize) initialize = nullptr;
    decltype(&::WinUsb_Free) free = nullptr;
    decltype(&::WinUsb_GetDescriptor) getDescriptor = nullptr;
    decltype(&::WinUsb_QueryDeviceInformation) queryDeviceInformation = nullptr;
    decltype(&::WinUsb_SetCurrentAlternateSetting) setCurrentAlternateSetting = nullptr;
    decltype(&::WinUsb_GetPipePolicy) getPipePolicy = nullptr;
    decltype(&::WinUsb_ReadPipe) readPipe = nullptr;
    decltype(&::WinUsb_WritePipe) writePipe = nullptr;
    decltype(&::WinUsb_AbortPipe) abortPipe = nullptr;
    decltype(&::WinUsb_ResetPipe) resetPipe = nullptr;
    // Since Windows 8.1; may be missing (then no frame number and no isochronous
    // transfers).
    decltype(&::WinUsb_GetCurrentFrameNumber) getCurrentFrameNumber = nullptr;
    decltype(&::WinUsb_RegisterIsochBuffer) registerIsochBuffer = nullptr;
    decltype(&::WinUsb_UnregisterIsochBuffer) unregisterIsochBuffer = nullptr;
    decltype(&::WinUsb_ReadIsochPipeAsap) readIsochPipeAsap = nullptr;

    bool HasIsochronous() const {
        return registerIsochBuffer != nullptr && unregisterIsochBuffer != nullptr && readIsochPipeAsap != nullptr;
    }
};

// The system's functions, bound once from setupapi.dll, winusb.dll and the kernel.
// nullptr, with the reason in `error`, when a library or a function every camera needs
// is missing.
const WinusbSystemCalls* SystemWinusbCalls(std::string* error);

}  // namespace usbdev
