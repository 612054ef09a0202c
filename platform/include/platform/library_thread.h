#pragma once
// A thread that runs the library's code. A library may be unloaded while one of its
// threads is still on its way out; the unload must not unmap code that the thread is
// still running (see thread_exit.h). On Linux the thread's way out lies in the system's
// shared libraries; in a Windows DLL the C++ runtime's and winpthread's thread code are
// linked into the DLL itself, so there a library thread is started by the system's
// thread call and ends through the system's thread exit straight after its body.
#include <memory>
#include <type_traits>
#include <utility>
#if !defined(_WIN32)
#include <thread>
#endif

namespace platform {

class ThreadExitWatch;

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

}  // namespace platform
