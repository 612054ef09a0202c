#pragma once
// The programmer's one link to the camera: the interface library bound by file name,
// the open state, the connected flag and the camera handle, with one operation per
// telegram. Used only on the GUI thread (no lock); the library serialises the bus.
#include <cstdint>
#include <filesystem>

#include "platform/shared_library.h"
#include "protocol/error_words.h"
#include "usblib/include/tz3_usb.h"

namespace vrdmon {

using CamHandle = void*;
struct ProgrammerTelegram;

// The library's exports that the programmer binds, by name, in this order. Their types
// are the public header's, so that a changed signature fails to compile here.
struct LibraryEntryPoints {
    decltype(&::Open_Cam) Open_Cam = nullptr;
    decltype(&::Get_Camera_Error) Get_Camera_Error = nullptr;
    decltype(&::Check_Device_Availability) Check_Device_Availability = nullptr;
    decltype(&::Open_Cam_Ext) Open_Cam_Ext = nullptr;
    decltype(&::Close_Cam) Close_Cam = nullptr;
    decltype(&::Get_Generation_Count) Get_Generation_Count = nullptr;
    decltype(&::Get_Pending_Buffer) Get_Pending_Buffer = nullptr;
    decltype(&::Get_Image_Queued) Get_Image_Queued = nullptr;
    decltype(&::Set_Image_Buffer) Set_Image_Buffer = nullptr;
    decltype(&::Cancel_Images) Cancel_Images = nullptr;
    decltype(&::Control_Command) Control_Command = nullptr;
    decltype(&::Set_Timeouts) Set_Timeouts = nullptr;
};

// The library's file name as the programmer asks for it; the platform layer maps it.
inline constexpr const char* kInterfaceLibraryName = "Tz3_Usb.dll";

using protocol::kProgrammerWrongParameter;
inline constexpr uint32_t kAnswerTooShort = protocol::kProgrammerAnswerTooShort;
// The highest device number that CountCameras probes.
inline constexpr uint32_t kHighestProbedDeviceNumber = 9;

// Binds the library and all twelve entry points: 0 on success, 1 otherwise. A
// library that lacks an export stays loaded. `module` receives the loaded library.
uint32_t BindInterfaceLibrary(platform::SharedLibrary* module);
// Unloads the library and forgets the entry points; returns 0.
uint32_t UnbindInterfaceLibrary(platform::SharedLibrary* module);
// Where BindInterfaceLibrary looks first (default: the executable's directory). Tests
// point it at a library of their own.
void SetInterfaceLibraryDirectory(const std::filesystem::path& directory);

class CameraConnection {
public:
    uint32_t state = 0;      // 1 while the camera is open through the library
    uint32_t connected = 0;  // set and cleared by the connection window
    platform::SharedLibrary libraryModule;
    uint32_t deviceNumber = 0;  // of the last successful open
    // What the camera of the last successful open is, as the library's status request 6
    // tells: 0 real (also when the library cannot tell), 1 emulated in the library,
    // 2 emulated on a real USB stack.
    uint32_t openedCameraKind = 0;
    CamHandle cameraHandle = nullptr;

    ~CameraConnection();

    // Opens device n. timeLimitMs 0: one attempt and, on failure, one more at once;
    // otherwise retries without pause until the time limit has passed.
    uint32_t OpenCamera(uint32_t n, uint32_t timeLimitMs);
    uint32_t CloseCamera();
    // Above 1 means more than one camera is connected.
    int CountCameras();
    uint32_t SendTelegram(const uint8_t* command, uint32_t commandLength, uint8_t* response, uint32_t responseLength,
                          uint32_t timeLimitMs);

    uint32_t SendOpenDevice(uint16_t code);
    uint32_t SendEraseFlash();
    uint32_t SendProgFlash(uint32_t firstAddress, uint32_t count, const uint8_t* data);
    uint32_t SendClearFixed();
    uint32_t SendProgFixed(uint32_t firstAddress, uint32_t count, const uint8_t* data);
    uint32_t SendReadFlash(uint32_t firstAddress, uint32_t count, uint8_t* out);
    uint32_t SendCloseDevice();
    uint32_t SendReboot();
    uint32_t SendGetCameraType(uint16_t* type1, uint16_t* type2, uint32_t* serialNumber);

    const LibraryEntryPoints& EntryPoints() const;

private:
    bool Ready() const { return state == 1 && connected == 1; }
    uint32_t SendBlock(const ProgrammerTelegram& telegram, uint32_t firstAddress, uint32_t count, const uint8_t* data);
};

// The program-wide instance.
CameraConnection& TheCameraConnection();

}  // namespace vrdmon
