#include "tests/usblib/winusb_backend/fake_winusb_system.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <utility>

#include "usblib/device/backends/winusb/camera_interface.h"

namespace winusb_test {

namespace {

FakeWinusbSystem* current = nullptr;

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

}  // namespace

struct FakeWinusbSystem::Device {
    DevicePlug plug;
    std::vector<uint8_t> descriptors;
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

FakeWinusbSystem::FakeWinusbSystem() {
    current = this;
    calls_.getClassDevs = &GetClassDevs;
    calls_.enumDeviceInterfaces = &EnumDeviceInterfaces;
    calls_.getDeviceInterfaceDetail = &GetDeviceInterfaceDetail;
    calls_.destroyDeviceInfoList = &DestroyDeviceInfoList;
    calls_.createFile = &CreateFile;
    calls_.closeHandle = &CloseHandle;
    calls_.createIoCompletionPort = &CreateIoCompletionPort;
    calls_.getQueuedCompletionStatus = &GetQueuedCompletionStatus;
    calls_.postQueuedCompletionStatus = &PostQueuedCompletionStatus;
    calls_.cancelIoEx = &CancelIoEx;
    calls_.getLastError = &::GetLastError;
    calls_.initialize = &Initialize;
    calls_.free = &Free;
    calls_.getDescriptor = &GetDescriptor;
    calls_.queryDeviceInformation = &QueryDeviceInformation;
    calls_.setCurrentAlternateSetting = &SetCurrentAlternateSetting;
    calls_.getPipePolicy = &GetPipePolicy;
    calls_.readPipe = &ReadPipe;
    calls_.writePipe = &WritePipe;
    calls_.abortPipe = &AbortPipe;
    calls_.resetPipe = &ResetPipe;
    calls_.getCurrentFrameNumber = &GetCurrentFrameNumber;
    calls_.registerIsochBuffer = &RegisterIsochBuffer;
    calls_.unregisterIsochBuffer = &UnregisterIsochBuffer;
    calls_.readIsochPipeAsap = &ReadIsochPipeAsap;
    server_ = std::thread([this] { Serve(); });
}

FakeWinusbSystem::~FakeWinusbSystem() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    server_.join();
    current = nullptr;
}

int FakeWinusbSystem::Plug(const DevicePlug& plug, std::vector<uint8_t> descriptors,
                           usb_camera::UsbFunction& function) {
    std::lock_guard lock(mutex_);
    auto device = std::make_unique<Device>();
    device->plug = plug;
    device->descriptors = std::move(descriptors);
    device->function = &function;
    devices_.push_back(std::move(device));
    return static_cast<int>(devices_.size()) - 1;
}

void FakeWinusbSystem::Unplug(int index, DWORD error) {
    std::lock_guard lock(mutex_);
    Device& device = *devices_.at(static_cast<std::size_t>(index));
    device.present = false;
    device.goneError = error;
    std::deque<Request> kept;
    for (const Request& r : pending_) {
        if (r.file->device == &device) {
            CompleteLocked(r, 0, error);
        } else {
            kept.push_back(r);
        }
    }
    pending_ = std::move(kept);
}

void FakeWinusbSystem::Replug(int index) {
    std::lock_guard lock(mutex_);
    Device& device = *devices_.at(static_cast<std::size_t>(index));
    device.present = true;
    ++device.generation;
    device.pluggedAt = std::chrono::steady_clock::now();
}

void FakeWinusbSystem::UnplugForAWhile(int index, unsigned offMs, std::function<void()> comeBack) {
    // Called by the camera model while a request is being served: the device leaves
    // between the server's rounds, once that request's answer is out.
    std::lock_guard lock(mutex_);
    Device& device = *devices_.at(static_cast<std::size_t>(index));
    device.leaving = true;
    device.offMs = offMs;
    device.comeBack = std::move(comeBack);
    wake_.notify_all();
}

void FakeWinusbSystem::FailNextOpen(int index, DWORD error) {
    std::lock_guard lock(mutex_);
    devices_.at(static_cast<std::size_t>(index))->nextOpenError = error;
}

void FakeWinusbSystem::StallNextRead(int index, uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    devices_.at(static_cast<std::size_t>(index))->stallNext[endpoint] = true;
}

void FakeWinusbSystem::PostStrayCompletions() {
    std::lock_guard lock(mutex_);
    for (const auto& [portHandle, key] : attachedKeys_) {
        const auto port = ports_.find(portHandle);
        if (port == ports_.end()) continue;
        std::lock_guard portLock(port->second->mutex);
        port->second->queue.push_back({0, key, &strayRequest_, ERROR_SUCCESS});
        port->second->ready.notify_all();
    }
}

void FakeWinusbSystem::SetMaximumTransferSize(uint32_t bytes) {
    std::lock_guard lock(mutex_);
    maximumTransferSize_ = bytes;
}

int FakeWinusbSystem::ResetPipeCount(int index, uint8_t endpoint) const {
    std::lock_guard lock(mutex_);
    const auto& resets = devices_.at(static_cast<std::size_t>(index))->resets;
    return resets.count(endpoint) ? resets.at(endpoint) : 0;
}

int FakeWinusbSystem::AbortPipeCount(int index, uint8_t endpoint) const {
    std::lock_guard lock(mutex_);
    const auto& aborts = devices_.at(static_cast<std::size_t>(index))->aborts;
    return aborts.count(endpoint) ? aborts.at(endpoint) : 0;
}

int FakeWinusbSystem::CancelCount() const {
    std::lock_guard lock(mutex_);
    return cancels_;
}

std::size_t FakeWinusbSystem::PendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

int FakeWinusbSystem::MostInFlight(uint8_t endpoint) const {
    std::lock_guard lock(mutex_);
    return mostInFlight_.count(endpoint) ? mostInFlight_.at(endpoint) : 0;
}

uint32_t FakeWinusbSystem::LargestRead() const {
    std::lock_guard lock(mutex_);
    return largestRead_;
}

int FakeWinusbSystem::IsochronousReads() const {
    std::lock_guard lock(mutex_);
    return isochronousReads_;
}

int FakeWinusbSystem::OpenObjects() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(files_.size() + lists_.size() + isochBuffers_.size() + ports_.size());
}

