#include "programmer/library_binding/camera_connection.h"
#include "tests/support/beside_this_program.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "tests/programmer/library_binding/fake_library/fake_library_state.h"
#include "tests/programmer/library_binding/param_name.h"

namespace vrdmon {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kNotInitialized = protocol::kProgrammerNotInitialized;

std::filesystem::path FakeLibraryDirectory(const char* variant) {
    return std::filesystem::path(FAKE_LIBS_DIR) / variant;
}

// ---------------------------------------------------------------------------------
// Binding

struct NamedEntryPoint {
    const char* name;
    bool (*bound)(const LibraryEntryPoints&);
};
#define ENTRY(field)                                                           \
    {                                                                          \
#field, [](const LibraryEntryPoints& e) { return e.field != nullptr; } \
    }
const NamedEntryPoint kTwelveExports[] = {
    ENTRY(Open_Cam),         ENTRY(Get_Camera_Error),     ENTRY(Check_Device_Availability), ENTRY(Open_Cam_Ext),
    ENTRY(Close_Cam),        ENTRY(Get_Generation_Count), ENTRY(Get_Pending_Buffer),        ENTRY(Get_Image_Queued),
    ENTRY(Set_Image_Buffer), ENTRY(Cancel_Images),        ENTRY(Control_Command),           ENTRY(Set_Timeouts),
};
#undef ENTRY

struct BindingCase {
    const char* name;  // the variant folder
    uint32_t expectedResult;
    bool staysLoaded;
    const char* missingExport;  // nullptr: none
};

class BindingTest : public ::testing::TestWithParam<BindingCase> {
protected:
    void TearDown() override {
        UnbindInterfaceLibrary(&module);
        SetInterfaceLibraryDirectory({});
    }
    platform::SharedLibrary module;
    CameraConnection connection;
};

TEST_P(BindingTest, BindsEveryExportFoundAndReportsAnyMissing) {
    const BindingCase& c = GetParam();
    SetInterfaceLibraryDirectory(FakeLibraryDirectory(c.name));
    EXPECT_EQ(BindInterfaceLibrary(&module), c.expectedResult);
    ASSERT_EQ(module.IsLoaded(), c.staysLoaded);
    if (c.staysLoaded) {
        EXPECT_NE(module.FindExport("FakeLib_State"), nullptr) << "loaded some other libTz3_Usb.so";
    }
    for (const NamedEntryPoint& e : kTwelveExports) {
        const bool expectBound =
            c.staysLoaded && (c.missingExport == nullptr || std::strcmp(e.name, c.missingExport) != 0);
        EXPECT_EQ(e.bound(connection.EntryPoints()), expectBound) << e.name;
    }

    EXPECT_EQ(UnbindInterfaceLibrary(&module), 0u);
    EXPECT_FALSE(module.IsLoaded());
    for (const NamedEntryPoint& e : kTwelveExports) EXPECT_FALSE(e.bound(connection.EntryPoints())) << e.name;
}

INSTANTIATE_TEST_SUITE_P(Variants, BindingTest,
                         ::testing::Values(BindingCase{"complete", 0, true, nullptr},
                                           BindingCase{"without_open_cam", 1, true, "Open_Cam"},
                                           BindingCase{"without_set_timeouts", 1, true, "Set_Timeouts"},
                                           BindingCase{"absent", 1, false, nullptr}),
                         testing_support::ByName());

// ---------------------------------------------------------------------------------
// The connection against the complete fake library

constexpr uint32_t kStepPerReading = 7;
platform::VirtualClock* g_virtualClock = nullptr;
uint32_t VirtualNow() { return g_virtualClock->Now(); }  // reads without moving the clock

class CameraConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetInterfaceLibraryDirectory(FakeLibraryDirectory("complete"));
        ASSERT_EQ(BindInterfaceLibrary(&module_), 0u);
        const auto state = std::bit_cast<FakeLibStateFn>(module_.FindExport("FakeLib_State"));
        const auto reset = std::bit_cast<FakeLibResetFn>(module_.FindExport("FakeLib_Reset"));
        ASSERT_NE(state, nullptr);
        ASSERT_NE(reset, nullptr);
        reset();
        fake = state();
    }
    void TearDown() override {
        connection.reset();  // closes a camera left open while the library is still there
        UnbindInterfaceLibrary(&module_);
        SetInterfaceLibraryDirectory({});
        g_virtualClock = nullptr;
    }

    CameraConnection& Conn() { return *connection; }
    std::string Trace() const { return std::string(fake->trace, fake->traceLength); }
    void Present(std::initializer_list<uint32_t> deviceNumbers) {
        for (uint32_t n : deviceNumbers) fake->present[n] = 1;
    }
    // Camera 0 open and connected, as the engine finds it; the record starts afresh.
    void OpenConnected() {
        Present({0});
        ASSERT_EQ(Conn().OpenCamera(0, 0), 0u);
        Conn().connected = 1;
        fake->traceLength = 0;
        fake->calls = 0;
    }
    void UseVirtualClock(platform::VirtualClock& clock) {
        g_virtualClock = &clock;
        fake->clock = &VirtualNow;
    }
    void UnbindLibrary() {
        UnbindInterfaceLibrary(&module_);
        fake = nullptr;
    }

    platform::SharedLibrary module_;
    std::optional<CameraConnection> connection{std::in_place};
    fake_library::State* fake = nullptr;
};

