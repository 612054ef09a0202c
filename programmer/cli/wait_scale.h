#pragma once
// `--wait-scale F`, accepted by every subcommand: multiplies the programmer's fixed
// waits (the pauses around restarts and device opens). Time limits are not scaled.
// Only for emulated cameras: a real camera needs the full waits.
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

// Adds the option to `app` so that every subcommand accepts it (call after the
// subcommands have been added; later ones inherit it too).
void AddWaitScaleOption(CLI::App& app);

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
