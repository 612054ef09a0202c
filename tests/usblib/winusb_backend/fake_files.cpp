// The stand-in's files: a device opened by its path, and handles closed.
#include <utility>

#include "tests/usblib/winusb_backend/fake_winusb_parts.h"

namespace winusb_test {

HANDLE WINAPI FakeWinusbSystem::CreateFile(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD flags,
                                           HANDLE) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    for (const auto& device : self.devices_) {
        if (!device->present || Lower(path) != Lower(self.PathOf(*device))) continue;
        if (device->nextOpenError != ERROR_SUCCESS) {
            ::SetLastError(std::exchange(device->nextOpenError, ERROR_SUCCESS));
            return INVALID_HANDLE_VALUE;
        }
        // WinUSB lets one file at a time have the device.
        for (const auto& [handle, file] : self.files_) {
            if (file->device == device.get() && file->generation == device->generation) {
                ::SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
        }
        if ((flags & FILE_FLAG_OVERLAPPED) == 0) {
            // Without overlapped I/O no request could be followed through the port.
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        auto file = std::make_unique<File>();
        file->device = device.get();
        file->generation = device->generation;
        void* handle = file.get();
        self.files_[handle] = std::move(file);
        return handle;
    }
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI FakeWinusbSystem::CloseHandle(HANDLE handle) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    if (const auto file = self.files_.find(handle); file != self.files_.end()) {
        // Closing a file ends its requests; the backend is expected to have none left.
        std::deque<Request> kept;
        for (const Request& r : self.pending_) {
            if (r.file == file->second.get()) {
                self.CompleteLocked(r, 0, ERROR_OPERATION_ABORTED);
            } else {
                kept.push_back(r);
            }
        }
        self.pending_ = std::move(kept);
        self.files_.erase(file);
        return TRUE;
    }
    return self.ports_.erase(handle) == 1 ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

}  // namespace winusb_test