TEST_F(CameraConnectionTest, OpenWithoutTimeLimitTriesTwiceAndReturnsTheSecondWord) {
    fake->openFailureWords[0] = protocol::usb::kDeviceNotFound;
    fake->openFailureWords[1] = protocol::usb::kTimeout;
    EXPECT_EQ(Conn().OpenCamera(0, 0), protocol::usb::kTimeout);
    EXPECT_EQ(Trace(), "OO");
    EXPECT_EQ(Conn().state, 0u);
}

TEST_F(CameraConnectionTest, OpenTakesThePresentCameraAtOnce) {
    Present({3});
    EXPECT_EQ(Conn().OpenCamera(3, 0), 0u);
    EXPECT_EQ(Trace(), "O");
    EXPECT_EQ(Conn().state, 1u);
    EXPECT_EQ(Conn().deviceNumber, 3u);
    EXPECT_NE(Conn().cameraHandle, nullptr);
}

TEST_F(CameraConnectionTest, OpenOnAnOpenConnectionClosesFirst) {
    platform::VirtualClock clock(0, kStepPerReading);
    platform::ScopedClock scoped(clock);
    Present({0});
    ASSERT_EQ(Conn().OpenCamera(0, 0), 0u);
    EXPECT_EQ(Conn().OpenCamera(0, 20000), 0u);
    EXPECT_EQ(Trace(), "OCO");
    EXPECT_EQ(fake->secondHandleRequests, 0u);
    EXPECT_EQ(fake->openHandles, 1u);
}

TEST_F(CameraConnectionTest, OpenMakesOneAttemptEvenWhenTheLimitHasPassedAtOnce) {
    platform::VirtualClock clock(0, 1000);
    platform::ScopedClock scoped(clock);
    EXPECT_EQ(Conn().OpenCamera(0, 1), protocol::usb::kDeviceNotFound);
    EXPECT_EQ(fake->openCalls, 1u);
}

// Time-limited opens run on a virtual clock that moves a few ms per reading, from a
// start far from the wrap and from one that wraps during the wait.

class OpenTimeLimitTest : public CameraConnectionTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(OpenTimeLimitTest, NoCameraReturnsTheLastWordAfterAtLeastTheLimit) {
    platform::VirtualClock clock(GetParam(), kStepPerReading);
    platform::ScopedClock scoped(clock);
    fake->openFailureWords[3] = protocol::usb::kOpenOrMutex;  // repeats from the fourth failure on

    EXPECT_EQ(Conn().OpenCamera(0, 20000), protocol::usb::kOpenOrMutex);
    const uint32_t elapsed = clock.Now() - GetParam();
    EXPECT_GE(elapsed, 20000u);
    EXPECT_LT(elapsed, 20000u + 3 * kStepPerReading);
    EXPECT_EQ(clock.SleptTotal(), 0u) << "attempts follow each other without a pause";
    EXPECT_EQ(Conn().state, 0u);
}

