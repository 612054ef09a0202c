#pragma once
// Whether the cameras the interface library reaches are emulated: the library hosts the
// emulated camera whenever TZ3_USB_SIM is set in its process's environment (whatever the
// value, even one it refuses), and real USB otherwise. The programs say so to their user
// and refuse what only a real camera may be spared (the stand-in packet) or needs (full
// restart waits); this is the one place that reads it.
namespace vrdmon {

bool CamerasAreEmulated();

}  // namespace vrdmon
