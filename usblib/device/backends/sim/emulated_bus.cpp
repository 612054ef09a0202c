#include "usblib/device/backends/sim/emulated_bus.h"

#include <mutex>

#include "camsim/trace_log.h"
#include "usblib/device/backends/sim/sim_device.h"

namespace usbdev::sim {

SimBusState::SimBusState(const camsim::Settings& settings) : settings_(settings) {
    if (!settings.traceFile.empty()) trace_ = std::make_unique<camsim::TraceLog>(settings.traceFile);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < settings.cameras; ++i) {
        ports_.push_back(std::make_unique<CameraPort>(i, settings_, trace_.get(), scheduler_, start));
    }
}

SimBusState::~SimBusState() {
    scheduler_.Stop();
    for (auto& port : ports_) port->WithCamera([](camsim::Camera& camera) { return camera.SaveMemories(); });
}

CameraPort* SimBusState::PresentPort(int deviceNumber, uint64_t* generation) {
    if (deviceNumber < 0) return nullptr;
    int seen = 0;
    for (auto& port : ports_) {
        if (port->RefreshPresence(generation) && seen++ == deviceNumber) return port.get();
    }
    return nullptr;
}

int SimBusState::PresentCount() {
    int count = 0;
    for (auto& port : ports_) count += port->RefreshPresence() ? 1 : 0;
    return count;
}

EmulatedBus::EmulatedBus(const camsim::Settings& settings) : state_(std::make_shared<SimBusState>(settings)) {}

std::unique_ptr<BackendDevice> EmulatedBus::Open(int deviceNumber, std::string* whyNot) {
    uint64_t generation = 0;
    CameraPort* port = state_->PresentPort(deviceNumber, &generation);
    if (port == nullptr) {
        if (whyNot != nullptr) *whyNot = "no emulated camera with device number " + std::to_string(deviceNumber);
        return nullptr;
    }
    return std::make_unique<SimDevice>(state_, *port, generation);
}

std::shared_ptr<SimBusState> ProcessBusState(std::string_view settingsText, const camsim::Settings& settings) {
    static std::mutex lock;
    static std::shared_ptr<SimBusState> state;
    static std::string stateText;
    std::lock_guard<std::mutex> guard(lock);
    if (!state || stateText != settingsText) {
        state = std::make_shared<SimBusState>(settings);
        stateText = settingsText;
    }
    return state;
}

}  // namespace usbdev::sim
