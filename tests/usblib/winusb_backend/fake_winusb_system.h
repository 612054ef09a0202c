#pragma once
// A stand-in for the system under the WinUSB backend: SetupAPI's device list, the
// device files, the completion port and WinUSB's pipes, with a camera model behind each
// plugged device's endpoints. Requests wait as they would in the USB stack until the
// device has data; completions arrive through the port as the system delivers them.
// One stand-in at a time: its table's functions are plain pointers into it.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/usblib/usb_camera/usb_function.h"
#include "usblib/device/backends/winusb/winusb_system_calls.h"

namespace winusb_test {

struct DevicePlug {
    std::wstring instance;  // the instance part of the device path: serial or hub port
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool highSpeed = true;
};

class FakeWinusbSystem {
public:
    FakeWinusbSystem();
    ~FakeWinusbSystem();
    FakeWinusbSystem(const FakeWinusbSystem&) = delete;
    FakeWinusbSystem& operator=(const FakeWinusbSystem&) = delete;

    // The table the backend is given.
    const usbdev::WinusbSystemCalls& Calls() const { return calls_; }
    usbdev::WinusbSystemCalls& EditCalls() { return calls_; }

    // Plugs a device bound to the camera's interface class; returns its index.
    int Plug(const DevicePlug& plug, std::vector<uint8_t> descriptors, usb_camera::UsbFunction& function);
    // The string descriptors of a plugged device, by index, in US English; the device
    // descriptor given to Plug names their indexes. Without them string requests stall.
    void SetStrings(int index, std::map<uint8_t, std::string> strings);
    // The device drops off the bus: its requests fail with `error`, and so does every
    // later call on its open files; the device list no longer has it.
    void Unplug(int index, DWORD error = ERROR_BAD_COMMAND);
    // Back on the bus as a new device node; files opened before stay dead.
    void Replug(int index);
    // Unplugs and plugs back in `offMs` later, telling `comeBack` first (a reboot).
    void UnplugForAWhile(int index, unsigned offMs, std::function<void()> comeBack);

    // The next CreateFile of the device fails with `error`.
    void FailNextOpen(int index, DWORD error);
    // The next read of `endpoint` fails as a stalled endpoint does.
    void StallNextRead(int index, uint8_t endpoint);
    // Posts a completion of a request that is none of the backend's (as WinUSB's own
    // synchronous calls may) to every key a file was ever attached with, closed or not.
    void PostStrayCompletions();
    // The driver's MAXIMUM_TRANSFER_SIZE; 0: the policy query fails.
    void SetMaximumTransferSize(uint32_t bytes);

    // What the backend did.
    int ResetPipeCount(int index, uint8_t endpoint) const;
    int AbortPipeCount(int index, uint8_t endpoint) const;
    int CancelCount() const;
    std::size_t PendingCount() const;
    int MostInFlight(uint8_t endpoint) const;
    uint32_t LargestRead() const;
    int IsochronousReads() const;
    // Files, ports, lists and isochronous buffers still open.
    int OpenObjects() const;

private:
    struct Device;
    struct File;
    struct Port;
    struct DeviceList;
    struct IsochBuffer;
    struct Request;
    struct Completion {
        DWORD bytes;
        ULONG_PTR key;
        OVERLAPPED* request;
        DWORD error;
    };

    // The table's functions.
    static HDEVINFO WINAPI GetClassDevs(const GUID* guid, PCWSTR enumerator, HWND parent, DWORD flags);
    static BOOL WINAPI EnumDeviceInterfaces(HDEVINFO list, PSP_DEVINFO_DATA, const GUID* guid, DWORD index,
                                            PSP_DEVICE_INTERFACE_DATA data);
    static BOOL WINAPI GetDeviceInterfaceDetail(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                                                PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                                                PSP_DEVINFO_DATA);
    static BOOL WINAPI DestroyDeviceInfoList(HDEVINFO list);
    static HANDLE WINAPI CreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                                    DWORD flags, HANDLE);
    static BOOL WINAPI CloseHandle(HANDLE handle);
    static HANDLE WINAPI CreateIoCompletionPort(HANDLE file, HANDLE port, ULONG_PTR key, DWORD threads);
    static BOOL WINAPI GetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* request,
                                                 DWORD timeoutMs);
    static BOOL WINAPI PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, LPOVERLAPPED request);
    static BOOL WINAPI CancelIoEx(HANDLE file, LPOVERLAPPED request);
    static BOOL WINAPI Initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE usb);
    static BOOL WINAPI Free(WINUSB_INTERFACE_HANDLE usb);
    static BOOL WINAPI GetDescriptor(WINUSB_INTERFACE_HANDLE usb, UCHAR type, UCHAR index, USHORT language,
                                     PUCHAR buffer, ULONG length, PULONG got);
    static BOOL WINAPI QueryDeviceInformation(WINUSB_INTERFACE_HANDLE usb, ULONG what, PULONG length, PVOID value);
    static BOOL WINAPI SetCurrentAlternateSetting(WINUSB_INTERFACE_HANDLE usb, UCHAR setting);
    static BOOL WINAPI GetPipePolicy(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, ULONG policy, PULONG length, PVOID value);
    static BOOL WINAPI ReadPipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG got,
                                LPOVERLAPPED request);
    static BOOL WINAPI WritePipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG got,
                                 LPOVERLAPPED request);
    static BOOL WINAPI AbortPipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe);
    static BOOL WINAPI ResetPipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe);
    static BOOL WINAPI GetCurrentFrameNumber(WINUSB_INTERFACE_HANDLE usb, PULONG frame, LARGE_INTEGER* when);
    static BOOL WINAPI RegisterIsochBuffer(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, PUCHAR buffer, ULONG length,
                                           PWINUSB_ISOCH_BUFFER_HANDLE handle);
    static BOOL WINAPI UnregisterIsochBuffer(WINUSB_ISOCH_BUFFER_HANDLE handle);
    static BOOL WINAPI ReadIsochPipeAsap(WINUSB_ISOCH_BUFFER_HANDLE handle, ULONG offset, ULONG length,
                                         BOOL continueStream, ULONG packets, PUSBD_ISO_PACKET_DESCRIPTOR results,
                                         LPOVERLAPPED request);

    // The file of a handle, when it is one of ours and still usable; else sets the error.
    File* LiveFileLocked(HANDLE handle);
    std::wstring PathOf(const Device& device) const;
    void QueueLocked(Request request);
    void CompleteLocked(const Request& request, DWORD bytes, DWORD error);
    void Serve();
    bool FillLocked(Request& request);

    usbdev::WinusbSystemCalls calls_;

    mutable std::recursive_mutex mutex_;
    std::condition_variable_any wake_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Device>> devices_;
    std::map<void*, std::unique_ptr<File>> files_;
    std::map<void*, std::unique_ptr<DeviceList>> lists_;
    std::map<void*, std::unique_ptr<IsochBuffer>> isochBuffers_;
    std::map<void*, std::unique_ptr<Port>> ports_;
    std::deque<Request> pending_;
    std::vector<std::pair<void*, ULONG_PTR>> attachedKeys_;  // port handle, key
    OVERLAPPED strayRequest_{};
    uint32_t maximumTransferSize_ = 0;
    int cancels_ = 0;
    std::map<uint8_t, int> mostInFlight_;
    uint32_t largestRead_ = 0;
    int isochronousReads_ = 0;
    std::thread server_;
};

}  // namespace winusb_test
