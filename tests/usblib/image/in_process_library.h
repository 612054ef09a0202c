#pragma once
// The interface library's code linked into the test and loaded on a gated emulated bus
// (see gated_bus.h): its exports are called directly, and the test holds the gate.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "camsim/settings.h"
#include "tests/usblib/exports/library_host.h"
#include "tests/usblib/image/gated_bus.h"
#include "tests/usblib/image/image_test_support.h"
#include "usblib/frame/library_load.h"

namespace imagetest {

class InProcessLibrary {
public:
    // `sim`: emulated camera settings as TZ3_USB_SIM takes them (a trace is added).
    explicit InProcessLibrary(const std::string& sim) {
        setenv("TZ3_USB_DATA_DIR", folder_.path().string().c_str(), 1);
        tz3test::WriteFile(folder_.path() / "TZ3_Usb_param.ini", tz3test::LibraryHost::kLogEverything);
        tz3test::WriteFile(folder_.path() / "tz3_USB.log", "");
        std::string why;
        const auto settings = camsim::ParseSettings(tz3test::OnOwnBus(sim) + ",trace=" + Trace().string(), &why);
        if (!settings) {
            error_ = why;
            return;
        }
        auto bus = std::make_unique<GatedBus>(*settings, gate_);
        bus_ = bus.get();
        loaded_ = tz3usb::LibraryLoad(std::move(bus), "");
    }
    ~InProcessLibrary() {
        if (loaded_) tz3usb::LibraryUnload();
    }
    InProcessLibrary(const InProcessLibrary&) = delete;
    InProcessLibrary& operator=(const InProcessLibrary&) = delete;

    bool Loaded() const { return loaded_; }
    const std::string& Error() const { return error_; }
    ImageGate& Gate() { return *gate_; }
    // Takes camera n off the bus at once, as pulling its cable does.
    void Unplug(int camera) { bus_->State().Port(camera).LeaveBus(); }
    std::string Log() const { return ReadText(folder_.path() / "tz3_USB.log"); }
    std::filesystem::path Trace() const { return folder_.path() / "trace.txt"; }

private:
    tz3test::TempFolder folder_;
    std::shared_ptr<ImageGate> gate_ = std::make_shared<ImageGate>();
    GatedBus* bus_ = nullptr;  // owned by the library from load to unload
    bool loaded_ = false;
    std::string error_;
};

}  // namespace imagetest
