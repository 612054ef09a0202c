// The stand-in's SetupAPI: the device lists of the camera's interface class.
#include <cstring>
#include <cwchar>
#include <utility>

#include "tests/usblib/winusb_backend/fake_winusb_parts.h"
#include "usblib/device/backends/winusb/camera_interface.h"

namespace winusb_test {

HDEVINFO WINAPI FakeWinusbSystem::GetClassDevs(const GUID* guid, PCWSTR, HWND, DWORD flags) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    if ((flags & DIGCF_DEVICEINTERFACE) == 0 || guid == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto list = std::make_unique<DeviceList>();
    if (IsEqualGUID(*guid, usbdev::kCameraInterfaceGuid)) {
        for (const auto& device : self.devices_) {
            if (device->present || (flags & DIGCF_PRESENT) == 0) list->paths.push_back(self.PathOf(*device));
        }
    }
    // In the order the devices were plugged in, which says nothing of their ports.
    void* handle = list.get();
    self.lists_[handle] = std::move(list);
    return handle;
}

BOOL WINAPI FakeWinusbSystem::EnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA, const GUID* guid, DWORD index,
                                                   PSP_DEVICE_INTERFACE_DATA data) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    const auto it = self.lists_.find(handle);
    if (it == self.lists_.end() || data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (index >= it->second->paths.size()) return Fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = *guid;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = index;
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::GetDeviceInterfaceDetail(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                                       PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                                       PDWORD required, PSP_DEVINFO_DATA) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    const auto it = self.lists_.find(handle);
    if (it == self.lists_.end() || data == nullptr || data->Reserved >= it->second->paths.size()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::wstring& path = it->second->paths[data->Reserved];
    const DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
    if (required != nullptr) *required = needed;
    if (detail == nullptr || size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return Fail(ERROR_INVALID_USER_BUFFER);
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::DestroyDeviceInfoList(HDEVINFO handle) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    return self.lists_.erase(handle) == 1 ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

}  // namespace winusb_test
