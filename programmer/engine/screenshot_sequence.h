#pragma once
// The steps of the screenshot drivers (vrdmon-screenshots on both systems), written once:
// once the camera is connected, a picture of each window; "Program" pressed; a picture
// while the FPGA is being programmed, one of the programmer window when the update has
// succeeded, one of the connection window asking to quit; then quit. An update that
// fails ends the pictures. Each front end says how to look at its windows, take a
// picture, press "Program" and quit, and calls Tick from a timer and OnProgress with
// every move of a progress bar.

namespace vrdmon {

class ProgrammerLogic;

enum class ScreenshotPicture { kConnection, kProgrammerReady, kProgrammerUpdating, kUpdateSucceeded, kConnectionUpdateSucceeded };

// The picture's file name without its extension (each front end has its own format).
const char* ScreenshotFileStem(ScreenshotPicture picture);

class ScreenshotWindows {
public:
    virtual ~ScreenshotWindows() = default;
    virtual bool ConnectionWindowShown() = 0;
    virtual bool ProgrammerCreated() = 0;
    virtual const ProgrammerLogic& Programmer() = 0;
    virtual bool ProgrammerWindowShown() = 0;
    virtual bool UpdateSucceededTextShown() = 0;
    virtual void Save(ScreenshotPicture picture) = 0;
    // From the press on, the front end reports each progress bar move to OnProgress.
    virtual void PressProgram() = 0;
    virtual void Quit() = 0;
};

class ScreenshotSequence {
public:
    explicit ScreenshotSequence(ScreenshotWindows& windows) : windows_(windows) {}

    void Tick();
    // Blocks are programmed without a pause in which a timer could fire: the picture of
    // the running update is taken from the progress itself.
    void OnProgress(int slot, int position);
    bool Done() const { return stage_ == Stage::kDone; }

private:
    enum class Stage { kConnected, kUpdating, kUpdateEnding, kSucceeded, kDone };

    void Finish(const char* why);

    ScreenshotWindows& windows_;
    Stage stage_ = Stage::kConnected;
};

}  // namespace vrdmon
