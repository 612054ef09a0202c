#include "tools/stream_core/usb_library.h"

namespace tz3host {

template <typename Function>
bool UsbLibrary::Bind(Function& function, const char* name) {
    function = reinterpret_cast<Function>(module_.FindExport(name));
    if (function == nullptr && error_.empty()) error_ = std::string("export ") + name + " missing";
    return function != nullptr;
}

bool UsbLibrary::Load(const std::filesystem::path& directory) {
    error_.clear();
    if (!module_.Load("Tz3_Usb.dll", directory)) {
        error_ = module_.LastError();
        return false;
    }
    return BindExports();
}

bool UsbLibrary::LoadFile(const std::filesystem::path& file) {
    error_.clear();
    if (!module_.LoadFile(file)) {
        error_ = module_.LastError();
        return false;
    }
    return BindExports();
}

bool UsbLibrary::BindExports() {
    // Every bind runs, so that the first missing name is reported.
    const bool bound = Bind(Open_Cam, "Open_Cam") & Bind(Close_Cam, "Close_Cam") &
                       Bind(Check_Device_Availability, "Check_Device_Availability") &
                       Bind(Control_Command, "Control_Command") & Bind(Set_Timeouts, "Set_Timeouts") &
                       Bind(Set_Image_Buffer, "Set_Image_Buffer") & Bind(Get_Pending_Buffer, "Get_Pending_Buffer") &
                       Bind(Cancel_Images, "Cancel_Images") & Bind(Get_Image_Queued, "Get_Image_Queued") &
                       Bind(Get_Transfer_Parameters, "Get_Transfer_Parameters") &
                       Bind(Set_Transfer_Parameters, "Set_Transfer_Parameters") &
                       Bind(Enable_Message_Log, "Enable_Message_Log") & Bind(Driver_Status_Info, "Driver_Status_Info");
    if (!bound) {
        const std::string why = error_;
        Unload();
        error_ = why;
    }
    return bound;
}

void UsbLibrary::Unload() { *this = UsbLibrary{}; }

}  // namespace tz3host
