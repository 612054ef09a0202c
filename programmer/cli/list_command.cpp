#include "programmer/cli/list_command.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "programmer/cli/exit_codes.h"
#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"
#include "usblib/device/usb_bus.h"

namespace vrdmon::cli {
namespace {

// The camera answers GET_CAMERA_TYPE within 200 ms; the programmer allows 500.
constexpr uint32_t kAnswerTimeMs = 500;

struct TelegramPipes {
    uint8_t out = 0;
    uint8_t in = 0;
};

// The first bulk OUT and the first bulk IN endpoint carry the telegrams.
std::optional<TelegramPipes> FindTelegramPipes(const std::vector<usbdev::EndpointDescriptor>& endpoints) {
    std::optional<uint8_t> out;
    std::optional<uint8_t> in;
    for (const usbdev::EndpointDescriptor& e : endpoints) {
        if (e.type != usbdev::EndpointType::Bulk) continue;
        if (e.IsIn() && !in) in = e.address;
        if (!e.IsIn() && !out) out = e.address;
    }
    if (!out || !in) return std::nullopt;
    return TelegramPipes{*out, *in};
}

std::optional<uint32_t> ReadSerialNumber(usbdev::BackendDevice& device) {
    const auto pipes = FindTelegramPipes(device.Endpoints());
    if (!pipes) return std::nullopt;
    uint8_t command[protocol::kShortTelegramSize] = {};
    protocol::BuildShortTelegram(command, protocol::code::GET_CAMERA_TYPE);
    protocol::CompleteChecksum(command);
    uint32_t length = sizeof command;
    if (!device.Transfer(pipes->out, command, length, kAnswerTimeMs)) return std::nullopt;
    const uint16_t wanted = protocol::ResponseCodeFor(protocol::code::GET_CAMERA_TYPE);
    // An end-of-image message left over from an earlier program may come first.
    for (int read = 0; read < 2; ++read) {
        uint8_t answer[protocol::kTransferBufferSize] = {};
        length = sizeof answer;
        if (!device.Transfer(pipes->in, answer, length, kAnswerTimeMs)) return std::nullopt;
        const std::span<const uint8_t> received(answer, length);
        if (protocol::TelegramCode(received) != wanted) continue;
        const std::optional<protocol::CameraTypeAnswer> type = protocol::ReadCameraTypeAnswer(received);
        if (!type || !protocol::ChecksumValid(received)) return std::nullopt;
        return type->serialNumber;
    }
    return std::nullopt;
}

std::string NoCameraHint(const usbdev::UsbBus& bus) {
    const std::string hint = bus.NoDeviceHint();
    return hint.empty() ? hint : " (" + hint + ")";
}

void PrintJson(const nlohmann::json& event) {
    std::printf("%s\n", event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

void ListCameras(bool json) {
    std::string busError;
    const std::unique_ptr<usbdev::UsbBus> bus = usbdev::MakeBusFromEnvironment(&busError);
    if (!busError.empty() && !json) std::fprintf(stderr, "vrdmon-cli list: %s\n", busError.c_str());

    const int count = bus->PresentDeviceCount();
    if (count == 0) {
        // A bad setting has been named above; the hint would only repeat the build's defaults.
        const std::string why =
            "no camera found on the " + bus->Name() + " bus" + (busError.empty() ? NoCameraHint(*bus) : "");
        if (json) {
            nlohmann::json result = {{"event", "result"}, {"succeeded", false}, {"bus", bus->Name()}, {"error", why}};
            if (!busError.empty()) result["setting_error"] = busError;
            PrintJson(result);
        } else {
            std::fprintf(stderr, "vrdmon-cli list: %s\n", why.c_str());
        }
        ExitWith(kExitFailure);
    }
    if (!json) std::printf("%-7s %-10s %-10s %s\n", "device", "bus path", "serial", "speed");
    bool allOpened = true;
    for (int n = 0; n < count; ++n) {
        const std::string where = bus->Location(n);
        nlohmann::json camera = {{"event", "camera"}, {"device", n}, {"bus_path", where}};
        std::string why;
        const std::unique_ptr<usbdev::BackendDevice> device = bus->Open(n, &why);
        if (!device) {
            allOpened = false;
            camera["error"] = why;
            if (json) PrintJson(camera);
            else std::printf("%-7d %-10s cannot open: %s\n", n, where.c_str(), why.c_str());
            continue;
        }
        const std::optional<uint32_t> serial = ReadSerialNumber(*device);
        const char* speed = device->IsHighSpeed() ? "high speed" : "full speed";
        if (json) {
            camera["serial"] = serial ? nlohmann::json(*serial) : nlohmann::json(nullptr);
            camera["speed"] = speed;
            PrintJson(camera);
            continue;
        }
        const std::string serialText = serial ? std::to_string(*serial) : "no answer";
        std::printf("%-7d %-10s %-10s %s\n", n, where.c_str(), serialText.c_str(), speed);
    }
    if (json) PrintJson({{"event", "result"}, {"succeeded", allOpened}, {"bus", bus->Name()}, {"cameras", count}});
    if (!allOpened) ExitWith(kExitFailure);
}

}  // namespace

void AddListCommand(CLI::App& app) {
    auto json = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand("list", "List the cameras on the bus: device number, bus path, serial, speed");
    command->add_flag("--json", *json, "Write one JSON object per camera, then the result");
    command->callback([json] { ListCameras(*json); });
}

}  // namespace vrdmon::cli
