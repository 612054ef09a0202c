#include "usblib/log/library_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user_data_folder.h"
#include "protocol/error_words.h"
#include "usblib/frame/shared_usage.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/log_format.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

constexpr const char* kVersionText = "1,2,0,142";
constexpr const char* kBuildText = "32Bit";
constexpr std::size_t kLogNameBytes = 500;
constexpr uint32_t kNoPreviousLine = 0xFFFFFFFFu;

std::atomic<uint32_t> g_loggingMask{kDefaultLoggingMask};
std::atomic<uint32_t> g_errorFlags{0};
std::atomic<ErrorMessageCallback> g_errorCallback{nullptr};
std::atomic<uint32_t> g_previousTimedLine{kNoPreviousLine};

// Set while this thread runs the host's error callback. A line raised meanwhile on this
// thread (by an export the callback calls, or the greeting of a registration made from
// it) is not handed to the callback again: a callback that registers itself would
// otherwise greet itself without end.
thread_local bool t_insideErrorCallback = false;

class InsideErrorCallback {
public:
    InsideErrorCallback() { t_insideErrorCallback = true; }
    ~InsideErrorCallback() { t_insideErrorCallback = false; }
    InsideErrorCallback(const InsideErrorCallback&) = delete;
    InsideErrorCallback& operator=(const InsideErrorCallback&) = delete;
};

// The log file. Lines are appended (O_APPEND), so lines of concurrent threads never
// overwrite each other; the lock only keeps a line from meeting a closing file.
std::mutex g_fileLock;
int g_logFile = -1;

struct LocalTime {
    int hours, minutes, seconds, milliseconds;
    uint32_t MillisecondsOfDay() const {
        return static_cast<uint32_t>(((hours * 60 + minutes) * 60 + seconds) * 1000 + milliseconds);
    }
};

LocalTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    return {parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ts.tv_nsec / 1000000)};
}

