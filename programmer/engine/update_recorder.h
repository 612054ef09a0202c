#pragma once
// Who hears of each update attempt: when it starts (before anything is written to the
// camera) and when it ends. The program installs one for its run (the update history);
// without one, updates are not recorded.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "programmer/engine/device_slots.h"
#include "programmer/firmware/update_packet.h"

namespace vrdmon {

// kInterrupted: the user stopped the program between two telegrams.
enum class UpdateResult { kSucceeded, kFailed, kRefused, kInterrupted };

struct UpdateStart {
    std::string packet;  // the packet file's path; empty for the built-in packet
    std::optional<uint32_t> closingSum;
    std::array<PacketEntry, kSlotCount> entries{};
    std::array<uint32_t, kSlotCount> slotEnabled{};
    std::optional<uint32_t> cameraSerial;
    bool emulated = false;  // the camera is an emulated one
    bool standIn = false;   // the packet is the build's stand-in, not firmware
};

struct UpdateEnd {
    UpdateResult result = UpdateResult::kFailed;
    std::array<uint32_t, kSlotCount> slotState{};
    std::string step;         // where it stopped; empty on success
    uint32_t errorWord = 0;   // the error word of that step, when there is one
    // When the written devices were read back after the update: "matches", "differs",
    // "not_verifiable" or "failed" (then the update's result says failed, with the
    // verification as its step); empty when they were not.
    std::string verification;
};

class UpdateRecorder {
public:
    virtual ~UpdateRecorder() = default;
    virtual void UpdateStarted(const UpdateStart& start) = 0;
    virtual void UpdateEnded(const UpdateEnd& end) = 0;
};

// The recorder in force (none by default). Set from the GUI thread before updates run.
UpdateRecorder* CurrentUpdateRecorder();

class ScopedUpdateRecorder {
public:
    explicit ScopedUpdateRecorder(UpdateRecorder& recorder);
    ~ScopedUpdateRecorder();
    ScopedUpdateRecorder(const ScopedUpdateRecorder&) = delete;
    ScopedUpdateRecorder& operator=(const ScopedUpdateRecorder&) = delete;

private:
    UpdateRecorder* previous_;
};

}  // namespace vrdmon
