#include "platform/named_mutex.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "platform/shared_memory.h"

namespace platform {
namespace {

pthread_mutex_t* MutexIn(SharedMemoryBlock& block) { return reinterpret_cast<pthread_mutex_t*>(block.Data()); }

// Robust, so that a holder's death hands the mutex on as abandoned instead of leaving
// it locked for good; recursive, as a Windows mutex is for the thread that holds it.
bool InitialiseMutex(uint8_t* data) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(new (data) pthread_mutex_t, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

timespec DeadlineAfter(uint32_t timeoutMs) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

struct NamedMutex::Native {
    std::unique_ptr<SharedMemoryBlock> block;
};

NamedMutex::NamedMutex(std::unique_ptr<Native> native) : native_(std::move(native)) {}

NamedMutex::~NamedMutex() = default;

std::unique_ptr<NamedMutex> NamedMutex::OpenOrCreate(std::string_view name, std::string* error) {
    bool initialised = true;
    auto block = SharedMemoryBlock::OpenOrCreate(
        name, sizeof(pthread_mutex_t), [&](uint8_t* data, std::size_t) { initialised = InitialiseMutex(data); },
        error);
    if (block == nullptr) return nullptr;
    if (!initialised) {
        // A block without a working mutex must not stay behind under the name.
        block->Unlink();
        if (error != nullptr) *error = "mutex initialisation failed";
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::make_unique<Native>(Native{std::move(block)})));
}

NamedMutex::LockResult NamedMutex::Lock(uint32_t timeoutMs) {
    const timespec deadline = DeadlineAfter(timeoutMs);
    int rc;
    do {
        rc = pthread_mutex_clocklock(MutexIn(*native_->block), CLOCK_MONOTONIC, &deadline);
    } while (rc == EINTR);
    switch (rc) {
        case 0:
            return LockResult::Acquired;
        case EOWNERDEAD:
            // Without this every later locker would get ENOTRECOVERABLE.
            pthread_mutex_consistent(MutexIn(*native_->block));
            return LockResult::Abandoned;
        case ETIMEDOUT:
            return LockResult::Timeout;
        default:
            return LockResult::Failed;
    }
}

bool NamedMutex::Unlock() { return pthread_mutex_unlock(MutexIn(*native_->block)) == 0; }

}  // namespace platform