TEST_P(OpenTimeLimitTest, CameraArrivingAfterFiveSecondsIsOpenedThen) {
    platform::VirtualClock clock(GetParam(), kStepPerReading);
    platform::ScopedClock scoped(clock);
    UseVirtualClock(clock);
    Present({0});
    fake->arrivalTick = GetParam() + 5000;

    EXPECT_EQ(Conn().OpenCamera(0, 20000), 0u);
    const uint32_t elapsed = clock.Now() - GetParam();
    EXPECT_GE(elapsed, 5000u);
    EXPECT_LT(elapsed, 5000u + 3 * kStepPerReading);
    EXPECT_EQ(Conn().state, 1u);
}

INSTANTIATE_TEST_SUITE_P(StartTicks, OpenTimeLimitTest, ::testing::Values(0u, 0xFFFFFFFFu - 2000u));

struct CountCase {
    const char* name;
    std::vector<uint32_t> present;
    int expectedCount;
    bool staysOpen;
    const char* trace;
};

class CountCamerasTest : public CameraConnectionTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountCamerasTest, ProbesNineDownToOne) {
    const CountCase& c = GetParam();
    for (uint32_t n : c.present) fake->present[n] = 1;
    EXPECT_EQ(Conn().CountCameras(), c.expectedCount);
    EXPECT_EQ(Conn().state, c.staysOpen ? 1u : 0u);
    EXPECT_EQ(fake->openHandles, c.staysOpen ? 1u : 0u);
    EXPECT_EQ(Trace(), c.trace);
}

INSTANTIATE_TEST_SUITE_P(Buses, CountCamerasTest,
                         ::testing::Values(CountCase{"NoCamera", {}, 0, false, "OO"},
                                           CountCase{"OneCamera", {0}, 0, false, "OAAAAAAAAAC"},
                                           CountCase{"SecondAtDevice1", {0, 1}, 2, true, "OAAAAAAAAA"},
                                           CountCase{"SecondAtDevice9", {0, 9}, 10, true, "OA"},
                                           CountCase{"ThreeCameras", {0, 4, 6}, 7, true, "OAAAA"},
                                           CountCase{"NoDevice0", {1}, 0, false, "OO"}),
                         testing_support::ByName());

TEST_F(CameraConnectionTest, CloseCameraPassesOnTheLibraryWordOnce) {
    Present({0});
    ASSERT_EQ(Conn().OpenCamera(0, 0), 0u);
    fake->closeResult = protocol::usb::kOpenOrMutex;
    EXPECT_EQ(Conn().CloseCamera(), protocol::usb::kOpenOrMutex);
    EXPECT_EQ(Conn().state, 0u);
    EXPECT_EQ(Conn().cameraHandle, nullptr);
    EXPECT_EQ(Conn().CloseCamera(), 0u);
    EXPECT_EQ(fake->closeCalls, 1u);
}

TEST_F(CameraConnectionTest, DestructorClosesACameraStillOpen) {
    Present({0});
    ASSERT_EQ(Conn().OpenCamera(0, 0), 0u);
    connection.reset();
    EXPECT_EQ(fake->closeCalls, 1u);
    EXPECT_EQ(fake->openHandles, 0u);

    connection.emplace();
    connection.reset();
    EXPECT_EQ(fake->closeCalls, 1u) << "a closed connection has nothing to close";
}

// ---------------------------------------------------------------------------------
// Telegram operations

using Operation = std::function<uint32_t(CameraConnection&)>;
struct NamedOperation {
    const char* name;
    Operation send;
};

const uint8_t kBlockData[256] = {};
uint8_t g_readBack[256];

std::vector<NamedOperation> AllOperations() {
    return {
        {"SendOpenDevice", [](CameraConnection& c) { return c.SendOpenDevice(protocol::code::OPENGREXO); }},
        {"SendEraseFlash", [](CameraConnection& c) { return c.SendEraseFlash(); }},
        {"SendProgFlash", [](CameraConnection& c) { return c.SendProgFlash(0, 256, kBlockData); }},
        {"SendClearFixed", [](CameraConnection& c) { return c.SendClearFixed(); }},
        {"SendProgFixed", [](CameraConnection& c) { return c.SendProgFixed(0, 4, kBlockData); }},
        {"SendReadFlash", [](CameraConnection& c) { return c.SendReadFlash(0, 18, g_readBack); }},
        {"SendCloseDevice", [](CameraConnection& c) { return c.SendCloseDevice(); }},
        {"SendReboot", [](CameraConnection& c) { return c.SendReboot(); }},
        {"SendGetCameraType",
         [](CameraConnection& c) {
             uint16_t a = 0, b = 0;
             uint32_t serial = 0;
             return c.SendGetCameraType(&a, &b, &serial);
         }},
        {"SendTelegram",
         [](CameraConnection& c) {
             uint8_t command[5] = {0x04, 0x17, 0x05, 0x00, 0x00};
             uint8_t response[272];
             return c.SendTelegram(command, sizeof command, response, sizeof response, 50);
         }},
    };
}

