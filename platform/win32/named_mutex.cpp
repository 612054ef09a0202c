#include "platform/named_mutex.h"

#include <windows.h>

#include "win32_error.h"

namespace platform {

struct NamedMutex::Native {
    HANDLE mutex;
};

NamedMutex::NamedMutex(std::unique_ptr<Native> native) : native_(std::move(native)) {}

NamedMutex::~NamedMutex() { CloseHandle(native_->mutex); }

std::unique_ptr<NamedMutex> NamedMutex::OpenOrCreate(std::string_view name, std::string* error) {
    // The name stands as given: the session namespace keeps one logged-on user's
    // objects apart from another's.
    HANDLE mutex = CreateMutexA(nullptr, /*initialOwner=*/FALSE, std::string(name).c_str());
    if (mutex == nullptr) {
        if (error != nullptr) *error = "CreateMutex: " + Win32ErrorText(GetLastError());
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::make_unique<Native>(Native{mutex})));
}

NamedMutex::LockResult NamedMutex::Lock(uint32_t timeoutMs) {
    switch (WaitForSingleObject(native_->mutex, static_cast<DWORD>(timeoutMs))) {
        case WAIT_OBJECT_0:
            return LockResult::Acquired;
        case WAIT_ABANDONED:
            return LockResult::Abandoned;
        case WAIT_TIMEOUT:
            return LockResult::Timeout;
        default:
            return LockResult::Failed;
    }
}

bool NamedMutex::Unlock() { return ReleaseMutex(native_->mutex) != 0; }

}  // namespace platform
