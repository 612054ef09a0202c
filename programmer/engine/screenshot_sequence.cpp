#include "programmer/engine/screenshot_sequence.h"

#include <cstdio>

#include "programmer/engine/device_slots.h"
#include "programmer/engine/programmer_logic.h"

namespace vrdmon {
namespace {

// How far the FPGA bar gets before the picture of the running update is taken.
constexpr int kUpdatingPictureAt = 40;

bool AnySlotFailed(const ProgrammerLogic& programmer) {
    for (uint32_t state : programmer.slotState) {
        if (state == slot_state::kFailed) return true;
    }
    return false;
}

bool SuccessLineShown(const ProgrammerLogic& programmer) {
    const CTextBox& log = programmer.messageLog;
    return log.Count() > 0 && log.Items().back() == "Programming Firmware successful.";
}

}  // namespace

const char* ScreenshotFileStem(ScreenshotPicture picture) {
    switch (picture) {
        case ScreenshotPicture::kConnection:
            return "connection";
        case ScreenshotPicture::kProgrammerReady:
            return "programmer-ready";
        case ScreenshotPicture::kProgrammerUpdating:
            return "programmer-updating";
        case ScreenshotPicture::kUpdateSucceeded:
            return "update-succeeded";
        case ScreenshotPicture::kConnectionUpdateSucceeded:
            return "connection-update-succeeded";
    }
    return "picture";
}

void ScreenshotSequence::Tick() {
    switch (stage_) {
        case Stage::kConnected:
            if (!windows_.ConnectionWindowShown()) return;
            if (!windows_.ProgrammerCreated()) return Finish("no camera connected");
            windows_.Save(ScreenshotPicture::kConnection);
            windows_.Save(ScreenshotPicture::kProgrammerReady);
            stage_ = Stage::kUpdating;
            windows_.PressProgram();
            return;
        case Stage::kUpdating:
            if (AnySlotFailed(windows_.Programmer())) return Finish("the update failed");
            return;
        case Stage::kUpdateEnding:
            if (AnySlotFailed(windows_.Programmer())) return Finish("the update failed");
            if (SuccessLineShown(windows_.Programmer()) && windows_.ProgrammerWindowShown()) {
                windows_.Save(ScreenshotPicture::kUpdateSucceeded);
                stage_ = Stage::kSucceeded;
            }
            return;
        case Stage::kSucceeded:
            if (!windows_.UpdateSucceededTextShown()) return;
            windows_.Save(ScreenshotPicture::kConnectionUpdateSucceeded);
            stage_ = Stage::kDone;
            windows_.Quit();
            return;
        case Stage::kDone:
            return;
    }
}

void ScreenshotSequence::OnProgress(int slot, int position) {
    if (stage_ != Stage::kUpdating || slot != kVelpoSlot || position < kUpdatingPictureAt ||
        windows_.Programmer().slotState[kVelpoSlot] != slot_state::kBusy) {
        return;
    }
    windows_.Save(ScreenshotPicture::kProgrammerUpdating);
    stage_ = Stage::kUpdateEnding;
}

void ScreenshotSequence::Finish(const char* why) {
    std::fprintf(stderr, "vrdmon: no further pictures: %s\n", why);
    stage_ = Stage::kDone;
    windows_.Quit();
}

}  // namespace vrdmon