struct NotReadyCase {
    const char* name;
    bool open;
    uint32_t connected;
};

class NotReadyTest : public CameraConnectionTest, public ::testing::WithParamInterface<NotReadyCase> {};

TEST_P(NotReadyTest, EveryOperationReturnsNotInitializedWithoutCallingTheLibrary) {
    Present({0});
    if (GetParam().open) {
        ASSERT_EQ(Conn().OpenCamera(0, 0), 0u);
    }
    Conn().connected = GetParam().connected;
    const uint32_t callsBefore = fake->calls;
    for (const NamedOperation& op : AllOperations()) {
        EXPECT_EQ(op.send(Conn()), kNotInitialized) << op.name;
    }
    EXPECT_EQ(fake->calls, callsBefore);
}

INSTANTIATE_TEST_SUITE_P(States, NotReadyTest,
                         ::testing::Values(NotReadyCase{"ClosedAndNotConnected", false, 0},
                                           NotReadyCase{"OpenButNotConnected", true, 0},
                                           NotReadyCase{"ConnectedButClosed", false, 1}),
                         testing_support::ByName());

// What each operation hands the library: the telegram (checksum byte aside), the
// command length, the response room and the time limit set just before.
struct TelegramCase {
    const char* name;
    Operation send;
    Bytes expectedTelegram;  // offsets 0 .. size-2
    uint32_t commandLength;
    uint32_t responseLength;
    uint32_t timeLimitMs;
};

Bytes RangeTelegram(uint16_t code, uint32_t first = 0, uint32_t last = 0) {
    Bytes t(12);
    protocol::WriteU16(&t[0], code);
    protocol::WriteU16(&t[2], 13);
    protocol::WriteU32(&t[4], first);
    protocol::WriteU32(&t[8], last);
    return t;
}

Bytes CountingData(std::size_t n) {
    Bytes data(n);
    std::iota(data.begin(), data.end(), uint8_t{0x40});
    return data;
}

Bytes BlockTelegram(uint16_t code, uint32_t first, const Bytes& data) {
    Bytes t = RangeTelegram(code, first, first + static_cast<uint32_t>(data.size()) - 1);
    protocol::WriteU16(&t[2], static_cast<uint16_t>(data.size() + 13));
    t.insert(t.end(), data.begin(), data.end());
    return t;
}

const Bytes kData256 = CountingData(256);
const Bytes kData18 = CountingData(18);

class TelegramOperationTest : public CameraConnectionTest, public ::testing::WithParamInterface<TelegramCase> {};

