#pragma once
// Process-wide logging state: the logging mask, the log file, the error-message output,
// and the settings folder with its settings file, log files and hint file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "usblib/log/log_mask.h"

namespace tz3usb {

// Files of the settings folder.
inline constexpr const char* kSettingsFileName = "TZ3_Usb_param.ini";
inline constexpr const char* kAppendLogName = "tz3_Usb_a.log";   // kept across runs
inline constexpr const char* kSessionLogName = "tz3_USB.log";    // started afresh at each load
inline constexpr const char* kHintFileName = "tz3_Usb.txt";
inline constexpr uint32_t kDefaultLoggingMask = kLogError | kLogSteps;
// A larger settings file is not read: it cannot be a settings file, and reading it
// whole would hold up the load.
inline constexpr std::size_t kSettingsFileMaxBytes = 64 * 1024;
inline constexpr std::size_t kLogLineBytes = 500;

// Bits of the error-message flags.
inline constexpr uint32_t kShowErrors = 0x1;
inline constexpr uint32_t kShowMessageBox = 0x2;
inline constexpr uint32_t kShowCallback = 0x4;
inline constexpr uint32_t kShowConsole = 0x8;

// $TZ3_USB_DATA_DIR, else ${XDG_DATA_HOME:-<home>/.local/share}/veq (home from $HOME
// or the user database); empty when there is no folder of the user's own.
std::filesystem::path SettingsFolder();

// The logging mask named by a settings file's contents (any letter case), or nothing.
std::optional<uint32_t> ParseLoggingMask(std::string_view settings);

// Run at load when no log file is open: reads the settings file and opens the log file
// that the folder asks for, or leaves the hint file.
void OpenLibraryLog();
// Ends logging as Enable_Message_Log with mask 0 does (at unload).
void EndLibraryLog();
bool LibraryLogOpen();
// Held by the forking thread across a fork, so that a child never inherits the log's
// lock held by a thread it does not have.
void LockLogForFork();
void UnlockLogAfterFork();

uint32_t LoggingMask();

}  // namespace tz3usb
