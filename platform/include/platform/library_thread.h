#pragma once
// A thread that runs the library's code. A library may be unloaded while one of its
// threads is still on its way out; the unload must not unmap code that the thread is
// still running (see thread_exit.h). On Linux the thread's way out lies in the system's
// shared libraries; in a Windows DLL the C++ runtime's and winpthread's thread code are
// linked into the DLL itself, so there a library thread is started by the system's
// thread call and ends through the system's thread exit straight after its body.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#if !defined(_WIN32)
#include <thread>
#endif

namespace platform {

class ThreadExitWatch;

// How long a close or an unload gives a library thread it has asked to end (the step the
// thread is in, a transfer or an action, included) before it lets the thread run on.
inline constexpr uint32_t kThreadEndLimitMs = 1000;

// Where a library thread is ended: at a close, where it may be joined, or at the
// library's unload, where the loader holds its lock and no thread is joined.
enum class EndingAt { Close, Unload };

class LibraryThread {
public:
    LibraryThread() = default;
    // Starts `body` (a callable, which may be move-only) on a new thread, followed from
    // its start by `watch` when one is given. Throws std::system_error when no thread
    // can be started.
    template <typename Body, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Body>, LibraryThread>>>
    explicit LibraryThread(Body&& body, ThreadExitWatch* watch = nullptr) {
        Start(std::make_unique<Callable<std::decay_t<Body>>>(std::forward<Body>(body)), watch);
    }
    // A thread still joinable is let go, as Detach does.
    ~LibraryThread();
    LibraryThread(LibraryThread&& other) noexcept;
    LibraryThread& operator=(LibraryThread&& other) noexcept;
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;

    bool Joinable() const;
    // Waits until the thread has ended. Never under the loader lock: on Windows a thread's
    // end needs it.
    void Join();
    void Detach();

    struct Runnable {
        virtual ~Runnable() = default;
        virtual void Run() = 0;
    };

private:
    template <typename Body>
    struct Callable final : Runnable {
        explicit Callable(Body&& b) : body(std::move(b)) {}
        explicit Callable(const Body& b) : body(b) {}
        void Run() override { body(); }
        Body body;
    };
    void Start(std::unique_ptr<Runnable> body, ThreadExitWatch* watch);

#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    std::thread thread_;
#endif
};

// The one way a library thread is ended, once its owner has asked it to end (a flag, an
// event, an interrupted wait): waits up to `limitMs` until the thread has left the
// library's code (`watch` follows it), then joins it at a close or lets it go at the
// unload. A thread still there at the limit is let go and runs on; the library is then
// kept mapped for the rest of the process (KeepThisLibraryLoaded), so that its code never
// goes from under it. The owner keeps what such a thread uses. True when the thread
// has gone.
bool EndLibraryThread(LibraryThread& thread, const ThreadExitWatch& watch, EndingAt at,
                      uint32_t limitMs = kThreadEndLimitMs);

// The unload has begun: on Windows a library thread that ends from now on cannot take
// the loader lock that the unload holds, so it leaves without it, and one that begins
// only after the unload (kept mapped for it) leaves at once. It holds until the next
// load (EndLibraryUnload). Nothing on Linux.
void BeginLibraryUnload();
void EndLibraryUnload();

}  // namespace platform
