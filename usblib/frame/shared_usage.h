#pragma once
// SharedUsage: the named shared-memory block "TZ3_USB_DLL" of usage counters, mapped by
// every process that has the library loaded. The library only writes these counters
// (other processes read them); they are raised and lowered without a lock.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tz3usb {

inline constexpr const char* kSharedUsageName = "TZ3_USB_DLL";
inline constexpr std::size_t kSharedUsageSize = 1068;
inline constexpr std::size_t kSharedUsageClearedBytes = 1048;  // the creator clears these
inline constexpr std::size_t kProcessCountOffset = 32;
inline constexpr std::size_t kOpenDeviceCounterBase = 35;  // + the process count at the time
inline constexpr std::size_t kOpenDevicesTotalOffset = 44;

// `name` as the named object of a bus with `busKey`: unchanged without a key, else
// followed by "@" and the key, so that buses with keys never share an object.
std::string NameOnBus(const char* name, const std::string& busKey);

// Maps the block of the bus with `busKey` (creating it if needed) and counts this
// process in. False when the block can neither be opened nor created and mapped (`error`
// says why).
bool MapSharedUsage(std::string* error, const std::string& busKey = {});
// Counts this process out; the last process unmaps and removes the block.
void UnmapSharedUsage();
// Counts this process out and leaves the mapping to the ending process's system.
void CountProcessOut();
bool SharedUsageMapped();

// A device was opened fresh: the total, the open-device counter and the byte of the
// record's index go up.
void CountFreshOpen(uint32_t index);
// The last close of a device: the total and the open-device counter go down.
void CountLastClose();
// The record's device byte goes down when its objects have been released.
void CountDeviceReleased(uint32_t index);

// Reads a counter (tests and diagnosis).
uint32_t SharedUsageWord(std::size_t offset);
uint8_t SharedUsageByte(std::size_t offset);

}  // namespace tz3usb
