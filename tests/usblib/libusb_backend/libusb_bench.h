#pragma once
// The libusb backend's bench for the backend contract: cameras on the umockdev testbed,
// at places below the root hub of bus 1 ("3", "2.4"), which libusb names "1-3", "1-2.4".
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "tests/usblib/libusb_backend/camera_bench.h"
#include "usblib/device/backends/libusb/libusb_bus.h"
#include "usblib/device/backends/libusb/libusb_device.h"

namespace usbfs_test {

class LibusbBench {
public:
    using Place = std::string;
    struct NumberingPlaces {
        Place stranger, second, first;
    };

    static Place On(int port) { return std::to_string(port); }
    // A hub that is no camera on root port 2 with a camera on its port 1, which comes
    // before the camera on root port 4.
    static NumberingPlaces Numbering() { return {"2", "4", "2.1"}; }
    static std::string LocationText(const Place& place, uint16_t, uint16_t) { return "1-" + place; }

    int Plug(const camsim::Settings& settings, const Place& place, bool highSpeed, uint16_t vendor, uint16_t product) {
        return bench_.Plug(settings, {place, highSpeed, vendor, product});
    }
    CameraFunction& Camera(int plug) { return bench_.Camera(plug); }
    void Unplug(int plug) { bench_.Testbed().Unplug(plug); }
    void Replug(int plug) { bench_.Testbed().Replug(plug); }
    void Settle() { bench_.Testbed().Settle(); }

    std::unique_ptr<usbdev::UsbBus> MakeBus(std::string* error) { return usbdev::MakeLibusbBus(error); }
    static void SetIdsVariable(const char* value) {
        if (*value == 0) {
            unsetenv(usbdev::kUsbIdsVariable);
        } else {
            setenv(usbdev::kUsbIdsVariable, value, 1);
        }
    }

    // The counts of the first camera's device node.
    int CancelCount() { return Device().DiscardCount(); }
    std::size_t PendingCount() { return Device().PendingUrbCount(); }
    int ResetPipeCount(uint8_t endpoint) { return Device().ClearHaltCount(endpoint); }
    // Each of the endpoint's URBs is discarded.
    bool AbortReachedTheSystem(uint8_t, int transfers) { return Device().DiscardCount() >= transfers; }
    uint32_t LargestPiece() { return Device().LargestUrb(); }
    static constexpr uint32_t kOwnPieceLimit = usbdev::kMaxPieceBytes;
    // The testbed does not count libusb's own file descriptors.
    std::optional<int> ObjectsOpen() const { return std::nullopt; }
    static constexpr int kObjectsOfTheBus = 0;

private:
    UsbfsDevice& Device() { return bench_.Testbed().Device(0); }
    CameraBench bench_;
};

}  // namespace usbfs_test
