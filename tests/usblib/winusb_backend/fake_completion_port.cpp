// The stand-in's completion port: completions queued per port, waited for, posted and cancelled.
#include <utility>

#include "tests/usblib/winusb_backend/fake_winusb_parts.h"

namespace winusb_test {

HANDLE WINAPI FakeWinusbSystem::CreateIoCompletionPort(HANDLE fileHandle, HANDLE portHandle, ULONG_PTR key, DWORD) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    if (fileHandle == INVALID_HANDLE_VALUE) {
        auto port = std::make_unique<Port>();
        void* handle = port.get();
        self.ports_[handle] = std::move(port);
        return handle;
    }
    const auto file = self.files_.find(fileHandle);
    const auto port = self.ports_.find(portHandle);
    if (file == self.files_.end() || port == self.ports_.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    file->second->port = port->second.get();
    file->second->key = key;
    self.attachedKeys_.emplace_back(portHandle, key);
    return portHandle;
}

BOOL WINAPI FakeWinusbSystem::GetQueuedCompletionStatus(HANDLE portHandle, LPDWORD bytes, PULONG_PTR key,
                                                        LPOVERLAPPED* request, DWORD timeoutMs) {
    Port* port = nullptr;
    {
        FakeWinusbSystem& self = Current();
        std::lock_guard lock(self.mutex_);
        const auto it = self.ports_.find(portHandle);
        if (it == self.ports_.end()) return Fail(ERROR_INVALID_HANDLE);
        port = it->second.get();
    }
    std::unique_lock lock(port->mutex);
    const auto ready = [port] { return !port->queue.empty(); };
    if (timeoutMs == INFINITE) {
        port->ready.wait(lock, ready);
    } else if (!port->ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        *request = nullptr;
        return Fail(WAIT_TIMEOUT);
    }
    const Completion c = port->queue.front();
    port->queue.pop_front();
    *bytes = c.bytes;
    *key = c.key;
    *request = c.request;
    return c.error == ERROR_SUCCESS ? TRUE : Fail(c.error);
}

BOOL WINAPI FakeWinusbSystem::PostQueuedCompletionStatus(HANDLE portHandle, DWORD bytes, ULONG_PTR key,
                                                         LPOVERLAPPED request) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    const auto it = self.ports_.find(portHandle);
    if (it == self.ports_.end()) return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard portLock(it->second->mutex);
    it->second->queue.push_back({bytes, key, request, ERROR_SUCCESS});
    it->second->ready.notify_all();
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::CancelIoEx(HANDLE fileHandle, LPOVERLAPPED request) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    ++self.cancels_;
    for (auto it = self.pending_.begin(); it != self.pending_.end(); ++it) {
        if (it->file == fileHandle && it->overlapped == request) {
            self.CompleteLocked(*it, 0, ERROR_OPERATION_ABORTED);
            self.pending_.erase(it);
            return TRUE;
        }
    }
    return Fail(ERROR_NOT_FOUND);
}

}  // namespace winusb_test
