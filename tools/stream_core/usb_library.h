#pragma once
// libTz3_Usb.so loaded by file name with its exports bound by name, as any host program
// does it: nothing here links against the library.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/shared_library.h"
#include "usblib/include/tz3_usb.h"

namespace tz3host {

struct UsbLibrary {
    // Loads "Tz3_Usb.dll" (libTz3_Usb.so here), first from `directory` (the executable's
    // own when empty), and binds every export. False, with `error` set, when the library
    // or one export is missing.
    bool Load(const std::filesystem::path& directory = {});
    // Loads the library under the file name a host was given ("libTz3_Usb.so.1", or a
    // path), as the system's loader finds it, and binds every export.
    bool LoadFile(const std::filesystem::path& file);
    void Unload();
    const std::string& Error() const { return error_; }

    decltype(&::Open_Cam) Open_Cam = nullptr;
    decltype(&::Close_Cam) Close_Cam = nullptr;
    decltype(&::Check_Device_Availability) Check_Device_Availability = nullptr;
    decltype(&::Control_Command) Control_Command = nullptr;
    decltype(&::Set_Timeouts) Set_Timeouts = nullptr;
    decltype(&::Set_Image_Buffer) Set_Image_Buffer = nullptr;
    decltype(&::Get_Pending_Buffer) Get_Pending_Buffer = nullptr;
    decltype(&::Cancel_Images) Cancel_Images = nullptr;
    decltype(&::Get_Image_Queued) Get_Image_Queued = nullptr;
    decltype(&::Get_Transfer_Parameters) Get_Transfer_Parameters = nullptr;
    decltype(&::Set_Transfer_Parameters) Set_Transfer_Parameters = nullptr;
    decltype(&::Enable_Message_Log) Enable_Message_Log = nullptr;
    decltype(&::Driver_Status_Info) Driver_Status_Info = nullptr;

private:
    template <typename Function>
    bool Bind(Function& function, const char* name);
    bool BindExports();

    platform::SharedLibrary module_;
    std::string error_;
};

}  // namespace tz3host
