#include "platform/library_thread.h"

#include <unistd.h>

#include "platform/posix/library_thread_record.h"
#include "platform/thread_exit.h"

namespace platform {

// The thread's wrapper and the C++ runtime live in the system's shared libraries,
// outside libTz3_Usb.so: a std::thread serves.
void LibraryThread::Start(std::unique_ptr<Runnable> body, ThreadExitWatch* watch) {
    auto record = std::make_shared<LibraryThreadRecord>();
    thread_ = std::thread([body = std::move(body), record] {
        record->tid.store(gettid());
        body->Run();
    });
    if (watch != nullptr) watch->Follow(std::move(record));
}

LibraryThread::~LibraryThread() { Detach(); }

LibraryThread::LibraryThread(LibraryThread&& other) noexcept = default;

LibraryThread& LibraryThread::operator=(LibraryThread&& other) noexcept {
    Detach();
    thread_ = std::move(other.thread_);
    return *this;
}

// A thread ends on Linux without the loader's lock.
void BeginLibraryUnload() {}
void EndLibraryUnload() {}

bool LibraryThread::Joinable() const { return thread_.joinable(); }

void LibraryThread::Join() {
    if (thread_.joinable()) thread_.join();
}

void LibraryThread::Detach() {
    if (thread_.joinable()) thread_.detach();
}

}  // namespace platform