TEST_P(TelegramOperationTest, HandsTheLibraryTheTelegramWithItsRoomAndTimeLimit) {
    const TelegramCase& c = GetParam();
    OpenConnected();
    fake->controlResult = protocol::firmware::kCodeAreaChecksum;

    EXPECT_EQ(c.send(Conn()), protocol::firmware::kCodeAreaChecksum) << "the library's word comes back unchanged";
    EXPECT_EQ(Trace(), "TX");
    EXPECT_EQ(fake->timeLimit, c.timeLimitMs);
    EXPECT_EQ(fake->timeLimitBytes, 4u);
    EXPECT_EQ(fake->commandLength, c.commandLength);
    EXPECT_EQ(fake->responseLength, c.responseLength);
    EXPECT_EQ(Bytes(fake->command, fake->command + c.expectedTelegram.size()), c.expectedTelegram);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, TelegramOperationTest,
    ::testing::Values(
        TelegramCase{"OpenZolta", [](CameraConnection& c) { return c.SendOpenDevice(0x0303); }, RangeTelegram(0x0303),
                     13, 17, 3000},
        TelegramCase{"OpenGrexo", [](CameraConnection& c) { return c.SendOpenDevice(0x0C03); }, RangeTelegram(0x0C03),
                     13, 17, 3000},
        TelegramCase{"OpenUsbConf", [](CameraConnection& c) { return c.SendOpenDevice(0x5403); }, RangeTelegram(0x5403),
                     13, 17, 3000},
        TelegramCase{"EraseFlash", [](CameraConnection& c) { return c.SendEraseFlash(); }, RangeTelegram(0x1003), 13,
                     17, 15000},
        TelegramCase{"ProgFlash256", [](CameraConnection& c) { return c.SendProgFlash(0x1000, 256, kData256.data()); },
                     BlockTelegram(0x1103, 0x1000, kData256), 269, 15, 3000},
        TelegramCase{"ProgFlash18", [](CameraConnection& c) { return c.SendProgFlash(0xF7F00, 18, kData18.data()); },
                     BlockTelegram(0x1103, 0xF7F00, kData18), 269, 15, 3000},
        TelegramCase{"ReadFlash18AtF8000", [](CameraConnection& c) { return c.SendReadFlash(0xF8000, 18, g_readBack); },
                     RangeTelegram(0x1403, 0xF8000, 0xF8011), 13, 269, 3000},
        TelegramCase{"ClearFixed", [](CameraConnection& c) { return c.SendClearFixed(); }, RangeTelegram(0x1803), 13,
                     17, 5000},
        TelegramCase{"ProgFixed", [](CameraConnection& c) { return c.SendProgFixed(0x20, 18, kData18.data()); },
                     BlockTelegram(0x1903, 0x20, kData18), 269, 15, 3000},
        TelegramCase{"CloseDevice", [](CameraConnection& c) { return c.SendCloseDevice(); },
                     Bytes{0x03, 0x00, 0x0D, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, 13, 17, 3000},
        TelegramCase{"Reboot", [](CameraConnection& c) { return c.SendReboot(); }, Bytes{0x04, 0x17, 0x05, 0x00}, 5,
                     272, 50},
        TelegramCase{"GetCameraType",
                     [](CameraConnection& c) {
                         uint16_t a, b;
                         uint32_t serial;
                         return c.SendGetCameraType(&a, &b, &serial);
                     },
                     Bytes{0x10, 0x01, 0x05, 0x00}, 5, 23, 500}),
    testing_support::ByName());

struct ReadFlashCase {
    const char* name;
    uint32_t controlResult;
    uint8_t answerSize;  // size field of the answer: 31 carries all 18 bytes
    uint32_t expectedResult;
    uint32_t answeredFirst = 0xF8000;  // the first address the answer echoes
};

class ReadFlashTest : public CameraConnectionTest, public ::testing::WithParamInterface<ReadFlashCase> {};

TEST_P(ReadFlashTest, CopiesTheBytesAtOffset12WhateverTheOutcome) {
    const ReadFlashCase& c = GetParam();
    OpenConnected();
    fake->controlResult = c.controlResult;
    fake->response[2] = c.answerSize;
    protocol::WriteU32(fake->response + 4, c.answeredFirst);
    protocol::WriteU32(fake->response + 8, c.answeredFirst + 17);
    const Bytes data = CountingData(18);
    std::copy(data.begin(), data.end(), fake->response + 12);
    uint8_t out[18] = {};
    EXPECT_EQ(Conn().SendReadFlash(0xF8000, 18, out), c.expectedResult);
    EXPECT_EQ(Bytes(out, out + 18), data);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ReadFlashTest,
                         ::testing::Values(ReadFlashCase{"Answered", 0, 31, 0},
                                           ReadFlashCase{"Refused", protocol::firmware::kReadFailed, 9,
                                                         protocol::firmware::kReadFailed},
                                           // A well-formed answer that carries fewer bytes than were asked for.
                                           ReadFlashCase{"AnswerShorterThanAsked", 0, 30, kAnswerTooShort},
                                           // The answer of the block before, left behind by a read that gave up.
                                           ReadFlashCase{"AnswerOfAnotherBlock", 0, 31,
                                                         protocol::usb::kWrongResponseCode, 0xF7F00}),
                         testing_support::ByName());

struct CameraTypeCase {
    const char* name;
    bool ready;
    uint32_t controlResult;
    uint32_t expectedResult;
    uint16_t type1, type2;
    uint32_t serial;
    uint8_t answerSize = 0x0D;  // the size field of the answer the library hands back
};

class GetCameraTypeTest : public CameraConnectionTest, public ::testing::WithParamInterface<CameraTypeCase> {};

TEST_P(GetCameraTypeTest, OutputsKeepTheirPresetsUnlessTheExchangeSucceeds) {
    const CameraTypeCase& c = GetParam();
    if (c.ready) OpenConnected();
    if (fake != nullptr) {
        fake->controlResult = c.controlResult;
        const uint8_t response[] = {0x90, 0x01, c.answerSize, 0x00, 0x34, 0x12, 0x78, 0x56, 0xC5, 0x01, 0x03, 0x00};
        std::memcpy(fake->response, response, sizeof response);
    }
    uint16_t type1 = 0, type2 = 0;
    uint32_t serial = 0;
    EXPECT_EQ(Conn().SendGetCameraType(&type1, &type2, &serial), c.expectedResult);
    EXPECT_EQ(type1, c.type1);
    EXPECT_EQ(type2, c.type2);
    EXPECT_EQ(serial, c.serial);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, GetCameraTypeTest,
    ::testing::Values(
        CameraTypeCase{"Closed", false, 0, kNotInitialized, 0xFFFF, 0xFFFF, 0xFFFFFFFF},
        CameraTypeCase{"Failed", true, protocol::usb::kTimeout, protocol::usb::kTimeout, 0xFFFF, 0xFFFF, 0xFFFFFFFF},
        CameraTypeCase{"Answered", true, 0, 0, 0x1234, 0x5678, 0x000301C5},
        CameraTypeCase{"AnsweredLonger", true, 0, 0, 0x1234, 0x5678, 0x000301C5, 23},
        // An answer that ends before the serial number: the library copies
        // what there is and reports success; the bytes after it are not the
        // camera's.
        CameraTypeCase{"AnswerEndsBeforeTheSerial", true, 0, kAnswerTooShort, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 9},
        CameraTypeCase{"AnswerEndsInsideTheSerial", true, 0, kAnswerTooShort, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 12}),
    testing_support::ByName());

struct BadBlockCase {
    const char* name;
    Operation send;
};

class BadBlockTest : public CameraConnectionTest, public ::testing::WithParamInterface<BadBlockCase> {};

// A block frame holds 256 bytes: anything else would overrun it, so nothing is sent.
TEST_P(BadBlockTest, IsRefusedWithoutCallingTheLibrary) {
    OpenConnected();
    EXPECT_EQ(GetParam().send(Conn()), kProgrammerWrongParameter);
    EXPECT_EQ(fake->calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, BadBlockTest,
    ::testing::Values(
        BadBlockCase{"ProgFlashNone", [](CameraConnection& c) { return c.SendProgFlash(0, 0, kBlockData); }},
        BadBlockCase{"ProgFlash257", [](CameraConnection& c) { return c.SendProgFlash(0, 257, kBlockData); }},
        BadBlockCase{"ProgFixedNoData", [](CameraConnection& c) { return c.SendProgFixed(0, 4, nullptr); }},
        BadBlockCase{"ReadFlash257", [](CameraConnection& c) { return c.SendReadFlash(0, 257, g_readBack); }},
        BadBlockCase{"ReadFlashNone", [](CameraConnection& c) { return c.SendReadFlash(0, 0, g_readBack); }}),
    testing_support::ByName());

// Calling through an entry point of an unloaded library would crash the program.
TEST_F(CameraConnectionTest, WithoutABoundLibraryNothingIsCalled) {
    OpenConnected();
    UnbindLibrary();
    EXPECT_EQ(Conn().SendReboot(), kNotInitialized);
    EXPECT_EQ(Conn().CloseCamera(), kNotInitialized);
    EXPECT_EQ(Conn().cameraHandle, nullptr);
    EXPECT_EQ(Conn().OpenCamera(0, 0), kNotInitialized);
    EXPECT_EQ(Conn().CountCameras(), 0);
}

}  // namespace
}  // namespace vrdmon
