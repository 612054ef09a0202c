#pragma once
// A test host of the interface library: it gives the process its own settings folder
// and emulated bus settings, then loads libTz3_Usb.so by name and binds every export by
// name, as host programs do. Destroying it unloads the library (its unload runs).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/shared_library.h"
#include "protocol/telegram.h"
#include "tests/usblib/device/own_bus_key.h"
#include "usblib/include/tz3_usb.h"

namespace tz3test {

// A fresh temporary folder, removed with its contents at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tz3lib-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

#define TZ3_EXPORTS(X)                                                                                       \
    X(Open_Cam) X(Open_Cam_Ext) X(Close_Cam) X(Check_Device_Availability) X(Get_Generation_Count)           \
    X(Get_Camera_Error) X(Set_Image_Parameters) X(Get_Byterate_Data) X(Set_Driver_Event) X(Save_Protocol)    \
    X(Set_Protocol) X(Get_Protocol) X(Camera_Debug_Info) X(Control_Command) X(Set_Timeouts)                  \
    X(Set_Image_Buffer) X(Get_Pending_Buffer) X(Cancel_Images) X(Get_Image_Queued)                            \
    X(Get_Transfer_Parameters) X(Set_Transfer_Parameters) X(Enable_Message_Log) X(Enable_Error_Messages)     \
    X(Driver_Status_Info)

struct Exports {
#define TZ3_MEMBER(name) decltype(&::name) name = nullptr;
    TZ3_EXPORTS(TZ3_MEMBER)
#undef TZ3_MEMBER
};

// Selects the names every program on the machine shares for the emulated cameras' named
// objects, for tests about those names, instead of the test's own bus key.
struct SharedObjectNames {};

// The library loaded with TZ3_USB_SIM = `sim` (unset when null) on the test's own bus
// key and a settings folder of its own. Files that the settings folder should hold at
// load are written by `prepare`.
class LibraryHost {
public:
    static constexpr const char* kLogEverything = "logging=0xFFFFDFFF";

    explicit LibraryHost(const char* sim, const std::string& settings = kLogEverything, bool withLog = true)
        : LibraryHost(sim, settings, withLog, true) {}
    LibraryHost(SharedObjectNames, const char* sim) : LibraryHost(sim, kLogEverything, true, false) {}
    ~LibraryHost() { library_.Unload(); }

    void Load() {
        library_.Load("Tz3_Usb.dll");
#define TZ3_BIND(name) api.name = reinterpret_cast<decltype(api.name)>(library_.FindExport(#name));
        TZ3_EXPORTS(TZ3_BIND)
#undef TZ3_BIND
    }
    void Unload() {
        library_.Unload();
        api = Exports{};
    }

    bool Loaded() const { return library_.IsLoaded() && api.Open_Cam != nullptr; }
    const std::filesystem::path& Folder() const { return folder_.path(); }
    std::string Log() const { return ReadFile(folder_.path() / "tz3_USB.log"); }

    // GET_CAMERA_TYPE; the serial number is at byte 8 of the answer.
    uint32_t GetCameraType(void* handle, uint32_t* serial = nullptr) const {
        uint8_t command[5] = {};
        protocol::WriteU16(command, protocol::code::GET_CAMERA_TYPE);
        protocol::WriteU16(command + 2, 5);
        uint8_t response[23] = {};
        const uint32_t result = api.Control_Command(handle, command, sizeof command, response, sizeof response);
        if (serial != nullptr) *serial = protocol::ReadU32(response + 8);
        return result;
    }

    Exports api;

private:
    LibraryHost(const char* sim, const std::string& settings, bool withLog, bool ownBus) {
        if (sim != nullptr) {
            setenv("TZ3_USB_SIM", ownBus ? OnOwnBus(sim).c_str() : sim, 1);
        } else {
            unsetenv("TZ3_USB_SIM");
        }
        setenv("TZ3_USB_DATA_DIR", folder_.path().string().c_str(), 1);
        if (!settings.empty()) WriteFile(folder_.path() / "TZ3_Usb_param.ini", settings);
        if (withLog) WriteFile(folder_.path() / "tz3_USB.log", "");
        Load();
    }

    TempFolder folder_;
    platform::SharedLibrary library_;
};

}  // namespace tz3test
