#pragma once
// The last step of a library thread that an unload waits for. Windows unmaps a DLL as
// soon as its DllMain returns from the detach, and the unload returns as soon as the
// thread has said it ends; the thread must then run none of the library's code any
// more (its own return path, the C++ runtime's thread wrapper and winpthread are all
// inside the DLL). On Windows this ends the thread at once; on Linux it returns, and
// the thread ends normally.
namespace platform {

void EndThreadForUnload();

}  // namespace platform
