#include <algorithm>

#include "platform/library_thread.h"
#include "platform/shared_library.h"
#include "platform/thread_exit.h"

namespace platform {

namespace {
// Where the library cannot be kept mapped once its unload has begun (Linux), an unload
// waits this long for a thread it asked to end before it gives up on it.
constexpr uint32_t kUnloadLastResortMs = 60000;
}  // namespace

bool EndLibraryThread(LibraryThread& thread, const ThreadExitWatch& watch, EndingAt at, uint32_t limitMs) {
    const bool canKeep = at == EndingAt::Close || CanKeepLibraryLoadedDuringUnload();
    const bool gone = watch.WaitUntilGone(canKeep ? limitMs : std::max(limitMs, kUnloadLastResortMs));
    if (gone && at == EndingAt::Close) {
        thread.Join();
    } else {
        thread.Detach();
    }
    if (!gone && canKeep) KeepThisLibraryLoaded();
    return gone;
}

}  // namespace platform
