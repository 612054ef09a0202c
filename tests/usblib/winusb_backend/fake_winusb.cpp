// The stand-in's WinUSB: descriptors, pipe policies, bulk and isochronous reads and writes, aborts and resets.
#include <cstring>
#include <cwchar>
#include <utility>

#include "tests/usblib/winusb_backend/fake_winusb_parts.h"

namespace winusb_test {

BOOL WINAPI FakeWinusbSystem::Initialize(HANDLE fileHandle, PWINUSB_INTERFACE_HANDLE usb) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(fileHandle);
    if (file == nullptr) return FALSE;
    file->initialized = true;
    *usb = fileHandle;  // the interface handle names the file
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::Free(WINUSB_INTERFACE_HANDLE usb) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    const auto it = self.files_.find(usb);
    if (it == self.files_.end() || !it->second->initialized) return Fail(ERROR_INVALID_HANDLE);
    it->second->initialized = false;
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::GetDescriptor(WINUSB_INTERFACE_HANDLE usb, UCHAR type, UCHAR index, USHORT language,
                                            PUCHAR buffer, ULONG length, PULONG got) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    const std::vector<uint8_t>& all = file->device->descriptors;
    constexpr std::size_t kDeviceDescriptorSize = 18;
    constexpr USHORT kEnglishUs = 0x0409;
    std::vector<uint8_t> text;
    std::span<const uint8_t> wanted;
    const auto string = file->device->strings.find(index);
    if (type == 0x03 && index != 0 && language == kEnglishUs && string != file->device->strings.end()) {
        text = {static_cast<uint8_t>(2 + 2 * string->second.size()), 0x03};
        for (char c : string->second) text.insert(text.end(), {static_cast<uint8_t>(c), 0});
        wanted = text;
    } else if (type == 0x01 && index == 0) {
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
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    if (what != DEVICE_SPEED || *length < 1) return Fail(ERROR_INVALID_PARAMETER);
    *static_cast<UCHAR*>(value) = file->device->plug.highSpeed ? HighSpeed : FullSpeed;
    *length = 1;
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::SetCurrentAlternateSetting(WINUSB_INTERFACE_HANDLE usb, UCHAR setting) {
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    file->device->function->SelectAltSetting(setting);
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::GetPipePolicy(WINUSB_INTERFACE_HANDLE usb, UCHAR, ULONG policy, PULONG length,
                                            PVOID value) {
    FakeWinusbSystem& self = Current();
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
    FakeWinusbSystem& self = Current();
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
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    if ((pipe & 0x80) != 0 || request == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    file->device->function->Out(pipe, std::span<const uint8_t>(buffer, length));
    self.CompleteLocked({file, pipe, buffer, length, request, 0, nullptr}, length, ERROR_SUCCESS);
    return Fail(ERROR_IO_PENDING);
}

BOOL WINAPI FakeWinusbSystem::AbortPipe(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe) {
    FakeWinusbSystem& self = Current();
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
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    File* file = self.LiveFileLocked(usb);
    if (file == nullptr) return FALSE;
    ++file->device->resets[pipe];
    file->device->function->ResetEndpoint(pipe);
    return TRUE;
}

BOOL WINAPI FakeWinusbSystem::GetCurrentFrameNumber(WINUSB_INTERFACE_HANDLE usb, PULONG frame, LARGE_INTEGER* when) {
    FakeWinusbSystem& self = Current();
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
    FakeWinusbSystem& self = Current();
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
    FakeWinusbSystem& self = Current();
    std::lock_guard lock(self.mutex_);
    return self.isochBuffers_.erase(handle) == 1 ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI FakeWinusbSystem::ReadIsochPipeAsap(WINUSB_ISOCH_BUFFER_HANDLE handle, ULONG offset, ULONG length, BOOL,
                                                ULONG packets, PUSBD_ISO_PACKET_DESCRIPTOR results,
                                                LPOVERLAPPED request) {
    FakeWinusbSystem& self = Current();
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
