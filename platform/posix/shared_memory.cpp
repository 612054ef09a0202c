#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform {
namespace {

// The block is preceded by this header; `ready` turns to kReady only after the
// creator has initialised the block, so that no process ever uses a half-made one.
struct BlockHeader {
    uint32_t ready;
    uint32_t size;
};
constexpr std::size_t kHeaderBytes = 64;  // keeps the block aligned for any type
constexpr uint32_t kReady = 0x52454459;   // "REDY"

// How long an opener waits for a creator that is still setting the block up.
constexpr auto kCreatorGrace = std::chrono::milliseconds(2000);

std::atomic_ref<uint32_t> ReadyFlag(void* mapping) {
    return std::atomic_ref<uint32_t>(static_cast<BlockHeader*>(mapping)->ready);
}

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool SetError(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

// Waits until the creator has sized the object (it does so once, to the final size);
// false when it never does or sized it differently.
bool WaitForSize(int fd, std::size_t bytes, std::string* error) {
    const auto deadline = std::chrono::steady_clock::now() + kCreatorGrace;
    for (;;) {
        struct stat st{};
        if (fstat(fd, &st) != 0) return SetError(error, SystemError("fstat"));
        if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
            return SetError(error, "belongs to another user or is open to others");
        }
        if (st.st_size != 0) {
            return static_cast<std::size_t>(st.st_size) == bytes || SetError(error, "exists with another size");
        }
        if (std::chrono::steady_clock::now() > deadline) return SetError(error, "never sized by its creator");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool WaitUntilReady(void* mapping, std::string* error) {
    const auto deadline = std::chrono::steady_clock::now() + kCreatorGrace;
    while (ReadyFlag(mapping).load(std::memory_order_acquire) != kReady) {
        if (std::chrono::steady_clock::now() > deadline) return SetError(error, "never initialised by its creator");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

std::string SharedMemoryBlock::SystemName(std::string_view name) {
    return "/" + std::string(name) + ".u" + std::to_string(geteuid());
}

SharedMemoryBlock::SharedMemoryBlock(std::string systemName, void* mapping, std::size_t mappedBytes,
                                     std::size_t size, bool created)
    : systemName_(std::move(systemName)),
      mapping_(mapping),
      mappedBytes_(mappedBytes),
      data_(static_cast<uint8_t*>(mapping) + kHeaderBytes),
      size_(size),
      created_(created) {}

SharedMemoryBlock::~SharedMemoryBlock() { munmap(mapping_, mappedBytes_); }

void SharedMemoryBlock::Unlink() { shm_unlink(systemName_.c_str()); }

std::unique_ptr<SharedMemoryBlock> SharedMemoryBlock::OpenOrCreate(std::string_view name, std::size_t size,
                                                                   const Initialiser& initialise,
                                                                   std::string* error) {
    const std::string systemName = SystemName(name);
    const std::size_t bytes = kHeaderBytes + size;
    // A block removed between our two attempts is simply created on the next round.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool created = fd >= 0;
        if (!created) {
            if (errno != EEXIST) {
                SetError(error, SystemError("shm_open"));
                return nullptr;
            }
            fd = shm_open(systemName.c_str(), O_RDWR | O_CLOEXEC, 0);
            if (fd < 0) {
                if (errno == ENOENT) continue;
                SetError(error, SystemError("shm_open"));
                return nullptr;
            }
        } else if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            SetError(error, SystemError("create"));
            shm_unlink(systemName.c_str());
            close(fd);
            return nullptr;
        }
        if (!created && !WaitForSize(fd, bytes, error)) {
            close(fd);
            return nullptr;
        }
        void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (mapping == MAP_FAILED) {
            SetError(error, SystemError("mmap"));
            if (created) shm_unlink(systemName.c_str());
            return nullptr;
        }
        auto* header = static_cast<BlockHeader*>(mapping);
        if (created) {
            header->size = static_cast<uint32_t>(size);
            if (initialise) initialise(static_cast<uint8_t*>(mapping) + kHeaderBytes, size);
            ReadyFlag(mapping).store(kReady, std::memory_order_release);
        } else if (!WaitUntilReady(mapping, error) || header->size != size) {
            if (header->size != size) SetError(error, "exists with another size");
            munmap(mapping, bytes);
            return nullptr;
        }
        return std::unique_ptr<SharedMemoryBlock>(new SharedMemoryBlock(systemName, mapping, bytes, size, created));
    }
    SetError(error, "removed while being opened");
    return nullptr;
}

}  // namespace platform
