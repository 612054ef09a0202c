#pragma once
// The emulated camera's settings, as the TZ3_USB_SIM environment variable gives them:
// comma-separated key=value items; an empty value or "1" means all defaults.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camsim/image_source.h"

namespace camsim {

enum class Timing { Fast, Realistic };

enum class FaultKind { Error, Drop, BadSum, Slow, Unplug };

// CODE@N:KIND — the N-th telegram with this code (counted per camera, from 1) gets KIND.
struct FaultRule {
    uint16_t code = 0;
    uint32_t nth = 0;        // 0: every telegram with this code ("*")
    FaultKind kind = FaultKind::Drop;
    uint32_t value = 0;      // the error word (Error) or the milliseconds (Slow)
};

struct Settings {
    int cameras = 1;
    uint32_t serial = 1234567;
    Timing timing = Timing::Fast;
    std::optional<uint32_t> rebootMs;  // time off the bus after REBOOT or an unplug
    uint32_t imageWidth = 640;
    uint32_t imageHeight = 480;
    Motion motion = Motion::None;      // moving content in the images (motion=bar)
    std::string flashDir;              // flash=DIR; empty: see MemoryFolderOf
    bool factoryEachProcess = false;   // flash=none: memories live in the process only
    std::string traceFile;             // empty: no trace
    std::vector<FaultRule> faults;
    // Empty: the cameras' named objects carry the names a real camera's do. Otherwise a
    // key that gives them names of their own, so that processes on different emulated
    // buses never meet in them (at most kMaxBusKeyLength of A-Z, a-z, 0-9, '_' and '-').
    std::string busKey;
    // Test only: the emulated bus's timer thread, once it has said it ends, waits this
    // long before it returns, so that an unload meets a thread still in library code.
    uint32_t clockEndHoldMs = 0;

    uint32_t RebootMs() const;         // rebootMs, else the timing's default
};

inline constexpr int kMaxCameras = 32;
inline constexpr uint32_t kFastRebootMs = 50;
inline constexpr uint32_t kRealisticRebootMs = 3000;
inline constexpr uint32_t kMaxSlowMs = 600000;
inline constexpr std::size_t kMaxBusKeyLength = 32;
inline constexpr uint32_t kMaxClockEndHoldMs = 60000;

// Parses a TZ3_USB_SIM value. On a bad value returns nothing and says why in `error`.
std::optional<Settings> ParseSettings(std::string_view text, std::string* error = nullptr);

// Where the cameras keep their memories: flash=DIR; with neither flash= nor bus= the
// user's login session (kSessionMemorySubfolder of platform::LoginSessionFolder), so that
// the update one command makes is there for the next, as on a real camera, until the
// user logs out. Empty, each process's cameras starting from the factory state, with
// flash=none, on a bus of its own (bus=, as the tests give) or without a login session.
std::string MemoryFolderOf(const Settings& settings);
inline constexpr const char* kSessionMemorySubfolder = "tz3-emulated-camera";

// One fault rule, "CODE@N:KIND".
std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string* error = nullptr);

}  // namespace camsim
