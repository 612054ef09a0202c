#pragma once
// A mutex shared by name between the processes of one user, with the abandoned state
// of a Windows mutex: when a holder dies, the next process to lock it is told once
// that it was abandoned, and owns it. On Linux built on a robust process-shared mutex in
// a named shared-memory block (see shared_memory.h for naming and ownership); on Windows
// it is a named Windows mutex.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class NamedMutex {
public:
    enum class LockResult {
        Acquired,
        Abandoned,  // acquired; its previous holder died holding it
        Timeout,
        Failed,
    };

    // Opens the mutex `name`, creating it not owned. nullptr on failure (reason in `error`).
    static std::unique_ptr<NamedMutex> OpenOrCreate(std::string_view name, std::string* error = nullptr);
    // Does not release a lock held: whoever locks must unlock before the mutex is closed.
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits at most `timeoutMs` (on the monotonic clock). A thread may lock again what
    // it holds, as with a Windows mutex; each lock needs its unlock.
    LockResult Lock(uint32_t timeoutMs);
    // False when the calling thread does not hold the mutex.
    bool Unlock();

private:
    struct Native;  // the system's object behind the name
    explicit NamedMutex(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace platform