// Appends to a fixed line buffer, never past its end.
class LineBuilder {
public:
    LineBuilder(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    void Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        AppendV(format, args);
        va_end(args);
    }
    void AppendV(const char* format, va_list args) { AppendWithin(capacity_, format, args); }
    // Appends, keeping the line within `limit` bytes including the terminator.
    void AppendWithin(std::size_t limit, const char* format, va_list args) {
        limit = std::min(limit, capacity_);
        if (length_ + 1 >= limit) return;
        length_ += FormatLogText(buffer_ + length_, limit - length_, format, args);
    }
    std::size_t Length() const { return length_; }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

void WriteToLog(const char* text, std::size_t length) {
    std::lock_guard<std::mutex> guard(g_fileLock);
    if (g_logFile < 0) return;
    // Failed writes to the log are ignored.
    [[maybe_unused]] const ssize_t ignored = write(g_logFile, text, length);
}

bool WriteAll(int fd, const std::string& text) {
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Formatted(const char* format, ...) {
    char text[kLogLineBytes] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string TildeLine() { return std::string(96, '~') + "\r\n"; }

std::string SessionStartLines() {
    const LocalTime now = Now();
    return Formatted("Logfile log started: %02d:%02d:%02d\r\n", now.hours, now.minutes, now.seconds) +
           Formatted("DLL-Version: %s (%s).\r\n\r\n", kVersionText, kBuildText);
}

// Replaces the open log file (closing the old one).
void InstallLogFile(int fd) {
    std::lock_guard<std::mutex> guard(g_fileLock);
    if (g_logFile >= 0) close(g_logFile);
    g_logFile = fd;
}

std::string NewSessionBanner() {
    std::string banner;
    for (int i = 0; i < 3; ++i) banner += TildeLine();
    banner += "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~ N e w  s e s s i o n ! ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\r\n";
    for (int i = 0; i < 3; ++i) banner += TildeLine();
    return banner;
}

void WriteHintFile(const platform::PrivateFolder& folder) {
    std::string why;
    if (folder.Has(kHintFileName)) return;  // already there: left as it is
    const int fd = folder.OpenFile(kHintFileName, O_WRONLY | O_CREAT | O_EXCL, &why);
    if (fd < 0) return;
    WriteAll(fd, Formatted("Logging info: Rename this file to %s in order to enable logging.\r\n", kSessionLogName) +
                     "              Logging consumes time and should not be enabled permanently.\r\n" +
                     Formatted("              %s will be overwritten at startup of a session.\r\n", kSessionLogName));
    close(fd);
}

// What went wrong while the log was being set up: written into the log once there is
// one, else to standard error, so that no odd file makes the library quietly deaf.
class LoadProblems {
public:
    void Add(std::string text) { texts_.push_back(std::move(text)); }
    void Report() const {
        for (const std::string& text : texts_) {
            if (LibraryLogOpen()) {
                LogMessage(kLogError, HandleColumn(1), "OpenLibraryLog: %s", text.c_str());
            } else {
                std::fprintf(stderr, "Tz3_Usb: %s\n", text.c_str());
            }
        }
    }

private:
    std::vector<std::string> texts_;
};

void ReadSettings(const platform::PrivateFolder& folder, LoadProblems& problems) {
    std::string why;
    const auto settings = folder.ReadSmallFile(kSettingsFileName, kSettingsFileMaxBytes, &why);
    if (settings) {
        if (auto mask = ParseLoggingMask(*settings)) g_loggingMask.store(*mask);
    } else if (!why.empty()) {
        problems.Add(std::string(kSettingsFileName) + " ignored: " + why);
    }
}

// The log that the folder asks for: the kept log if there is one, else a fresh session
// log in place of the old one; -1 when there is none (or neither can be used).
int OpenFolderLog(const platform::PrivateFolder& folder, LoadProblems& problems) {
    std::string why;
    if (folder.Has(kAppendLogName)) {
        const int fd = folder.OpenFile(kAppendLogName, O_RDWR | O_APPEND, &why);
        if (fd >= 0) {
            WriteAll(fd, NewSessionBanner() + SessionStartLines());
            return fd;
        }
        problems.Add(std::string(kAppendLogName) + " not used: " + why);
    }
    if (folder.Has(kSessionLogName)) {
        // Whatever the entry was (a link or a FIFO too), a new regular file replaces it.
        const int fd = folder.Remove(kSessionLogName, &why)
                           ? folder.OpenFile(kSessionLogName, O_RDWR | O_APPEND | O_CREAT | O_EXCL, &why)
                           : -1;
        if (fd >= 0) {
            WriteAll(fd, TildeLine() + TildeLine() + SessionStartLines());
            return fd;
        }
        problems.Add(std::string(kSessionLogName) + " not used: " + why);
    }
    return -1;
}

void EndLogging(const std::string& logName) {
    std::lock_guard<std::mutex> guard(g_fileLock);
    if (g_logFile < 0) return;
    const LocalTime now = Now();
    WriteAll(g_logFile,
             logName + Formatted(" logfile log ended %02d:%02d.%02d", now.hours, now.minutes, now.seconds) + "\r\n\r\n");
    close(g_logFile);
    g_logFile = -1;
    g_errorFlags.fetch_and(~kShowConsole);
}

}  // namespace

std::filesystem::path SettingsFolder() { return platform::UserDataFolder("veq", "TZ3_USB_DATA_DIR", platform::WindowsDataFolder::kCommonApplicationData); }

std::optional<uint32_t> ParseLoggingMask(std::string_view settings) {
    std::string lower(settings);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The forms in the order they are looked for, and the base of the number behind each.
    struct Form {
        std::string_view key;
        int base;
    };
    static constexpr Form kForms[] = {
        {"logging=0x", 16},
        {"logging=", 10},
        {"logging = 0x", 16},
        {"logging = ", 10},
    };
    for (const Form& form : kForms) {
        const auto at = lower.find(form.key);
        if (at == std::string::npos) continue;
        const char* digits = lower.c_str() + at + form.key.size();
        char* end = nullptr;
        const long long value = form.base == 16 ? static_cast<long long>(std::strtoull(digits, &end, 16))
                                                : std::strtoll(digits, &end, 10);
        if (end == digits) return std::nullopt;
        return static_cast<uint32_t>(value);
    }
    return std::nullopt;
}

uint32_t LoggingMask() { return g_loggingMask.load(); }

void LockLogForFork() { g_fileLock.lock(); }
void UnlockLogAfterFork() { g_fileLock.unlock(); }

bool LibraryLogOpen() {
    std::lock_guard<std::mutex> guard(g_fileLock);
    return g_logFile >= 0;
}

void LogMessage(uint32_t mask, void* handle, const char* format, ...) {
    const uint32_t loggingMask = g_loggingMask.load();
    if (!SharedUsageMapped() || (mask & loggingMask) == 0) return;
    // Only error lines go anywhere but the log file: without one, the others are not made.
    if ((mask & kLogError) == 0 && !LibraryLogOpen()) return;
    char line[kLogLineBytes] = {};
    LineBuilder builder(line, sizeof line);
    if ((mask & kLogError) != 0) builder.Append("ERROR ");
    if (loggingMask != 0) {
        const LocalTime now = Now();
        builder.Append("%02d:%02d:%02d.%03d ", now.hours, now.minutes, now.seconds, now.milliseconds);
        if ((loggingMask & kMaskElapsedColumn) != 0) {
            const uint32_t ms = now.MillisecondsOfDay();
            const uint32_t previous = g_previousTimedLine.exchange(ms);
            const uint32_t elapsed = previous == kNoPreviousLine ? 0 : (ms - previous) % 1000000u;
            builder.Append("%06ums ", elapsed);
        }
    }
    builder.Append("%p ", handle);
    va_list args;
    va_start(args, format);
    // The message is cut so that the line end and the terminator still fit.
    builder.AppendWithin(sizeof line - 2, format, args);
    va_end(args);
    const std::size_t textLength = builder.Length();
    if ((mask & kLogError) != 0) ShowErrorMessage(line);
    line[textLength] = '\r';
    line[textLength + 1] = '\n';
    WriteToLog(line, textLength + 2);
}

void ShowErrorMessage(const char* text) {
    const uint32_t flags = g_errorFlags.load();
    if ((flags & kShowErrors) == 0) return;
    if ((flags & kShowMessageBox) != 0) std::fprintf(stderr, "%s\n", text);
    if ((flags & kShowCallback) != 0 && !t_insideErrorCallback) {
        if (ErrorMessageCallback callback = g_errorCallback.load()) {
            InsideErrorCallback inside;
            callback(text);
        }
    }
    if ((flags & kShowConsole) != 0) {
        std::fprintf(stdout, "%s\n", text);
        std::fflush(stdout);
    }
}

void OpenLibraryLog() {
    LoadProblems problems;
    try {
        const std::filesystem::path path = SettingsFolder();
        if (path.empty()) {
            problems.Add("no settings folder: no home folder of the user's own");
        } else if (std::string why; auto folder = platform::PrivateFolder::Open(path, &why)) {
            ReadSettings(*folder, problems);
            const int fd = OpenFolderLog(*folder, problems);
            if (fd >= 0) {
                InstallLogFile(fd);
            } else if (!folder->Has(kAppendLogName) && !folder->Has(kSessionLogName)) {
                WriteHintFile(*folder);
            }
        } else {
            problems.Add("settings folder " + path.string() + " not used: " + why);
        }
    } catch (const std::exception& error) {
        problems.Add(std::string("settings and log files: ") + error.what());
    }
    problems.Report();
}

void EndLibraryLog() { EndLogging(kSessionLogName); }

}  // namespace tz3usb

using namespace tz3usb;

extern "C" uint32_t Enable_Message_Log(uint32_t mask, const char* fileName) {
    // The name lives in a 500-byte buffer; a longer one cannot be used as given.
    const bool named = fileName != nullptr && fileName[0] != '\0';
    std::string logName = named ? fileName : kSessionLogName;
    const bool nameFits = logName.size() < kLogNameBytes;
    if (!nameFits) logName.resize(kLogNameBytes - 1);
    if (mask == 0) {
        EndLogging(logName);
        return 0;
    }
    g_loggingMask.store(mask | kMaskAddedByEnable);
    InstallLogFile(-1);
    const int fd = nameFits ? platform::OpenRegularFileForAppend(logName, /*create=*/true, nullptr) : -1;
    if (fd < 0) return protocol::usb::kLogFileOpen;
    const LocalTime now = Now();
    if (!WriteAll(fd, logName + Formatted("USB logfile log started %02d:%02d:%02d", now.hours, now.minutes,
                                          now.seconds))) {
        close(fd);
        return protocol::usb::kLogFileOpen;
    }
    InstallLogFile(fd);
    return 0;
}

extern "C" uint32_t Enable_Error_Messages(uint32_t flags, ErrorMessageCallback callback) {
    g_errorFlags.store(flags);
    g_errorCallback.store(callback);
    ShowErrorMessage("Errormessages will appear");
    return 0;
}
