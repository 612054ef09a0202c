// Get_Transfer_Parameters / Set_Transfer_Parameters: the size of a data request, the
// camera-link clock and its T byte, the USB interface's alternate setting (bulk or
// isochronous image endpoint) and the camera's USB interface parameter.
#include <array>
#include <cstdint>
#include <mutex>

#include "protocol/error_words.h"
#include "protocol/interface_telegrams.h"
#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"
#include "usblib/frame/device_table.h"
#include "usblib/frame/endpoints.h"
#include "usblib/frame/no_throw.h"
#include "usblib/image/available_entry.h"
#include "usblib/image/image_commands.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

namespace usb = protocol::usb;

// Which array entries a byte length covers.
enum ParameterIndex : int32_t {
    kPacketsPerRequest = 0,
    kClockFrequency = 1,
    kClParamT = 2,
    kAltSetting = 3,
    kInterfaceParam = 4,
};
bool Covers(int32_t lengthBytes, ParameterIndex index) {
    return lengthBytes >= static_cast<int32_t>(sizeof(uint32_t)) * (index + 1);
}

using protocol::ClConfiguration;
using ClAnswer = std::array<uint8_t, protocol::kClConfigurationSize>;

uint32_t GetClConfiguration(void* handle, ClConfiguration& out) {
    std::array<uint8_t, protocol::kShortTelegramSize> command{};
    ClAnswer answer{};
    protocol::BuildShortTelegram(command, protocol::code::GET_CL_CONFIGURATION);
    const uint32_t result = Control_Command(handle, command.data(), command.size(), answer.data(), answer.size());
    if (result == 0) out = protocol::ReadClConfiguration(answer).value_or(ClConfiguration{});
    return result;
}

uint32_t SetClConfiguration(void* handle, const ClConfiguration& wanted, ClConfiguration& answered) {
    std::array<uint8_t, protocol::kClConfigurationSize> command{};
    ClAnswer answer{};
    protocol::BuildClConfiguration(command, protocol::code::SET_CL_CONFIGURATION, wanted);
    const uint32_t result = Control_Command(handle, command.data(), command.size(), answer.data(), answer.size());
    if (result == 0) answered = protocol::ReadClConfiguration(answer).value_or(ClConfiguration{});
    return result;
}

// A new clock goes to the camera with L and D as the camera has them and the T byte
// the record holds.
uint32_t ApplyClock(DeviceEntry& entry, void* handle) {
    ClConfiguration current;
    if (const uint32_t result = GetClConfiguration(handle, current); result != 0) return result;
    ClConfiguration answered;
    const uint32_t result = SetClConfiguration(
        handle, ClConfiguration{entry.clock_frequency, current.L, current.D, static_cast<uint8_t>(entry.cl_param_t)},
        answered);
    if (result == 0) {
        entry.clock_frequency = answered.F;
        entry.cl_param_t = answered.T;
    }
    return result;
}

// Selects the alternate setting in the kit, which keeps the driver handle, and finds
// the image endpoint of the new setting.
uint32_t ApplyAltSetting(DeviceEntry& entry, void* handle, uint32_t setting) {
    usbdev::UsbDeviceObject& device = *entry.UsbDevice;
    if (setting > 1 || static_cast<int>(setting) > device.AltIntfcCount()) return usb::kWrongParameter;
    if (static_cast<int>(setting) == device.AltIntfc()) return 0;
    // Waits for an image in flight to end (within its own limits): its endpoint goes.
    std::lock_guard<std::recursive_mutex> endpoints(entry.imageEndpointLock);
    entry.BulkImageIn = nullptr;
    entry.IsoImageIn = nullptr;
    if (!device.SetAltIntfc(static_cast<int>(setting))) {
        LogMessage(kLogError, handle, "Set_Transfer_Parameters: alternate setting %d refused", setting);
        FindEndpoints(entry);
        return usb::kOpenOrMutex;
    }
    FindEndpoints(entry);
    entry.alt_setting = setting;
    return 0;
}

