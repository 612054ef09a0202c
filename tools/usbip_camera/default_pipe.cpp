#include "tools/usbip_camera/default_pipe.h"

#include "tools/usbip_camera/usbip_wire.h"

namespace usbip {
namespace {

enum Request : uint8_t {
    kGetStatus = 0,
    kClearFeature = 1,
    kSetFeature = 3,
    kGetDescriptor = 6,
    kGetConfiguration = 8,
    kSetConfiguration = 9,
    kGetInterface = 10,
    kSetInterface = 11,
};
enum Recipient : uint8_t { kToDevice = 0, kToInterface = 1, kToEndpoint = 2 };
constexpr uint8_t kStandard = 0x00;
constexpr uint16_t kEndpointHalt = 0;

ControlOutcome Stall() { return {kStatusStall, {}}; }
ControlOutcome Done(std::vector<uint8_t> data = {}) { return {0, std::move(data)}; }

}  // namespace

SetupPacket SetupPacket::From(const std::array<uint8_t, 8>& b) {
    return {b[0], b[1], static_cast<uint16_t>(b[2] | b[3] << 8), static_cast<uint16_t>(b[4] | b[5] << 8),
            static_cast<uint16_t>(b[6] | b[7] << 8)};
}

ControlOutcome AnswerControlRequest(const SetupPacket& setup, const CameraDescriptors& descriptors,
                                    usbdev::BackendDevice& device) {
    if ((setup.requestType & 0x60) != kStandard) return Stall();
    const auto recipient = static_cast<uint8_t>(setup.requestType & 0x1F);
    ControlOutcome outcome;
    switch (setup.request) {
        case kGetDescriptor: {
            auto descriptor = descriptors.ForRequest(setup.value);
            if (!setup.IsIn() || !descriptor) return Stall();
            outcome = Done(std::move(*descriptor));
            break;
        }
        case kGetStatus:
            if (!setup.IsIn()) return Stall();
            outcome = Done({0, 0});
            break;
        case kGetConfiguration: outcome = Done({kConfigurationValue}); break;
        case kSetConfiguration:
            if (setup.value != 0 && setup.value != kConfigurationValue) return Stall();
            outcome = Done();
            break;
        case kGetInterface:
            if (setup.index != 0) return Stall();
            outcome = Done({static_cast<uint8_t>(device.CurrentAltSetting())});
            break;
        case kSetInterface:
            if (recipient != kToInterface || setup.index != 0 || !device.SelectAltSetting(setup.value)) return Stall();
            outcome = Done();
            break;
        case kClearFeature:
            // The emulated endpoints drop what they hold on a reset, as the library expects
            // of a halt cleared on the camera's pipes.
            if (recipient == kToEndpoint && setup.value == kEndpointHalt) {
                device.ResetPipe(static_cast<uint8_t>(setup.index));
            }
            outcome = Done();
            break;
        case kSetFeature: outcome = Done(); break;
        default: return Stall();
    }
    if (outcome.data.size() > setup.length) outcome.data.resize(setup.length);
    return outcome;
}

}  // namespace usbip
