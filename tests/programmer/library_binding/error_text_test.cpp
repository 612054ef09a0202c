#include "programmer/library_binding/error_text.h"
#include "programmer/library_binding/library_error_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "tests/programmer/library_binding/param_name.h"

namespace vrdmon {
namespace {

constexpr char kUntouched = 'Z';
constexpr std::string_view kProgrammerLine =
    "Application error a0114007 at device 'Programmer': The called module is not initialized.";

struct ErrorTextCase {
    const char* name;
    uint32_t word;
    uint32_t length;
    std::optional<std::string> expected;  // nullopt: the buffer is left exactly as it was
};

class FormatErrorTextTest : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(FormatErrorTextTest, WritesTheLineWithinLength) {
    const ErrorTextCase& c = GetParam();
    std::array<char, 256> buffer;
    buffer.fill(kUntouched);
    FormatErrorText(c.word, buffer.data(), c.length);

    if (!c.expected) {
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char ch) { return ch == kUntouched; }));
        return;
    }
    const std::size_t written = ::strnlen(buffer.data(), buffer.size());
    ASSERT_LT(written, c.length) << "no terminator within length";
    EXPECT_EQ(std::string(buffer.data(), written), *c.expected);
    EXPECT_TRUE(std::all_of(buffer.begin() + c.length, buffer.end(), [](char ch) { return ch == kUntouched; }))
        << "wrote past length";
}

const uint32_t kRoomy = 200;
const uint32_t kExactFit = static_cast<uint32_t>(kProgrammerLine.size()) + 1;

