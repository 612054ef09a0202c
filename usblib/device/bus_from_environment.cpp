// Chooses the process's bus: TZ3_USB_SIM set selects the emulated bus with those
// settings; unset selects real USB.
#include <cstdlib>

#include "camsim/settings.h"
#include "usblib/device/backends/sim/emulated_bus.h"
#include "usblib/device/real_bus.h"
#include "usblib/device/usb_bus.h"

namespace usbdev {
namespace {

// A bus without cameras: what the process gets when its bus cannot be had.
class EmptyBus final : public UsbBus {
public:
    explicit EmptyBus(std::string name) : name_(std::move(name)) {}
    int PresentDeviceCount() override { return 0; }
    bool IsPresent(int) override { return false; }
    std::unique_ptr<BackendDevice> Open(int, std::string* whyNot) override {
        if (whyNot != nullptr) *whyNot = "no camera on the " + name_ + " bus";
        return nullptr;
    }
    std::string Name() const override { return name_; }

private:
    std::string name_;
};

}  // namespace

std::unique_ptr<UsbBus> MakeBusFromEnvironment(std::string* error) {
    const char* text = std::getenv("TZ3_USB_SIM");
    if (text == nullptr) {
        auto bus = MakeRealBus(error);
        return bus != nullptr ? std::move(bus) : std::make_unique<EmptyBus>("USB");
    }
    std::string why;
    auto settings = camsim::ParseSettings(text, &why);
    if (!settings) {
        if (error != nullptr) *error = "TZ3_USB_SIM: " + why;
        return std::make_unique<EmptyBus>("emulated");
    }
    return std::make_unique<sim::EmulatedBus>(sim::ProcessBusState(text, *settings));
}

}  // namespace usbdev
