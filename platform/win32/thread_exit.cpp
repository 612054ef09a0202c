#include "platform/thread_exit.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/win32/library_thread_record.h"

namespace platform {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(1);

// Where this module (the DLL, or the program the platform layer is linked into) lies
// in memory.
struct ModuleRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};
ModuleRange ThisModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ThisModule), &module)) {
        return {};
    }
    const auto base = reinterpret_cast<uintptr_t>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<uintptr_t>(dos->e_lfanew));
    return {base, base + headers->OptionalHeader.SizeOfImage};
}

uintptr_t InstructionPointer(const CONTEXT& context) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(context.Rip);
#elif defined(__i386__)
    return static_cast<uintptr_t>(context.Eip);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(context.Pc);
#endif
}

// Where a held thread stands; false when it cannot be told.
bool InstructionPointerOf(HANDLE thread, uintptr_t& at) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    // Reading the context also waits until the thread has really stopped.
    if (!GetThreadContext(thread, &context)) return false;
    at = InstructionPointer(context);
    return true;
}

// A thread that is past its `leaving` step is, once its instruction pointer is outside
// this module, inside the system's thread exit: it never comes back. A thread that has
// not started its body waits for the loader lock that the unload holds; held now, it is
// never let go and never runs the library's code.
bool HasLeft(LibraryThreadRecord& thread, const ModuleRange& module) {
    const auto handle = static_cast<HANDLE>(thread.handle);
    if (thread.frozen || WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) return true;
    const bool started = thread.started.load(std::memory_order_acquire);
    if (started && !thread.leaving.load(std::memory_order_acquire)) return false;
    if (SuspendThread(handle) == static_cast<DWORD>(-1)) return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    uintptr_t at = 0;
    const bool known = InstructionPointerOf(handle, at);
    if (known && !thread.started.load(std::memory_order_acquire)) {
        thread.frozen = true;
        return true;
    }
    ResumeThread(handle);
    return known && (at < module.begin || at >= module.end);
}

}  // namespace

ThreadExitWatch::~ThreadExitWatch() = default;

void ThreadExitWatch::Follow(std::shared_ptr<LibraryThreadRecord> thread) {
    std::lock_guard<std::mutex> guard(lock_);
    // Threads that have left the process are forgotten here, so the list stays short.
    std::erase_if(threads_, [](const auto& earlier) {
        return WaitForSingleObject(static_cast<HANDLE>(earlier->handle), 0) == WAIT_OBJECT_0;
    });
    threads_.push_back(std::move(thread));
}

bool ThreadExitWatch::WaitUntilGone(uint32_t timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const ModuleRange module = ThisModule();
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& thread : threads_) {
        while (!HasLeft(*thread, module)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    return true;
}

}  // namespace platform
