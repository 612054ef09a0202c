#include "programmer/cli/list_command.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "programmer/cli/exit_codes.h"
#include "protocol/telegram.h"
#include "usblib/device/real_bus.h"
#include "usblib/device/usb_bus.h"

namespace vrdmon::cli {
namespace {

// The camera answers GET_CAMERA_TYPE within 200 ms; the programmer allows 500.
constexpr uint32_t kAnswerTimeMs = 500;
constexpr std::size_t kSerialOffset = 8;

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
    uint8_t command[protocol::kMinTelegramSize] = {};
    protocol::WriteU16(command, protocol::code::GET_CAMERA_TYPE);
    protocol::WriteU16(command + 2, static_cast<uint16_t>(sizeof command));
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
        if (length < kSerialOffset + 4 || !protocol::ChecksumValid(received)) return std::nullopt;
        return protocol::ReadU32(answer + kSerialOffset);
    }
    return std::nullopt;
}

void ListCameras() {
    std::string busError;
    const std::unique_ptr<usbdev::UsbBus> bus = usbdev::MakeBusFromEnvironment(&busError);
    if (!busError.empty()) std::fprintf(stderr, "vrdmon-cli list: %s\n", busError.c_str());

    const int count = bus->PresentDeviceCount();
    if (count == 0) {
        // A bad setting has been named above; the hint would only repeat the build's defaults.
        std::fprintf(stderr, "vrdmon-cli list: no camera found on the %s bus%s\n", bus->Name().c_str(),
                     busError.empty() ? usbdev::NoRealCameraHint(*bus).c_str() : "");
        ExitWith(kExitFailure);
    }
    std::printf("%-7s %-10s %-10s %s\n", "device", "bus path", "serial", "speed");
    bool allOpened = true;
    for (int n = 0; n < count; ++n) {
        const std::string location = usbdev::RealBusLocation(*bus, n);
        const std::string where = !location.empty() ? location : bus->Name();
        std::string why;
        const std::unique_ptr<usbdev::BackendDevice> device = bus->Open(n, &why);
        if (!device) {
            std::printf("%-7d %-10s cannot open: %s\n", n, where.c_str(), why.c_str());
            allOpened = false;
            continue;
        }
        const std::optional<uint32_t> serial = ReadSerialNumber(*device);
        const std::string serialText = serial ? std::to_string(*serial) : "no answer";
        std::printf("%-7d %-10s %-10s %s\n", n, where.c_str(), serialText.c_str(),
                    device->IsHighSpeed() ? "high speed" : "full speed");
    }
    if (!allOpened) ExitWith(kExitFailure);
}

}  // namespace

void AddListCommand(CLI::App& app) {
    CLI::App* command = app.add_subcommand("list", "List the cameras on the bus: device number, bus path, serial, speed");
    command->callback([] { ListCameras(); });
}

}  // namespace vrdmon::cli
