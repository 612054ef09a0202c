#include "usblib/device/backends/winusb/winusb_session.h"

namespace usbdev {

namespace {
// The completion key of the stop request; devices get keys from 1 on.
constexpr ULONG_PTR kStopKey = 0;
}  // namespace

std::unique_ptr<WinusbSession> WinusbSession::Create(const WinusbSystemCalls& calls, std::string* error) {
    const HANDLE port = calls.createIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (port == nullptr) {
        if (error) *error = "no I/O completion port: Windows error " + std::to_string(calls.getLastError());
        return nullptr;
    }
    return std::unique_ptr<WinusbSession>(new WinusbSession(calls, port));
}

WinusbSession::WinusbSession(const WinusbSystemCalls& calls, HANDLE port) : calls_(calls), port_(port) {}

WinusbSession::~WinusbSession() {
    {
        std::lock_guard lock(lock_);
        if (loop_) StopLocked();
    }
    calls_.closeHandle(port_);
}

ULONG_PTR WinusbSession::Attach(HANDLE file, CompletionSink& sink) {
    std::lock_guard lock(routes_->lock);
    const ULONG_PTR key = routes_->nextKey++;
    if (calls_.createIoCompletionPort(file, port_, key, 0) != port_) return 0;
    routes_->sinks[key] = &sink;
    return key;
}

void WinusbSession::Detach(ULONG_PTR key) {
    std::lock_guard lock(routes_->lock);
    routes_->sinks.erase(key);
}

void WinusbSession::AddDevice() {
    std::lock_guard lock(lock_);
    if (devices_++ > 0) return;
    loop_ = std::make_shared<Loop>(calls_, port_, routes_);
    thread_ = platform::LibraryThread([loop = loop_] { Run(loop); }, &loop_->exit);
}

void WinusbSession::RemoveDevice() {
    std::lock_guard lock(lock_);
    if (devices_ == 0 || --devices_ > 0) return;
    StopLocked();
}

void WinusbSession::StopLocked() {
    // The stop request queues behind every completion already posted: those are
    // delivered first.
    calls_.postQueuedCompletionStatus(port_, 0, kStopKey, nullptr);
    const auto at = unloading_ ? platform::EndingAt::Unload : platform::EndingAt::Close;
    if (!platform::EndLibraryThread(thread_, loop_->exit, at)) leftRunning_ = true;
    loop_.reset();
}

void WinusbSession::PrepareForUnload() {
    std::lock_guard lock(lock_);
    unloading_ = true;
}

bool WinusbSession::CanEnd() const {
    std::lock_guard lock(lock_);
    return !leftRunning_ && devices_ == 0;
}

void WinusbSession::Run(const std::shared_ptr<Loop>& loop) {
    while (true) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* request = nullptr;
        const BOOL ok = loop->calls.getQueuedCompletionStatus(loop->port, &bytes, &key, &request, INFINITE);
        // A failed request comes back with its record; no record means the port itself failed
        // or the stop request.
        if (request == nullptr) {
            if (ok && key == kStopKey) break;
            if (!ok) break;
            continue;
        }
        const DWORD error = ok ? ERROR_SUCCESS : loop->calls.getLastError();
        // WinUSB's own synchronous calls may report here too, even after their device
        // closed: only a sink still attached hears of a completion.
        std::lock_guard lock(loop->routes->lock);
        const auto sink = loop->routes->sinks.find(key);
        if (sink != loop->routes->sinks.end()) sink->second->OnCompletion(request, bytes, error);
    }
    loop->ended.Set();
}

}  // namespace usbdev
