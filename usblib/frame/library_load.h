#pragma once
// The library frame: load and unload in a process, the process's bus, the device table's
// life, and the endpoint roles of an open device.
#include <cstdint>
#include <memory>
#include <string>

#include "usblib/frame/device_table.h"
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

// Frees a closed record once the last export inside it has left (see DeviceUse).
void FinishClose(DeviceEntry& entry);
// In a child of fork: forgets the parent's records and bus (calls on the parent's
// handles then find nothing) and takes a bus of its own. Nothing in the parent.
void LeaveParentDevicesAfterFork();

void CreateDeviceTable();
void DestroyDeviceTable();
// Forgets the table without freeing it: a thread that an unload could not stop uses it.
void AbandonDeviceTable();

// Assigns the endpoint roles of the current alternate setting (control in and out,
// bulk or isochronous image in), aborts and resets each, and tells the driver the
// image endpoint's transfer size.
void FindEndpoints(DeviceEntry& entry);
// Tells the driver the transfer size of the image endpoint (bulk if set, else iso).
void SetImageTransferSize(DeviceEntry& entry, uint32_t bytes);

// "VEQ_USB_COM_" + "_" + the device number, on a bus with a key followed by "@" + the key.
std::string DeviceMutexName(uint32_t deviceNumber, const std::string& busKey = {});

}  // namespace tz3usb
