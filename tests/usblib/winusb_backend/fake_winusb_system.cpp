#include "tests/usblib/winusb_backend/fake_winusb_system.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tests/usblib/winusb_backend/fake_winusb_parts.h"
#include "usblib/device/backends/winusb/camera_interface.h"

namespace winusb_test {

namespace {

FakeWinusbSystem* current = nullptr;

}  // namespace

FakeWinusbSystem& Current() { return *current; }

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

void FakeWinusbSystem::SetStrings(int index, std::map<uint8_t, std::string> strings) {
    std::lock_guard lock(mutex_);
    devices_.at(static_cast<std::size_t>(index))->strings = std::move(strings);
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

}  // namespace winusb_test
