#include "programmer/library_binding/camera_connection.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "platform/clock.h"
#include "programmer/library_binding/library_error_messages.h"
#include "programmer/library_binding/telegrams.h"
#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"

namespace vrdmon {
namespace {

LibraryEntryPoints g_entryPoints;
// Bound beside the twelve, when the library has it: it tells an emulated camera.
decltype(&::Driver_Status_Info) g_driverStatusInfo = nullptr;
constexpr uint32_t kStatusRequestCameraKind = 6;
std::filesystem::path g_libraryDirectory;

// The twelve exports, by name, in the order they are bound.
template <typename Visit>
void ForEachEntryPoint(LibraryEntryPoints& e, Visit visit) {
    visit("Open_Cam", e.Open_Cam);
    visit("Get_Camera_Error", e.Get_Camera_Error);
    visit("Check_Device_Availability", e.Check_Device_Availability);
    visit("Open_Cam_Ext", e.Open_Cam_Ext);
    visit("Close_Cam", e.Close_Cam);
    visit("Get_Generation_Count", e.Get_Generation_Count);
    visit("Get_Pending_Buffer", e.Get_Pending_Buffer);
    visit("Get_Image_Queued", e.Get_Image_Queued);
    visit("Set_Image_Buffer", e.Set_Image_Buffer);
    visit("Cancel_Images", e.Cancel_Images);
    visit("Control_Command", e.Control_Command);
    visit("Set_Timeouts", e.Set_Timeouts);
}

// Room for the largest response the programmer reserves (REBOOT's 272).
using ResponseBuffer = std::array<uint8_t, protocol::kTransferBufferSize>;
using CommandFrame = std::array<uint8_t, kBlockFrameSize>;

// The table row of a telegram, picked at compile time.
consteval const ProgrammerTelegram& Row(uint16_t code) {
    for (const ProgrammerTelegram& telegram : kProgrammerTelegrams) {
        if (telegram.code == code) return telegram;
    }
    throw "not a telegram of the programmer";
}

uint32_t Exchange(CameraConnection& connection, const ProgrammerTelegram& telegram, const CommandFrame& command,
                  ResponseBuffer& response) {
    return connection.SendTelegram(command.data(), telegram.commandLength, response.data(), telegram.responseRoom,
                                   telegram.timeLimitMs);
}

uint32_t SendRange(CameraConnection& connection, const ProgrammerTelegram& telegram, uint32_t firstAddress,
                   uint32_t lastAddress, ResponseBuffer& response) {
    CommandFrame command{};
    BuildRangeTelegram(command, telegram.code, firstAddress, lastAddress);
    return Exchange(connection, telegram, command, response);
}

// A range telegram without addresses whose response the programmer does not read.
uint32_t SendUnaddressed(CameraConnection& connection, const ProgrammerTelegram& telegram) {
    ResponseBuffer response{};
    return SendRange(connection, telegram, 0, 0, response);
}

uint32_t SendShort(CameraConnection& connection, const ProgrammerTelegram& telegram, ResponseBuffer& response) {
    CommandFrame command{};
    BuildShortTelegram(command, telegram.code);
    return Exchange(connection, telegram, command, response);
}

bool ValidBlock(uint32_t count, const void* data) {
    return count >= 1 && count <= protocol::kMaxBlockData && data != nullptr;
}

// 0 unless the library says otherwise: a camera it cannot tell about is taken for real.
uint32_t AskCameraKind(void* handle) {
    if (g_driverStatusInfo == nullptr) return 0;
    uint32_t info[1] = {kStatusRequestCameraKind};
    uint32_t length = sizeof info;
    return g_driverStatusInfo(handle, info, &length) == 0 ? info[0] : 0;
}

}  // namespace

uint32_t BindInterfaceLibrary(platform::SharedLibrary* module) {
    g_entryPoints = {};
    if (!module->Load(kInterfaceLibraryName, g_libraryDirectory)) return 1;
    bool complete = true;
    ForEachEntryPoint(g_entryPoints, [&](const char* name, auto& slot) {
        slot = std::bit_cast<std::remove_reference_t<decltype(slot)>>(module->FindExport(name));
        complete = complete && slot != nullptr;
    });
    // Not among the twelve: a library without them binds all the same.
    if (complete) ListenToLibraryErrorMessages(*module);
    g_driverStatusInfo = std::bit_cast<decltype(g_driverStatusInfo)>(module->FindExport("Driver_Status_Info"));
    return complete ? 0 : 1;
}

uint32_t UnbindInterfaceLibrary(platform::SharedLibrary* module) {
    g_entryPoints = {};
    g_driverStatusInfo = nullptr;
    module->Unload();
    return 0;
}

void SetInterfaceLibraryDirectory(const std::filesystem::path& directory) { g_libraryDirectory = directory; }

const LibraryEntryPoints& CameraConnection::EntryPoints() const { return g_entryPoints; }

CameraConnection::~CameraConnection() {
    if (cameraHandle != nullptr) CloseCamera();
}

uint32_t CameraConnection::OpenCamera(uint32_t n, uint32_t timeLimitMs) {
    const uint32_t start = platform::TickCount();
    if (cameraHandle != nullptr) CloseCamera();
    // Calling through an unbound entry point would crash; the connection window never
    // gets here without a bound library, a script might.
    if (g_entryPoints.Open_Cam == nullptr) return protocol::kProgrammerNotInitialized;
    // What the library reports from here on is about this open.
    ForgetLibraryErrorMessages();

    openedCameraKind = 0;
    uint32_t result = g_entryPoints.Open_Cam(n, &cameraHandle);
    if (timeLimitMs == 0) {
        if (result != 0) {
            CloseCamera();
            result = g_entryPoints.Open_Cam(n, &cameraHandle);
        }
    } else {
        // No pause between attempts: the camera re-enumerates after a device-open
        // telegram and should be taken as soon as it is back.
        while (result != 0 && platform::ElapsedSince(start) < timeLimitMs) {
            result = g_entryPoints.Open_Cam(n, &cameraHandle);
        }
    }
    if (result != 0) return result;
    deviceNumber = n;
    state = 1;
    openedCameraKind = AskCameraKind(cameraHandle);
    return 0;
}

uint32_t CameraConnection::CloseCamera() {
    if (state == 1 && cameraHandle != nullptr) {
        const uint32_t result = g_entryPoints.Close_Cam != nullptr ? g_entryPoints.Close_Cam(&cameraHandle)
                                                                   : protocol::kProgrammerNotInitialized;
        cameraHandle = nullptr;
        state = 0;
        return result;
    }
    state = 0;
    return 0;
}

int CameraConnection::CountCameras() {
    if (OpenCamera(0, 0) != 0) return 0;
    if (g_entryPoints.Check_Device_Availability != nullptr) {
        for (uint32_t n = kHighestProbedDeviceNumber; n >= 1; --n) {
            if (g_entryPoints.Check_Device_Availability(n) == 0) return static_cast<int>(n + 1);
        }
    }
    CloseCamera();
    return 0;
}

uint32_t CameraConnection::SendTelegram(const uint8_t* command, uint32_t commandLength, uint8_t* response,
                                        uint32_t responseLength, uint32_t timeLimitMs) {
    if (!Ready() || g_entryPoints.Set_Timeouts == nullptr || g_entryPoints.Control_Command == nullptr) {
        return protocol::kProgrammerNotInitialized;
    }
    const uint32_t time = timeLimitMs;
    g_entryPoints.Set_Timeouts(cameraHandle, &time, sizeof time);
    return g_entryPoints.Control_Command(cameraHandle, command, commandLength, response, responseLength);
}

uint32_t CameraConnection::SendOpenDevice(uint16_t code) {
    // The three device-open telegrams share their response room and time limit.
    ProgrammerTelegram telegram = Row(protocol::code::OPENZOLTA);
    telegram.code = code;
    return SendUnaddressed(*this, telegram);
}

uint32_t CameraConnection::SendEraseFlash() { return SendUnaddressed(*this, Row(protocol::code::ERASEFLASH)); }

uint32_t CameraConnection::SendClearFixed() { return SendUnaddressed(*this, Row(protocol::code::CLEARFIXED)); }

uint32_t CameraConnection::SendCloseDevice() { return SendUnaddressed(*this, Row(protocol::code::CLOSEDEVICE)); }

uint32_t CameraConnection::SendProgFlash(uint32_t firstAddress, uint32_t count, const uint8_t* data) {
    return SendBlock(Row(protocol::code::PROGFLASH), firstAddress, count, data);
}

uint32_t CameraConnection::SendProgFixed(uint32_t firstAddress, uint32_t count, const uint8_t* data) {
    return SendBlock(Row(protocol::code::PROGFIXED), firstAddress, count, data);
}

uint32_t CameraConnection::SendBlock(const ProgrammerTelegram& telegram, uint32_t firstAddress, uint32_t count,
                                     const uint8_t* data) {
    if (!Ready()) return protocol::kProgrammerNotInitialized;
    if (!ValidBlock(count, data)) return kProgrammerWrongParameter;
    CommandFrame command{};
    ResponseBuffer response{};
    BuildBlockTelegram(command, telegram.code, firstAddress, std::span<const uint8_t>(data, count));
    return Exchange(*this, telegram, command, response);
}

uint32_t CameraConnection::SendReadFlash(uint32_t firstAddress, uint32_t count, uint8_t* out) {
    if (!Ready()) return protocol::kProgrammerNotInitialized;
    if (!ValidBlock(count, out)) return kProgrammerWrongParameter;
    ResponseBuffer response{};
    const uint32_t result =
        SendRange(*this, Row(protocol::code::READFLASH), firstAddress, firstAddress + count - 1, response);
    // Copied whatever the outcome; callers use the bytes only on success.
    std::memcpy(out, response.data() + kReadFlashDataOffset, count);
    // Bytes the camera did not send are not the memory's: a short answer is no success.
    if (result == 0 && protocol::TelegramSize(response) < kReadFlashDataOffset + count + 1) return kAnswerTooShort;
    // The answer echoes the block it carries: another block's answer (one a command that
    // gave up left behind) must not pass for this one's in a read-back.
    const auto answered = protocol::ReadTelegramAddresses(response);
    if (result == 0 && (!answered || answered->first != firstAddress || answered->last != firstAddress + count - 1)) {
        return protocol::usb::kWrongResponseCode;
    }
    return result;
}

uint32_t CameraConnection::SendReboot() {
    ResponseBuffer response{};
    return SendShort(*this, Row(protocol::code::REBOOT), response);
}

uint32_t CameraConnection::SendGetCameraType(uint16_t* type1, uint16_t* type2, uint32_t* serialNumber) {
    *type1 = 0xFFFF;
    *type2 = 0xFFFF;
    *serialNumber = 0xFFFFFFFFu;
    ResponseBuffer response{};
    const uint32_t result = SendShort(*this, Row(protocol::code::GET_CAMERA_TYPE), response);
    // The library reports success for any well-formed answer, whatever its length: an
    // answer that ends before the serial number would hand on the zeroed buffer as one.
    if (result == 0 && protocol::TelegramSize(response) < protocol::kCameraTypeAnswerSize) {
        return kAnswerTooShort;
    }
    if (result == 0) {
        const protocol::CameraTypeAnswer answer = protocol::ReadCameraTypeAnswer(response).value();
        *type1 = answer.type;
        *type2 = answer.runningVersion;
        *serialNumber = answer.serialNumber;
    }
    return result;
}

CameraConnection& TheCameraConnection() {
    static CameraConnection connection;
    return connection;
}

}  // namespace vrdmon
