#pragma once
// The stand-in update packet that a build without TZ3_UPDATE_PACKET embeds: how the
// programs mark it wherever they name its versions, and why a real camera never gets it.
namespace vrdmon {

// Follows every version of a stand-in packet that a program shows or records.
inline constexpr const char* kStandInVersionNote = " (stand-in, not firmware)";

// Follows the version wherever it names a build whose built-in packet is the stand-in
// (--version, the packages' versions): "1.34~standin".
inline constexpr const char* kStandInVersionSuffix = "~standin";
inline constexpr const char* kStandInBuildNote =
    "The built-in update packet is the build's stand-in, not firmware: this build updates emulated cameras only.";

// Why an update refuses a stand-in packet when the camera is a real one (a log line
// holds 200 bytes: with its "Update refused: ..." in front this fits).
inline constexpr const char* kStandInRefusal =
    "it is the build's stand-in, not firmware, for emulated cameras only: build with -DTZ3_UPDATE_PACKET=<packet file>";

}  // namespace vrdmon
