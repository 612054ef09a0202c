#include "usblib/device/backends/sim/emulated_bus.h"

#include <mutex>
#include <new>
#include <vector>

#include "camsim/trace_log.h"
#include "platform/process.h"
#include "usblib/device/backends/sim/sim_device.h"

namespace usbdev::sim {

SimBusState::SimBusState(const camsim::Settings& settings)
    : settings_(settings), scheduler_(std::chrono::milliseconds(settings.clockEndHoldMs)) {
    if (!settings.traceFile.empty()) trace_ = std::make_unique<camsim::TraceLog>(settings.traceFile);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < settings.cameras; ++i) {
        ports_.push_back(std::make_unique<CameraPort>(i, settings_, trace_.get(), scheduler_, start));
    }
}

SimBusState::~SimBusState() {
    scheduler_.Stop(platform::EndingAt::Close);
    for (auto& port : ports_) port->WithCamera([](camsim::Camera& camera) { return camera.SaveMemories(); });
}

void SimBusState::DeviceOpened() {
    std::lock_guard<std::mutex> guard(devicesLock_);
    ++openDevices_;
}

void SimBusState::DeviceClosed() {
    std::lock_guard<std::mutex> guard(devicesLock_);
    if (--openDevices_ > 0) return;
    scheduler_.EndThread(unloading_.load() ? platform::EndingAt::Unload : platform::EndingAt::Close);
}

CameraPort* SimBusState::PresentPort(int deviceNumber, uint64_t* generation) {
    if (deviceNumber < 0) return nullptr;
    // A restart that fell due while no device was open happens before the camera is looked at.
    scheduler_.RunOverdue();
    int seen = 0;
    for (auto& port : ports_) {
        if (port->RefreshPresence(generation) && seen++ == deviceNumber) return port.get();
    }
    return nullptr;
}

int SimBusState::PresentCount() {
    scheduler_.RunOverdue();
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
    return OpenPort(port, generation, whyNot);
}

bool EmulatedBus::CameraIsPresent(int cameraIndex) {
    if (cameraIndex < 0 || cameraIndex >= state_->CameraCount()) return false;
    state_->PresentCount();  // a restart that fell due happens before the camera is looked at
    return state_->Port(cameraIndex).RefreshPresence();
}

std::unique_ptr<BackendDevice> EmulatedBus::OpenCamera(int cameraIndex, std::string* whyNot) {
    uint64_t generation = 0;
    if (!CameraIsPresent(cameraIndex) || !state_->Port(cameraIndex).RefreshPresence(&generation)) {
        if (whyNot != nullptr) *whyNot = "emulated camera " + std::to_string(cameraIndex) + " is not on the bus";
        return nullptr;
    }
    return OpenPort(&state_->Port(cameraIndex), generation, whyNot);
}

std::unique_ptr<BackendDevice> EmulatedBus::OpenPort(CameraPort* port, uint64_t generation, std::string* whyNot) {
    if (!port->Claim(generation)) {
        if (whyNot != nullptr) {
            *whyNot = port->IsCurrent(generation) ? "busy: the camera's interface is claimed by another open device"
                                                  : "the camera left the bus";
        }
        return nullptr;
    }
    return std::make_unique<SimDevice>(state_, *port, generation);
}

bool EmulatedBus::IsDeviceNumberOf(const BackendDevice& device, int deviceNumber) {
    const auto* opened = dynamic_cast<const SimDevice*>(&device);
    return opened != nullptr && opened->IsPresent() && opened->IsOn(state_->PresentPort(deviceNumber));
}

namespace {

// Built in place and never destroyed: the exit handlers may run before the library's
// unload, which still uses it. The cameras it holds go when an unload lets go of them,
// so that nothing of it stays on the heap once the library is unloaded.
struct ProcessBus {
    std::mutex lock;
    std::shared_ptr<SimBusState> state;
    std::string stateText;
    std::vector<std::shared_ptr<SimBusState>> keptToTheEnd;
    uint32_t process = 0;  // the process that made `state`
};
ProcessBus& TheProcessBus() {
    alignas(ProcessBus) static unsigned char storage[sizeof(ProcessBus)];
    static ProcessBus* const bus = new (storage) ProcessBus;
    return *bus;
}

}  // namespace

EmulatedBus::~EmulatedBus() {
    if (!unloading_) return;
    if (!state_->StopClock(platform::EndingAt::Unload)) {
        // Its thread is still inside an action on these cameras: they stay to the process's end.
        ProcessBus& process = TheProcessBus();
        std::lock_guard<std::mutex> guard(process.lock);
        process.keptToTheEnd.push_back(state_);
    }
}

void EmulatedBus::PrepareForUnload() {
    unloading_ = true;
    state_->PrepareForUnload();
    ProcessBus& process = TheProcessBus();
    std::lock_guard<std::mutex> guard(process.lock);
    if (process.state == state_) {
        process.state.reset();
        std::string().swap(process.stateText);
    }
}

std::shared_ptr<SimBusState> ProcessBusState(std::string_view settingsText, const camsim::Settings& settings) {
    ProcessBus& process = TheProcessBus();
    std::lock_guard<std::mutex> guard(process.lock);
    const uint32_t self = platform::CurrentProcessId();
    if (process.state && process.process != self) {
        // A child of fork: its copy of the parent's cameras has no clock thread, and
        // freeing it would wait for one. It is left as it is; the child gets cameras anew.
        (void)new std::shared_ptr<SimBusState>(std::move(process.state));
    }
    if (!process.state || process.stateText != settingsText) {
        camsim::Settings kept = settings;
        kept.flashDir = camsim::MemoryFolderOf(settings);
        process.state = std::make_shared<SimBusState>(kept);
        process.stateText = settingsText;
        process.process = self;
    }
    return process.state;
}

}  // namespace usbdev::sim
