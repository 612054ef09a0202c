#include "programmer/cli/wait_scale.h"

#include <cmath>
#include <string>

#include "programmer/library_binding/emulated_camera.h"

namespace vrdmon::cli {
namespace {

double g_waitScale = 1.0;

}  // namespace

void ScaledClock::Sleep(uint32_t milliseconds) {
    base_.Sleep(static_cast<uint32_t>(std::lround(milliseconds * scale_)));
}

void AddWaitScaleOption(CLI::App* command) {
    const CLI::Validator emulatedOnly(
        [](const std::string&) -> std::string {
            return CamerasAreEmulated() ? std::string()
                                        : "is for emulated cameras only (TZ3_USB_SIM); a real camera needs the full "
                                          "waits";
        },
        "", "emulated cameras only");
    command
        ->add_option("--wait-scale", g_waitScale,
                     "For emulated cameras only (TZ3_USB_SIM): multiply the fixed waits for the camera's restarts "
                     "by F (e.g. 0.1)")
        ->option_text("F")
        ->check(CLI::Range(0.0, 100.0))
        ->check(emulatedOnly);
}

double WaitScale() { return g_waitScale; }

ScopedWaitScale::ScopedWaitScale() : clock_(platform::SystemClock(), g_waitScale) {
    if (g_waitScale != 1.0) {
        platform::SetCurrentClock(&clock_);
        installed_ = true;
    }
}

ScopedWaitScale::~ScopedWaitScale() {
    if (installed_) platform::SetCurrentClock(nullptr);
}

}  // namespace vrdmon::cli
