#pragma once
// `--wait-scale F`, for the commands that talk to the camera: multiplies the
// programmer's fixed waits (the pauses around restarts and device opens). Time limits
// are not scaled. Only for emulated cameras: a real camera needs the full waits, so the
// option is refused as a mistake on the command line when the cameras are real.
#include <CLI/CLI.hpp>

#include "platform/clock.h"

namespace vrdmon::cli {

// A clock whose Sleep lasts `scale` times as long as asked; readings are unchanged.
class ScaledClock final : public platform::Clock {
public:
    ScaledClock(platform::Clock& base, double scale) : base_(base), scale_(scale) {}
    uint32_t TickCount() override { return base_.TickCount(); }
    void Sleep(uint32_t milliseconds) override;

private:
    platform::Clock& base_;
    double scale_;
};

// Adds the option to a command that waits for the camera.
void AddWaitScaleOption(CLI::App* command);

// The scale given on the command line (1 when none was).
double WaitScale();

// Installs the scaled clock for a subcommand's run when the scale is not 1.
class ScopedWaitScale {
public:
    ScopedWaitScale();
    ~ScopedWaitScale();
    ScopedWaitScale(const ScopedWaitScale&) = delete;
    ScopedWaitScale& operator=(const ScopedWaitScale&) = delete;

private:
    ScaledClock clock_;
    bool installed_ = false;
};

}  // namespace vrdmon::cli
