#pragma once
// The emulated bus: cameras built from TZ3_USB_SIM settings, reached through the device
// access layer like any USB camera. The state (cameras, their memories, fault counters,
// trace) lives in a SimBusState that every EmulatedBus made on it shares; the process
// keeps one for its settings, so the library can open and close devices as often as it
// likes and still talk to the same cameras.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "camsim/settings.h"
#include "usblib/device/backends/sim/camera_port.h"
#include "usblib/device/backends/sim/scheduler.h"
#include "usblib/device/usb_bus.h"

namespace camsim {
class TraceLog;
}

namespace usbdev::sim {

class SimBusState {
public:
    explicit SimBusState(const camsim::Settings& settings);
    // Saves every camera's memories (when a flash folder is set).
    ~SimBusState();
    SimBusState(const SimBusState&) = delete;
    SimBusState& operator=(const SimBusState&) = delete;

    const camsim::Settings& Settings() const { return settings_; }
    int CameraCount() const { return static_cast<int>(ports_.size()); }
    CameraPort& Port(int cameraIndex) { return *ports_[static_cast<std::size_t>(cameraIndex)]; }
    // The camera that device number n names now: the n-th of those on the bus.
    CameraPort* PresentPort(int deviceNumber, uint64_t* generation = nullptr);
    int PresentCount();
    // Ends the clock-driven work for good (see Scheduler::Stop).
    bool StopClock(platform::EndingAt at) { return scheduler_.Stop(at); }
    // A device on the bus opened / closed. The last close ends the clock thread, so that
    // no thread of the bus outlives its devices; the actions not yet due wait for the
    // next thread, or for a look at the bus (RunOverdue).
    void DeviceOpened();
    void DeviceClosed();
    // From now on a last close ends the clock thread as the unload does.
    void PrepareForUnload() { unloading_.store(true); }

private:
    camsim::Settings settings_;
    std::unique_ptr<camsim::TraceLog> trace_;
    Scheduler scheduler_;
    std::vector<std::unique_ptr<CameraPort>> ports_;
    std::mutex devicesLock_;
    int openDevices_ = 0;
    std::atomic<bool> unloading_{false};
};

class EmulatedBus final : public UsbBus {
public:
    explicit EmulatedBus(std::shared_ptr<SimBusState> state) : state_(std::move(state)) {}
    // A bus of its own (tests).
    explicit EmulatedBus(const camsim::Settings& settings);
    // After PrepareForUnload the cameras go with the bus (their memories are saved).
    ~EmulatedBus() override;

    int PresentDeviceCount() override { return state_->PresentCount(); }
    bool IsPresent(int deviceNumber) override { return state_->PresentPort(deviceNumber) != nullptr; }
    // Refused while another open device holds the camera's interface (CameraPort::Claim).
    std::unique_ptr<BackendDevice> Open(int deviceNumber, std::string* whyNot = nullptr) override;
    bool IsDeviceNumberOf(const BackendDevice& device, int deviceNumber) override;
    // Camera `cameraIndex` of the bus (0 to CameraCount-1), by its place in the settings
    // rather than among those present now: a program that serves each camera on its own
    // follows one camera through its restarts.
    bool CameraIsPresent(int cameraIndex);
    std::unique_ptr<BackendDevice> OpenCamera(int cameraIndex, std::string* whyNot = nullptr);
    std::string Name() const override { return "emulated"; }
    std::string NamedObjectKey() const override { return state_->Settings().busKey; }
    // The process lets go of the cameras, so that they end with this bus.
    void PrepareForUnload() override;

    SimBusState& State() { return *state_; }

private:
    std::unique_ptr<BackendDevice> OpenPort(CameraPort* port, uint64_t generation, std::string* whyNot);

    std::shared_ptr<SimBusState> state_;
    bool unloading_ = false;
};

// The process's bus state for these settings: the same object for the same settings
// text for as long as the process runs (new settings text, new cameras), or until an
// unload lets go of it.
std::shared_ptr<SimBusState> ProcessBusState(std::string_view settingsText, const camsim::Settings& settings);

}  // namespace usbdev::sim