std::wstring FakeWinusbSystem::PathOf(const Device& device) const {
    wchar_t ids[32];
    std::swprintf(ids, 32, L"vid_%04x&pid_%04x", device.plug.vendor, device.plug.product);
    std::wstring guid(usbdev::kCameraInterfaceGuidText,
                      usbdev::kCameraInterfaceGuidText + std::strlen(usbdev::kCameraInterfaceGuidText));
    return L"\\\\?\\usb#" + std::wstring(ids) + L"#" + Lower(device.plug.instance) + L"#" + Lower(guid);
}

FakeWinusbSystem::File* FakeWinusbSystem::LiveFileLocked(HANDLE handle) {
    const auto it = files_.find(handle);
    if (it == files_.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    File& file = *it->second;
    if (!file.device->present || file.generation != file.device->generation) {
        ::SetLastError(file.device->goneError);
        return nullptr;
    }
    return &file;
}

void FakeWinusbSystem::QueueLocked(Request request) {
    pending_.push_back(request);
    int inFlight = 0;
    for (const Request& r : pending_) {
        if (r.file == request.file && r.pipe == request.pipe) ++inFlight;
    }
    mostInFlight_[request.pipe] = std::max(mostInFlight_[request.pipe], inFlight);
    wake_.notify_all();
}

void FakeWinusbSystem::CompleteLocked(const Request& request, DWORD bytes, DWORD error) {
    Port* port = request.file->port;
    if (port == nullptr) return;  // a file without a port reports nothing
    std::lock_guard lock(port->mutex);
    port->queue.push_back({bytes, request.file->key, request.overlapped, error});
    port->ready.notify_all();
}

// Requests are served in order per pipe, as the host controller does; the camera's
// answers come after its delay, so the server looks again every millisecond.
void FakeWinusbSystem::Serve() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        for (std::size_t d = 0; d < devices_.size(); ++d) {
            Device* device = devices_[d].get();
            if (device->leaving) {
                device->leaving = false;
                Unplug(static_cast<int>(d));
                device->comesBackAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(device->offMs);
            }
            if (device->comesBackAt && std::chrono::steady_clock::now() >= *device->comesBackAt) {
                device->comesBackAt.reset();
                if (device->comeBack) device->comeBack();
                device->present = true;
                ++device->generation;
                device->pluggedAt = std::chrono::steady_clock::now();
            }
        }
        std::map<std::pair<File*, uint8_t>, bool> blocked;
        for (std::size_t i = 0; i < pending_.size();) {
            Request& r = pending_[i];
            const auto pipe = std::make_pair(r.file, r.pipe);
            if (!blocked[pipe] && FillLocked(r)) {
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            blocked[pipe] = true;
            ++i;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

bool FakeWinusbSystem::FillLocked(Request& r) {
    Device& device = *r.file->device;
    if (r.isoPackets != 0) {
        // Packets pass at the bus's pace whether or not the device has data for them.
        const ULONG packetLength = r.length / r.isoPackets;
        DWORD total = 0;
        for (ULONG k = 0; k < r.isoPackets; ++k) {
            const std::size_t n =
                device.function->In(r.pipe, std::span<uint8_t>(r.buffer + k * packetLength, packetLength)).value_or(0);
            r.isoResults[k].Offset = k * packetLength;
            r.isoResults[k].Length = static_cast<ULONG>(n);
            r.isoResults[k].Status = 0;
            total += static_cast<DWORD>(n);
        }
        CompleteLocked(r, total, ERROR_SUCCESS);
        return true;
    }
    if (device.stallNext[r.pipe]) {
        device.stallNext[r.pipe] = false;
        CompleteLocked(r, 0, ERROR_GEN_FAILURE);
        return true;
    }
    const std::optional<std::size_t> n = device.function->In(r.pipe, std::span<uint8_t>(r.buffer, r.length));
    if (!n) return false;
    CompleteLocked(r, static_cast<DWORD>(*n), ERROR_SUCCESS);
    return true;
}

HDEVINFO WINAPI FakeWinusbSystem::GetClassDevs(const GUID* guid, PCWSTR, HWND, DWORD flags) {
    FakeWinusbSystem& self = *current;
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
    FakeWinusbSystem& self = *current;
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
    FakeWinusbSystem& self = *current;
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
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    return self.lists_.erase(handle) == 1 ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

HANDLE WINAPI FakeWinusbSystem::CreateFile(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD flags,
                                           HANDLE) {
    FakeWinusbSystem& self = *current;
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
    FakeWinusbSystem& self = *current;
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

HANDLE WINAPI FakeWinusbSystem::CreateIoCompletionPort(HANDLE fileHandle, HANDLE portHandle, ULONG_PTR key, DWORD) {
    FakeWinusbSystem& self = *current;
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
        FakeWinusbSystem& self = *current;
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
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    const auto it = self.ports_.find(portHandle);
    if (it == self.ports_.end()) return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard portLock(it->second->mutex);
    it->second->queue.push_back({bytes, key, request, ERROR_SUCCESS});
    it->second->ready.notify_all();
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::CancelIoEx(HANDLE fileHandle, LPOVERLAPPED request) {
    FakeWinusbSystem& self = *current;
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

BOOL WINAPI FakeWinusbSystem::Initialize(HANDLE fileHandle, PWINUSB_INTERFACE_HANDLE usb) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(fileHandle);
    if (file == nullptr) return FALSE;
    file->initialized = true;
    *usb = fileHandle;  // the interface handle names the file
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::Free(WINUSB_INTERFACE_HANDLE usb) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    const auto it = self.files_.find(usb);
    if (it == self.files_.end() || !it->second->initialized) return Fail(ERROR_INVALID_HANDLE);
    it->second->initialized = false;
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::GetDescriptor(WINUSB_INTERFACE_HANDLE usb, UCHAR type, UCHAR index, USHORT, PUCHAR buffer,
                                            ULONG length, PULONG got) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    const std::vector<uint8_t>& all = file->device->descriptors;
    constexpr std::size_t kDeviceDescriptorSize = 18;
    std::span<const uint8_t> wanted;
    if (type == 0x01 && index == 0) {
        wanted = std::span<const uint8_t>(all).first(kDeviceDescriptorSize);
    } else if (type == 0x02 && index == 0) {
        wanted = std::span<const uint8_t>(all).subspan(kDeviceDescriptorSize);
    } else {
        return Fail(ERROR_GEN_FAILURE);  // the device stalls the request
    }
    const std::size_t n = std::min<std::size_t>(length, wanted.size());
    std::memcpy(buffer, wanted.data(), n);
    *got = static_cast<ULONG>(n);
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::QueryDeviceInformation(WINUSB_INTERFACE_HANDLE usb, ULONG what, PULONG length,
                                                     PVOID value) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    if (what != DEVICE_SPEED || *length < 1) return Fail(ERROR_INVALID_PARAMETER);
    *static_cast<UCHAR*>(value) = file->device->plug.highSpeed ? HighSpeed : FullSpeed;
    *length = 1;
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::SetCurrentAlternateSetting(WINUSB_INTERFACE_HANDLE usb, UCHAR setting) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    file->device->function->SelectAltSetting(setting);
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::GetPipePolicy(WINUSB_INTERFACE_HANDLE usb, UCHAR, ULONG policy, PULONG length,
                                            PVOID value) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    if (policy != MAXIMUM_TRANSFER_SIZE || *length < sizeof(ULONG) || self.maximumTransferSize_ == 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *static_cast<ULONG*>(value) = self.maximumTransferSize_;
    *length = sizeof(ULONG);
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::ReadPipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG,
                                       LPOVERLAPPED request) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    if ((pipe & 0x80) == 0 || request == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (self.maximumTransferSize_ != 0 && length > self.maximumTransferSize_) return Fail(ERROR_INVALID_PARAMETER);
    self.largestRead_ = std::max(self.largestRead_, static_cast<uint32_t>(length));
    self.QueueLocked({file, pipe, buffer, length, request, 0, nullptr});
    return Fail(ERROR_IO_PENDING);
}

BOOL WINAPI FakeWinusbSystem::WritePipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG,
                                        LPOVERLAPPED request) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    if ((pipe & 0x80) != 0 || request == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    file->device->function->Out(pipe, std::span<const uint8_t>(buffer, length));
    self.CompleteLocked({file, pipe, buffer, length, request, 0, nullptr}, length, ERROR_SUCCESS);
    return Fail(ERROR_IO_PENDING);
}

BOOL WINAPI FakeWinusbSystem::AbortPipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    ++file->device->aborts[pipe];
    std::deque<Request> kept;
    for (const Request& r : self.pending_) {
        if (r.file == file && r.pipe == pipe) {
            self.CompleteLocked(r, 0, ERROR_OPERATION_ABORTED);
        } else {
            kept.push_back(r);
        }
    }
    self.pending_ = std::move(kept);
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::ResetPipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    ++file->device->resets[pipe];
    file->device->function->ResetEndpoint(pipe);
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::GetCurrentFrameNumber(WINUSB_INTERFACE_HANDLE usb, PULONG frame, LARGE_INTEGER* when) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    const auto elapsed = std::chrono::steady_clock::now() - file->device->pluggedAt;
    *frame = static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    when->QuadPart = 0;
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::RegisterIsochBuffer(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, PUCHAR buffer, ULONG length,
                                                  PWINUSB_ISOCH_BUFFER_HANDLE handle) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    auto isoch = std::make_unique<IsochBuffer>();
    isoch->file = file;
    isoch->pipe = pipe;
    isoch->data = buffer;
    isoch->length = length;
    *handle = isoch.get();
    self.isochBuffers_[isoch.get()] = std::move(isoch);
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::UnregisterIsochBuffer(WINUSB_ISOCH_BUFFER_HANDLE handle) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    return self.isochBuffers_.erase(handle) == 1 ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI FakeWinusbSystem::ReadIsochPipeAsap(WINUSB_ISOCH_BUFFER_HANDLE handle, ULONG offset, ULONG length, BOOL,
                                                ULONG packets, PUSBD_ISO_PACKET_DESCRIPTOR results,
                                                LPOVERLAPPED request) {
    FakeWinusbSystem& self = *current;
    std::lock_guard lock(self.mutex_);
    const auto it = self.isochBuffers_.find(handle);
    if (it == self.isochBuffers_.end()) return Fail(ERROR_INVALID_HANDLE);
    IsochBuffer& isoch = *it->second;
    if (self.LiveFileLocked(isoch.file) == nullptr) return FALSE;
    if (packets == 0 || offset + length > isoch.length || length % packets != 0) return Fail(ERROR_INVALID_PARAMETER);
    ++self.isochronousReads_;
    self.QueueLocked({isoch.file, isoch.pipe, isoch.data + offset, length, request, packets, results});
    return Fail(ERROR_IO_PENDING);
}

}  // namespace winusb_test
