#pragma once
// The library's life in a process: load and unload, the process's bus, and the hand-over
// of both to a child of fork.
#include <memory>
#include <string>

#include "usblib/device/usb_bus.h"

namespace tz3usb {

// Load: maps SharedUsage, opens the log, then takes `bus` as the process's bus
// (`busError`, when not empty, is logged as an error and the bus has no cameras).
// False when SharedUsage cannot be mapped; the library then finds no camera.
bool LibraryLoad(std::unique_ptr<usbdev::UsbBus> bus, const std::string& busError);
// Unload: closes every open record (no image thread runs on), unmaps SharedUsage, ends
// the log and frees the table and the bus.
void LibraryUnload();
// The unload of a Windows process that is ending: the system has already ended every
// other thread, wherever it was, perhaps holding one of the library's locks, and closes
// the devices, files and mappings itself. Only the counters of the shared block that
// other processes read are put right (they take no lock); nothing waits, nothing is
// freed, and no line is logged.
void LibraryUnloadAtProcessEnd();
// The process's bus; nullptr before load, after unload or when the load failed.
usbdev::UsbBus* Bus();

// Why the library could not have its shared usage block when it was loaded (it then
// finds no camera); empty when it could.
std::string SharedUsageProblem();

// In a child of fork: forgets the parent's records and bus (calls on the parent's
// handles then find nothing) and takes a bus of its own. Nothing in the parent.
void LeaveParentDevicesAfterFork();

}  // namespace tz3usb
