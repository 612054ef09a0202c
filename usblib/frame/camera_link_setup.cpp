#include "usblib/frame/camera_link_setup.h"

#include "protocol/interface_telegrams.h"
#include "protocol/telegram.h"
#include "usblib/image/image_commands.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/library_log.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

// An open's log lines carry 1 in the handle column.
void* const kOpenHandleColumn = HandleColumn(1);

uint32_t SendShort(void* handle, uint16_t code, uint8_t* response, uint32_t responseLength) {
    uint8_t command[protocol::kShortTelegramSize] = {};
    protocol::BuildShortTelegram(command, code);
    return Control_Command(handle, command, sizeof command, response, responseLength);
}

}  // namespace

void ConfigureCameraLink(DeviceEntry& entry, void* handle) {
    constexpr uint32_t kClResponse = protocol::kClConfigurationSize;
    constexpr uint32_t kBaudResponse = protocol::kClBaudrateAnswerSize;
    uint8_t answer[kClResponse] = {};
    if (SendShort(handle, protocol::code::GET_CL_CONFIGURATION, answer, kClResponse) == 0) {
        protocol::ClConfiguration latest = protocol::ReadClConfiguration(answer).value_or(protocol::ClConfiguration{});
        if ((latest.L & 0x4) == 0) {
            uint8_t command[kClResponse] = {};
            protocol::ClConfiguration wanted = latest;
            wanted.L = static_cast<uint8_t>(latest.L | 0x4);
            protocol::BuildClConfiguration(command, protocol::code::SET_CL_CONFIGURATION, wanted);
            uint8_t setAnswer[kClResponse] = {};
            const uint32_t result = Control_Command(handle, command, kClResponse, setAnswer, kClResponse);
            latest = protocol::ReadClConfiguration(setAnswer).value_or(protocol::ClConfiguration{});
            if (result == 0) {
                entry.clock_frequency = latest.F;
                entry.cl_param_t = latest.T;
            }
        }
        LogMessage(kLogOpenClose, kOpenHandleColumn, "Open_Cam_Ext: cl_param F:%dMhz,L:0x%x,D:%d,T:0x%x",
                   latest.F / 1000000, latest.L, latest.D, latest.T);
    }
    uint8_t baud[kBaudResponse] = {};
    if (SendShort(handle, protocol::code::GET_CL_BAUDRATE, baud, kBaudResponse) == 0) {
        LogMessage(kLogOpenClose, kOpenHandleColumn, "Open_Cam_Ext: cl_baud %d",
                   protocol::ReadClBaudrate(baud).value_or(0));
    }
}

void QueryUsbInterface(DeviceEntry& entry, void* handle) {
    uint32_t value = 0;
    if (Get_USB_Interface_Params(handle, &value) == 0) {
        LogMessage(kLogSteps, kOpenHandleColumn, "Open_Cam_Ext: USB Zentrill connected.");
        entry.interface_params_ok = 1;
        Send_Cancel_Image(handle);
    } else {
        entry.interface_params_ok = 0;
    }
}

}  // namespace tz3usb
