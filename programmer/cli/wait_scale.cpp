#include "programmer/cli/wait_scale.h"

#include <cmath>

namespace vrdmon::cli {
namespace {

double g_waitScale = 1.0;

}  // namespace

void ScaledClock::Sleep(uint32_t milliseconds) {
    base_.Sleep(static_cast<uint32_t>(std::lround(milliseconds * scale_)));
}

void AddWaitScaleOption(CLI::App& app) {
    app.add_option("--wait-scale", g_waitScale,
                   "Multiply the programmer's fixed waits by F (e.g. 0.1). For emulated cameras only: a real "
                   "camera needs the full waits")
        ->option_text("F")
        ->check(CLI::Range(0.0, 100.0));
    // Given after a subcommand's name, the option falls through to here.
    app.fallthrough();
    for (CLI::App* command : app.get_subcommands({})) command->fallthrough();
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
