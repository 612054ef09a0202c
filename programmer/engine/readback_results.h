#pragma once
// What reading the camera back yields: the state it reports (status) and, per device,
// how its memory compares with the image an update writes (verification).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "programmer/firmware/update_packet.h"

namespace vrdmon {

enum class VerifyOutcome {
    kMatches,
    kDiffers,
    kNotVerifiable,  // the camera refuses to read this memory back
    kFailed,         // the exchange itself failed (open, time-out, a damaged answer)
};

struct DeviceVerification {
    int slot = 0;
    VerifyOutcome outcome = VerifyOutcome::kFailed;
    uint32_t firstDifference = 0;  // address, when kDiffers
    uint32_t differingBytes = 0;
    uint32_t comparedBytes = 0;
    uint32_t blocksRead = 0;
    uint32_t errorWord = 0;  // kNotVerifiable, kFailed
};

struct VerificationReport {
    // Before any device: more than one camera, no packet to compare with, or the camera
    // type unreadable. Empty when the devices were reached.
    std::string refusal;
    uint32_t errorWord = 0;
    std::vector<DeviceVerification> devices;  // in the order they were read
    bool AllMatch() const;
};

// What the camera tells about itself without changing anything.
struct CameraStatus {
    uint32_t errorWord = 0;  // of the first read that failed; 0 when all succeeded
    std::string failedStep;
    std::optional<uint16_t> cameraType;
    std::optional<uint16_t> bootedVersion;  // 0: the boot check failed
    std::optional<uint32_t> serialNumber;
    // The microcontroller's code image record (0xF7FE0) and hardware version record (0xF8000).
    std::optional<ImageVersionRecord> controllerVersion;
    std::optional<uint32_t> hwVersionNumber;
    std::optional<uint16_t> hwVersionWord;
    // The record in the FPGA image's header (address 0).
    std::optional<ImageVersionRecord> fpgaVersion;
};

}  // namespace vrdmon
