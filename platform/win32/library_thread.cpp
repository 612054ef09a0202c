#include "platform/library_thread.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/thread_exit.h"
#include "platform/win32/library_thread_record.h"

namespace platform {

namespace {

// Every library thread that has not left the process yet. A record is kept here until
// then, so that the thread's first write (`started`) never meets freed memory, whoever
// else let the record go.
struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<LibraryThreadRecord>> threads;
    // At a program's exit the static objects go while its threads still run; at a DLL's
    // unload a thread may wait inside the system's thread exit. The records of threads
    // not yet ended are left to the process's end, never freed under them.
    ~Registry() {
        for (auto& record : threads) {
            if (!record->Ended()) (void)new std::shared_ptr<LibraryThreadRecord>(std::move(record));
        }
    }
};
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Set while the library's unload runs, under the loader lock.
std::atomic<bool> g_unloadUnderWay{false};

struct ThreadStart {
    std::unique_ptr<LibraryThread::Runnable> body;
    LibraryThreadRecord* record;
};

// The body and everything it captured are gone when this returns.
__attribute__((noinline)) void RunBody(ThreadStart* start) {
    std::unique_ptr<ThreadStart> owned(start);
    owned->body->Run();
}

// A thread's way out while the unload holds the loader lock: ExitThread would wait for
// that lock (and so be seen by no one to end); ending itself outright it needs no lock,
// and its handle is signalled at once. Its stack is the system's to keep: this happens
// once per unload at most for each library thread.
[[noreturn]] void LeaveDuringUnload() {
    TerminateThread(GetCurrentThread(), 0);
    ExitThread(0);
}

DWORD WINAPI ThreadMain(void* parameter) {
    LibraryThreadRecord* record = static_cast<ThreadStart*>(parameter)->record;
    record->started.store(true, std::memory_order_release);
    // Begun only after an unload (the loader lock kept it waiting): the library was
    // kept mapped for it, and its work is over.
    if (g_unloadUnderWay.load(std::memory_order_acquire)) {
        delete static_cast<ThreadStart*>(parameter);
        LeaveDuringUnload();
    }
    RunBody(static_cast<ThreadStart*>(parameter));
    // From here on only calls into the system: a thread that returned instead would
    // run the C++ runtime's thread code, which is linked into the DLL.
    if (g_unloadUnderWay.load(std::memory_order_acquire)) LeaveDuringUnload();
    ExitThread(0);
}

}  // namespace

void BeginLibraryUnload() { g_unloadUnderWay.store(true, std::memory_order_release); }
void EndLibraryUnload() { g_unloadUnderWay.store(false, std::memory_order_release); }

bool LibraryThreadRecord::Ended() const { return WaitForSingleObject(static_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0; }

LibraryThreadRecord::~LibraryThreadRecord() {
    if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
}

void LibraryThread::Start(std::unique_ptr<Runnable> body, ThreadExitWatch* watch) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body), nullptr});
    auto record = std::make_shared<LibraryThreadRecord>();
    start->record = record.get();
    // Suspended until it is recorded: an unload must know of it before it can run.
    HANDLE thread = CreateThread(nullptr, 0, ThreadMain, start.get(), CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    HANDLE watched = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &watched,
                         SYNCHRONIZE | THREAD_SUSPEND_RESUME, FALSE, 0)) {
        const DWORD why = GetLastError();
        // Never resumed: it ran none of the body.
        TerminateThread(thread, 0);
        CloseHandle(thread);
        throw std::system_error(static_cast<int>(why), std::system_category());
    }
    record->handle = watched;
    if (watch != nullptr) watch->Follow(record);
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        // Threads that have left the process are forgotten here, so the list stays short.
        std::erase_if(registry.threads, [](const auto& r) { return r->Ended(); });
        registry.threads.push_back(std::move(record));
    }
    start.release();  // the thread owns it now
    ResumeThread(thread);
    handle_ = thread;
}

LibraryThread::~LibraryThread() { Detach(); }

LibraryThread::LibraryThread(LibraryThread&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

LibraryThread& LibraryThread::operator=(LibraryThread&& other) noexcept {
    if (this != &other) {
        Detach();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

bool LibraryThread::Joinable() const { return handle_ != nullptr; }

void LibraryThread::Join() {
    if (handle_ == nullptr) return;
    WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
    Detach();
}

void LibraryThread::Detach() {
    if (handle_ == nullptr) return;
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

}  // namespace platform
