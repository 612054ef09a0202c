#include "platform/shared_memory.h"

#include <windows.h>

#include "win32_error.h"

namespace platform {
namespace {

bool Fail(std::string* error, const char* what) {
    if (error != nullptr) *error = std::string(what) + ": " + Win32ErrorText(GetLastError());
    return false;
}

// Held while a block is created and initialised or opened, so that no process sees a
// block before its creator has initialised it.
class CreationLock {
public:
    explicit CreationLock(std::string_view name)
        : mutex_(CreateMutexA(nullptr, FALSE, (std::string(name) + ".creation").c_str())) {
        if (mutex_ != nullptr) held_ = WaitForSingleObject(mutex_, 10000) != WAIT_TIMEOUT;
    }
    ~CreationLock() {
        if (held_) ReleaseMutex(mutex_);
        if (mutex_ != nullptr) CloseHandle(mutex_);
    }
    CreationLock(const CreationLock&) = delete;
    CreationLock& operator=(const CreationLock&) = delete;

private:
    HANDLE mutex_;
    bool held_ = false;
};

}  // namespace

struct SharedMemoryBlock::Native {
    HANDLE mapping;
    void* view;
};

SharedMemoryBlock::SharedMemoryBlock(std::unique_ptr<Native> native, uint8_t* data, std::size_t size, bool created)
    : native_(std::move(native)), data_(data), size_(size), created_(created) {}

SharedMemoryBlock::~SharedMemoryBlock() {
    UnmapViewOfFile(native_->view);
    CloseHandle(native_->mapping);
}

// A file mapping in the paging file has no name of its own to remove: it vanishes with
// its last handle, and the next process then creates it afresh.
void SharedMemoryBlock::Unlink() {}

std::unique_ptr<SharedMemoryBlock> SharedMemoryBlock::OpenOrCreate(std::string_view name, std::size_t size,
                                                                   const Initialiser& initialise,
                                                                   std::string* error) {
    CreationLock lock(name);
    const auto bytes = static_cast<unsigned long long>(size);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                        static_cast<DWORD>(bytes & 0xFFFFFFFFu), std::string(name).c_str());
    if (mapping == nullptr) {
        Fail(error, "CreateFileMapping");
        return nullptr;
    }
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view == nullptr) {
        // Also what a block of another, smaller size gives.
        Fail(error, "MapViewOfFile");
        CloseHandle(mapping);
        return nullptr;
    }
    MEMORY_BASIC_INFORMATION region{};
    if (!created && VirtualQuery(view, &region, sizeof region) != 0 && region.RegionSize < size) {
        if (error != nullptr) *error = "has another size";
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return nullptr;
    }
    auto* data = static_cast<uint8_t*>(view);
    if (created && initialise) initialise(data, size);
    return std::unique_ptr<SharedMemoryBlock>(
        new SharedMemoryBlock(std::make_unique<Native>(Native{mapping, view}), data, size, created));
}

}  // namespace platform
