// The settings file's logging mask and the layout of one log line.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <regex>
#include <string>

#include "tests/usblib/exports/library_host.h"
#include "usblib/frame/shared_usage.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/library_log.h"
#include "usblib/log/log_format.h"
#include "usblib/log/log_message.h"

namespace {

using tz3usb::kLogBulkBlocks;
using tz3usb::kLogDetail;
using tz3usb::kLogError;
using tz3usb::kLogOpenClose;
using tz3usb::kLogSteps;
using tz3usb::ParseLoggingMask;

// A pointer in the log: upper-case hexadecimal of the pointer's full width, no prefix.
const std::string kNull(2 * sizeof(void*), '0');
const std::string kOne = std::string(2 * sizeof(void*) - 1, '0') + "1";

std::string LogText(std::size_t capacity, const char* format, ...) {
    std::string out(capacity, '#');
    va_list args;
    va_start(args, format);
    const std::size_t length = tz3usb::FormatLogText(out.data(), capacity, format, args);
    va_end(args);
    EXPECT_EQ(capacity == 0 ? '#' : out[length], capacity == 0 ? '#' : '\0') << format;
    out.resize(length);
    return out;
}

std::string Printf(const char* format, ...) {
    char out[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, sizeof out, format, args);
    va_end(args);
    return out;
}

TEST(LogText, PointersAreFixedWidthHexAndOtherConversionsAsPrintf) {
    void* const pointer = reinterpret_cast<void*>(uintptr_t{0xABC123});
    const std::string pointerDigits = std::string(2 * sizeof(void*) - 6, '0') + "ABC123";
    int notWritten = 77;
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {LogText(100, "entry 0x%p", pointer), "entry 0x" + pointerDigits},
        {LogText(100, "%p|%p", nullptr, tz3usb::HandleColumn(1)), kNull + "|" + kOne},
        // Every argument behind a pointer still lands where printf would put it.
        {LogText(100, "%d %s %04x %p %u %c", -5, "str", 0xab, pointer, 7u, 'z'),
         "-5 str 00ab " + pointerDigits + " 7 z"},
        {LogText(100, "%ld %lld %zu %hd %5.2f %% %-4s| %*d %.*s", -3L, 1LL << 40, size_t{9}, short{-2}, 2.5, "ab", 6,
                 42, 2, "xyz"),
         Printf("%ld %lld %zu %hd %5.2f %% %-4s| %*d %.*s", -3L, 1LL << 40, size_t{9}, short{-2}, 2.5, "ab", 6, 42, 2,
                "xyz")},
        {LogText(100, "%n%d", &notWritten, 5), "5"},
        {LogText(100, "100%"), "100%"},
        {LogText(8, "0x%p", nullptr), "0x00000"},
        {LogText(4, "%d", 123456), "123"},
        {LogText(0, "%d", 1), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(notWritten, 77);
}

TEST(SettingsFile, LoggingMaskForms) {
    struct Case {
        const char* settings;
        std::optional<uint32_t> mask;
    };
    const Case cases[] = {
        {"logging = 0x1F", 0x1F},
        {"[Log]\r\nLOGGING = 0X1f\r\n", 0x1F},
        {"logging=5\nlogging = 0x10", 5},       // "logging=" is looked for before "logging = 0x"
        {"logging = 0x10\nlogging=0x7", 7},     // "logging=0x" comes first of all
        {"logging=0x2009", 0x2009},
        {"x logging = 12 y", 12},
        {"logging=3 and later logging=4", 3},   // only the first occurrence counts
        {"logging=", std::nullopt},
        {"nothing here", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseLoggingMask(c.settings), c.mask) << c.settings;
}

// LogMessage linked in directly, with the shared block mapped and a log file of its own.
// The block is the test's own (its bus key): the one every program shares counts the
// processes using the library, which tests of those names read meanwhile.
class LogLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tz3usb::MapSharedUsage(nullptr, tz3test::OwnBusKey()));
        const auto file = folder_.path() / "line.log";
        ASSERT_EQ(Enable_Message_Log(kMask, file.string().c_str()), 0u);
        mark_ = tz3test::ReadFile(file).size();
    }
    void TearDown() override {
        Enable_Message_Log(0, nullptr);
        Enable_Error_Messages(0, nullptr);
        tz3usb::UnmapSharedUsage();
    }
    std::string Written() const { return tz3test::ReadFile(folder_.path() / "line.log").substr(mark_); }

    // As a settings file or a program gives it: errors and steps; Enable adds the bulk blocks.
    static constexpr uint32_t kMask = 0x9;
    tz3test::TempFolder folder_;
    std::size_t mark_ = 0;
};

TEST_F(LogLine, ErrorPrefixTimeHandleAndLineEnd) {
    tz3usb::LogMessage(kLogError, tz3usb::HandleColumn(1), "first %d", 7);
    tz3usb::LogMessage(kLogSteps, nullptr, "second");
    const std::regex layout(
        "ERROR \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d " + kOne + " first 7\r\n"
        "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d " + kNull + " second\r\n");
    EXPECT_TRUE(std::regex_match(Written(), layout)) << Written();
}