INSTANTIATE_TEST_SUITE_P(
    Words, FormatErrorTextTest,
    ::testing::Values(
        // The operator-facing examples.
        ErrorTextCase{"UsbDriverError", 0x80312006, kRoomy,
                      "Driver error 80312006 at device 'USB 2.0 driver': Open driver or driver class failed."},
        ErrorTextCase{"ProgrammerNotInitialized", 0xA0114007, kRoomy, std::string(kProgrammerLine)},
        ErrorTextCase{"FirmwareWarning", 0x40001001, kRoomy,
                      "Firmware warning 40001001 at device 'Unknown device': Function is already on."},
        ErrorTextCase{"UndefinedLayer", 0x8000F001, kRoomy,
                      "Undefined layer error 8000f001 at device 'Unknown device': No error text available!"},
        // Buffer lengths.
        ErrorTextCase{"Length39Untouched", 0xA0114007, 39, std::nullopt},
        ErrorTextCase{"Length40TooShort", 0xA0114007, 40, "Error buffer too short. err: a0114007"},
        ErrorTextCase{"LineOfLengthMinusOneFits", 0xA0114007, kExactFit, std::string(kProgrammerLine)},
        ErrorTextCase{"LineOfLengthTooShort", 0xA0114007, kExactFit - 1, "Error buffer too short. err: a0114007"},
        ErrorTextCase{"OkNeedsNoRoomBeyond40", 0, 40, "OK."},
        // Code 0 is success whatever the other fields say.
        ErrorTextCase{"WordZero", 0, kRoomy, "OK."}, ErrorTextCase{"CodeZeroWithFlags", 0xA0114000, kRoomy, "OK."},
        ErrorTextCase{"CodeZeroWarning", 0xC0312000, kRoomy, "OK."},
        // The common table, for any layer.
        ErrorTextCase{"CommonLastEntry", 0xA031201E, kRoomy,
                      "Driver error a031201e at device 'USB 2.0 driver': Test version of file failed"},
        ErrorTextCase{"CommonCode31OutOfRange", 0xA031201F, kRoomy,
                      "Driver error a031201f at device 'USB 2.0 driver': Error code out of range."},
        ErrorTextCase{"CommonHighCodeOutOfRange", 0xA0114FFF, kRoomy,
                      "Application error a0114fff at device 'Programmer': Error code out of range."},
        ErrorTextCase{"CommonUndefinedLayer", 0xA0315001, kRoomy,
                      "Undefined layer error a0315001 at device 'Unknown device': Function call with wrong parameter."},
        ErrorTextCase{"CommonEmptyEntry", 0xA0112009, kRoomy, "Driver error a0112009 at device 'Unknown device': "},
        ErrorTextCase{"CommonAndWarningFlags", 0xE0312005, kRoomy,
                      "Driver warning e0312005 at device 'USB 2.0 driver': Timeout in function."},
        // Firmware errors and the empty entries.
        ErrorTextCase{"FirmwareLastError", 0x801110A0, kRoomy,
                      "Firmware error 801110a0 at device 'BOOT uP': Sync PLL not locked."},
        ErrorTextCase{"FirmwareErrorOutOfRange", 0x800010A1, kRoomy,
                      "Firmware error 800010a1 at device 'Unknown device': Error code out of range."},
        ErrorTextCase{"FirmwareEmptyEntry", 0x80001007, kRoomy, "Firmware error 80001007 at device 'Unknown device': "},
        ErrorTextCase{"FirmwareMisspelledText", 0x80031005, kRoomy,
                      "Firmware error 80031005 at device 'TZ3 Main uP': Data is inkonsistent."},
        // The last entry of each other table, and the first code past it.
        ErrorTextCase{"FirmwareLastWarning", 0x40001004, kRoomy,
                      "Firmware warning 40001004 at device 'Unknown device': Offset regulation is not locked."},
        ErrorTextCase{"FirmwareWarningOutOfRange", 0x40001005, kRoomy,
                      "Firmware warning 40001005 at device 'Unknown device': Error code out of range."},
        ErrorTextCase{"DriverLastError", 0x80352033, kRoomy,
                      "Driver error 80352033 at device 'WLan driver': pending buffers in driver queue."},
        ErrorTextCase{"DriverErrorOutOfRange", 0x80312034, kRoomy,
                      "Driver error 80312034 at device 'USB 2.0 driver': Error code out of range."},
        ErrorTextCase{"DriverWarningCode1OutOfRange", 0xC0312001, kRoomy,
                      "Driver warning c0312001 at device 'USB 2.0 driver': Error code out of range."},
        ErrorTextCase{"SdkLastError", 0x800A3024, kRoomy,
                      "SDK DLL error 800a3024 at device 'camera sdk dll': No acquired images available in recorder"},
        ErrorTextCase{"SdkErrorOutOfRange", 0x80113025, kRoomy,
                      "SDK DLL error 80113025 at device 'convert dll': Error code out of range."},
        ErrorTextCase{"SdkLastWarning", 0x40143011, kRoomy,
                      "SDK DLL warning 40143011 at device 'programmer library': Files already exist"},
        ErrorTextCase{"SdkWarningOutOfRange", 0x40003012, kRoomy,
                      "SDK DLL warning 40003012 at device 'Unknown device': Error code out of range."},
        ErrorTextCase{"ApplicationLastError", 0x80104017, kRoomy,
                      "Application error 80104017 at device 'Scopery': Image is too dark."},
        ErrorTextCase{"ApplicationErrorOutOfRange", 0x80124018, kRoomy,
                      "Application error 80124018 at device 'SDK Application': Error code out of range."},
        ErrorTextCase{"ApplicationLastWarning", 0x40004003, kRoomy,
                      "Application warning 40004003 at device 'Unknown device': Memory recorder buffer is wrapped."},
        ErrorTextCase{"ApplicationWarningOutOfRange", 0x40004004, kRoomy,
                      "Application warning 40004004 at device 'Unknown device': Error code out of range."},
        // Device names belong to their layer.
        ErrorTextCase{"DeviceOfOtherLayerUnknown", 0x800B1001, kRoomy,
                      "Firmware error 800b1001 at device 'Unknown device': Timeout in telegram."},
        ErrorTextCase{"UndefinedLayerIgnoresDevice", 0x80310001, kRoomy,
                      "Undefined layer error 80310001 at device 'Unknown device': No error text available!"},
        ErrorTextCase{"UndecodedBitsIgnored", 0x9F312006, kRoomy,
                      "Driver error 9f312006 at device 'USB 2.0 driver': Open driver or driver class failed."},
        ErrorTextCase{"ErrorFlagNotTested", 0x00312006, kRoomy,
                      "Driver error 312006 at device 'USB 2.0 driver': Open driver or driver class failed."}),
    testing_support::ByName());

}  // namespace
}  // namespace vrdmon

namespace vrdmon {
namespace {

// The library's error lines as its error-message callback hands them over: the message
// without the log's columns, whichever of them the logging mask turned on; a text that
// is not a log line stays as it is.
TEST(LibraryErrorMessage, LosesTheLogColumnsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"ERROR 09:05:01.042 0x1 Open_Cam_Ext: Create Mutex M failed - why",
         "Open_Cam_Ext: Create Mutex M failed - why"},
        {"ERROR 23:59:59.999 000417ms 0x1 Open_Cam_Ext: a b", "Open_Cam_Ext: a b"},
        {"ERROR 09:05:01.042 0000000000000001 Open_Cam_Ext: a\r\n", "Open_Cam_Ext: a"},
        {"ERROR 09:05:01.042 (nil) rw_usb: time-out", "rw_usb: time-out"},
        {"Errormessages will appear", "Errormessages will appear"},
        {"ERROR without a time", "ERROR without a time"},
    };
    for (const auto& [line, message] : cases) EXPECT_EQ(WithoutLogPrefix(line), message) << line;
}

}  // namespace
}  // namespace vrdmon