uint32_t GetTransferParameters(void* handle, uint32_t* parameters, int32_t lengthBytes) {
    DeviceUse entry = FindAvailableEntry(handle, kLogOpenClose, "Get_Transfer_Parameters: Get device failure",
                                         "Get_Transfer_Parameters: device not avaiable");
    if (!entry) return usb::kDeviceNotFound;
    if (!Covers(lengthBytes, kPacketsPerRequest) || parameters == nullptr) return usb::kWrongParameter;
    parameters[kPacketsPerRequest] = entry->packets_per_request;
    if (Covers(lengthBytes, kClockFrequency)) {
        ClConfiguration answered;
        if (GetClConfiguration(handle, answered) == 0) {
            entry->clock_frequency = answered.F;
            entry->cl_param_t = answered.T;
            parameters[kClockFrequency] = answered.F;
        } else {
            parameters[kClockFrequency] = 0;
        }
    }
    if (Covers(lengthBytes, kClParamT)) parameters[kClParamT] = entry->cl_param_t;
    if (Covers(lengthBytes, kAltSetting)) parameters[kAltSetting] = entry->alt_setting;
    if (Covers(lengthBytes, kInterfaceParam)) parameters[kInterfaceParam] = entry->interface_param;
    return 0;
}

uint32_t SetTransferParameters(void* handle, const uint32_t* parameters, int32_t lengthBytes) {
    DeviceUse entry = FindAvailableEntry(handle, kLogOpenClose, "Set_Transfer_Parameter: Get device failure",
                                         "Set_Transfer_Parameters: device not avaiable");
    if (!entry) return usb::kDeviceNotFound;
    if (!Covers(lengthBytes, kPacketsPerRequest)) return 0;
    if (parameters == nullptr) return usb::kWrongParameter;
    // Every image transfer divides by the packets per request.
    if (parameters[kPacketsPerRequest] == 0) {
        LogMessage(kLogError, handle, "Set_Transfer_Parameters: packets per request must not be 0");
        return usb::kWrongParameter;
    }
    uint32_t result = 0;
    entry->packets_per_request = parameters[kPacketsPerRequest];
    if (Covers(lengthBytes, kClockFrequency)) {
        entry->clock_frequency = parameters[kClockFrequency];
        result = ApplyClock(*entry, handle);
    }
    // Reaches the camera only with the next change of the clock.
    if (Covers(lengthBytes, kClParamT)) entry->cl_param_t = parameters[kClParamT];
    if (Covers(lengthBytes, kAltSetting)) {
        if (const uint32_t changed = ApplyAltSetting(*entry, handle, parameters[kAltSetting]); changed != 0) {
            return changed;
        }
    }
    if (Covers(lengthBytes, kInterfaceParam)) {
        entry->interface_param = parameters[kInterfaceParam];
        result = Set_USB_Interface_Params(handle, static_cast<uint16_t>(parameters[kInterfaceParam]));
        if (result != 0) LogMessage(kLogError, handle, "Set_Transfer_Parameters: Set_USB_Interface_Params failed.");
    }
    return result;
}

}  // namespace
}  // namespace tz3usb

// No exception leaves the library (see NoThrow).
extern "C" {

TZ3_USB_API uint32_t Get_Transfer_Parameters(void* handle, uint32_t* parameters, int32_t lengthBytes) {
    return tz3usb::NoThrow(protocol::usb::kOpenOrMutex,
                           [&] { return tz3usb::GetTransferParameters(handle, parameters, lengthBytes); });
}

TZ3_USB_API uint32_t Set_Transfer_Parameters(void* handle, const uint32_t* parameters, int32_t lengthBytes) {
    return tz3usb::NoThrow(protocol::usb::kOpenOrMutex,
                           [&] { return tz3usb::SetTransferParameters(handle, parameters, lengthBytes); });
}

}  // extern "C"