TEST_F(LogLine, OnlyLinesSharingABitWithTheMaskAreWritten) {
    tz3usb::LogMessage(kLogOpenClose, nullptr, "open and close");
    tz3usb::LogMessage(kLogDetail, nullptr, "control detail");
    tz3usb::LogMessage(kLogBulkBlocks, nullptr, "block set-up");  // the bit Enable_Message_Log adds
    EXPECT_EQ(Written().find("open and close"), std::string::npos);
    EXPECT_EQ(Written().find("control detail"), std::string::npos);
    EXPECT_NE(Written().find("block set-up"), std::string::npos);
}

TEST_F(LogLine, LongMessageIsCutSoThatTheLineEndStillFits) {
    const std::string longText(2000, 'x');
    tz3usb::LogMessage(kLogError, nullptr, "%s", longText.c_str());
    const std::string line = Written();
    EXPECT_EQ(line.size(), 499u);  // 500 bytes with the terminator
    EXPECT_EQ(line.substr(line.size() - 3), "x\r\n");
}

std::string g_shown;
void Collect(const char* text) { g_shown += std::string(text) + "|"; }

TEST_F(LogLine, ErrorLinesReachTheCallbackWithoutTheirLineEnd) {
    g_shown.clear();
    ASSERT_EQ(Enable_Error_Messages(0x1 | 0x4, Collect), 0u);
    tz3usb::LogMessage(kLogError, tz3usb::HandleColumn(1), "broken");
    tz3usb::LogMessage(kLogSteps, tz3usb::HandleColumn(1), "only logged");
    EXPECT_TRUE(std::regex_match(g_shown, std::regex("Errormessages will appear\\|ERROR [0-9:.]+ " + kOne + " broken\\|")))
        << g_shown;

    g_shown.clear();
    Enable_Error_Messages(0x4, Collect);  // without bit 0 nothing is shown
    tz3usb::LogMessage(kLogError, nullptr, "hidden");
    EXPECT_EQ(g_shown, "");

    testing::internal::CaptureStderr();
    Enable_Error_Messages(0x1 | 0x2, nullptr);  // the message box is standard error here
    tz3usb::LogMessage(kLogError, nullptr, "boxed");
    const std::string boxed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(boxed, std::regex("Errormessages will appear\nERROR [0-9:.]+ " + kNull + " boxed\n")))
        << boxed;
}

// Where an error line goes, by the flags of Enable_Error_Messages and the logging mask:
// flag 1 switches the outputs on and the others choose them, so 1 alone shows nothing;
// the mask must select error lines; ending the log file ends standard output only.
TEST_F(LogLine, ErrorMessageFlagsAndTheMaskChooseTheOutputs) {
    struct Case {
        uint32_t flags;
        uint32_t mask;
        bool endLogFirst;  // Enable_Message_Log with mask 0 between the flags and the line
        bool toCallback;
        bool toStandardError;
        bool toStandardOutput;
    };
    const Case cases[] = {
        {0x0, 0x9, false, false, false, false},
        {0x1, 0x9, false, false, false, false},
        {0x4, 0x9, false, false, false, false},
        {0x5, 0x9, false, true, false, false},
        {0x3, 0x9, false, false, true, false},
        {0x9, 0x9, false, false, false, true},
        {0xF, 0x9, false, true, true, true},
        {0xF, 0x8, false, false, false, false},
        {0xF, 0x9, true, true, true, false},
    };
    const auto file = folder_.path() / "line.log";
    auto hasLine = [](const std::string& text) { return text.find(" broken") != std::string::npos; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", mask " << c.mask << ", log ended "
                                        << c.endLogFirst);
        ASSERT_EQ(Enable_Message_Log(c.mask, file.string().c_str()), 0u);
        g_shown.clear();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Enable_Error_Messages(c.flags, Collect);
        if (c.endLogFirst) Enable_Message_Log(0, nullptr);
        tz3usb::LogMessage(kLogError, nullptr, "broken");
        Enable_Error_Messages(0, nullptr);
        const std::string standardError = testing::internal::GetCapturedStderr();
        const std::string standardOutput = testing::internal::GetCapturedStdout();
        EXPECT_EQ(hasLine(g_shown), c.toCallback) << g_shown;
        EXPECT_EQ(hasLine(standardError), c.toStandardError) << standardError;
        EXPECT_EQ(hasLine(standardOutput), c.toStandardOutput) << standardOutput;
    }
}

TEST(LogLineElapsed, FirstTimedLineShowsZeroMilliseconds) {
    tz3test::TempFolder folder;
    ASSERT_TRUE(tz3usb::MapSharedUsage(nullptr, tz3test::OwnBusKey()));
    const auto file = folder.path() / "elapsed.log";
    ASSERT_EQ(Enable_Message_Log(0x2009, file.string().c_str()), 0u);
    tz3usb::LogMessage(kLogError, nullptr, "timed");
    tz3usb::LogMessage(kLogError, nullptr, "again");
    Enable_Message_Log(0, nullptr);
    tz3usb::UnmapSharedUsage();
    const std::string text = tz3test::ReadFile(file);
    EXPECT_TRUE(std::regex_search(text, std::regex("ERROR [0-9:.]+ 000000ms " + kNull + " timed\r\n"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("ERROR [0-9:.]+ \\d{6}ms " + kNull + " again\r\n"))) << text;
}

}  // namespace
