#include <gtest/gtest.h>

#include "camsim/settings.h"

namespace {

using camsim::FaultKind;
using camsim::ParseSettings;
using camsim::Settings;
using camsim::Timing;

TEST(ParseSettings, EmptyAndOneMeanAllDefaults) {
    for (const char* text : {"", "1"}) {
        auto s = ParseSettings(text);
        ASSERT_TRUE(s) << text;
        EXPECT_EQ(s->cameras, 1);
        EXPECT_EQ(s->serial, 1234567u);
        EXPECT_EQ(s->timing, Timing::Fast);
        EXPECT_EQ(s->imageWidth, 640u);
        EXPECT_EQ(s->imageHeight, 480u);
        EXPECT_EQ(s->motion, camsim::Motion::None);
        EXPECT_EQ(s->RebootMs(), camsim::kFastRebootMs);
        EXPECT_TRUE(s->flashDir.empty());
        EXPECT_TRUE(s->traceFile.empty());
        EXPECT_TRUE(s->faults.empty());
        EXPECT_TRUE(s->busKey.empty());
        EXPECT_EQ(s->clockEndHoldMs, 0u);
    }
}

TEST(ParseSettings, TakesEveryKey) {
    auto s = ParseSettings(
        "cameras=3,serial=42,timing=realistic,image=1024x768,flash=/tmp/f,trace=/tmp/t.log,"
        "fault=0110@2:drop;1103@*:error=0x80031058,bus=Test_bus-7,clock_end_hold_ms=300,motion=bar");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->cameras, 3);
    EXPECT_EQ(s->serial, 42u);
    EXPECT_EQ(s->timing, Timing::Realistic);
    EXPECT_EQ(s->RebootMs(), camsim::kRealisticRebootMs);
    EXPECT_EQ(s->imageWidth, 1024u);
    EXPECT_EQ(s->imageHeight, 768u);
    EXPECT_EQ(s->motion, camsim::Motion::Bar);
    EXPECT_EQ(s->flashDir, "/tmp/f");
    EXPECT_EQ(s->traceFile, "/tmp/t.log");
    ASSERT_EQ(s->faults.size(), 2u);
    EXPECT_EQ(s->faults[0].code, 0x0110);
    EXPECT_EQ(s->faults[0].nth, 2u);
    EXPECT_EQ(s->faults[0].kind, FaultKind::Drop);
    EXPECT_EQ(s->faults[1].code, 0x1103);
    EXPECT_EQ(s->faults[1].nth, 0u);
    EXPECT_EQ(s->faults[1].kind, FaultKind::Error);
    EXPECT_EQ(s->faults[1].value, 0x80031058u);
    EXPECT_EQ(s->busKey, "Test_bus-7");
    EXPECT_EQ(s->clockEndHoldMs, 300u);
}

TEST(ParseSettings, BusKeyMayBeAsLongAsItsLimit) {
    const std::string longest(camsim::kMaxBusKeyLength, 'k');
    auto s = ParseSettings("bus=" + longest);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->busKey, longest);
}

TEST(ParseSettings, RebootTimeOverridesTheTimingDefault) {
    auto s = ParseSettings("timing=realistic,reboot_ms=0");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->RebootMs(), 0u);
}

struct FaultCase {
    const char* rule;
    uint16_t code;
    uint32_t nth;
    FaultKind kind;
    uint32_t value;
};

TEST(ParseFaultRule, EveryKind) {
    const FaultCase cases[] = {
        {"0003@1:error=0x8000100d", 0x0003, 1, FaultKind::Error, 0x8000100D},
        {"0003@1:error=80001055", 0x0003, 1, FaultKind::Error, 0x80001055},
        {"1704@*:drop", 0x1704, 0, FaultKind::Drop, 0},
        {"0110@3:badsum", 0x0110, 3, FaultKind::BadSum, 0},
        {"3416@1:slow=250", 0x3416, 1, FaultKind::Slow, 250},
        {"0615@12:unplug", 0x0615, 12, FaultKind::Unplug, 0},
        {"AbCd@1:drop", 0xABCD, 1, FaultKind::Drop, 0},
    };
    for (const FaultCase& c : cases) {
        auto rule = camsim::ParseFaultRule(c.rule);
        ASSERT_TRUE(rule) << c.rule;
        EXPECT_EQ(rule->code, c.code) << c.rule;
        EXPECT_EQ(rule->nth, c.nth) << c.rule;
        EXPECT_EQ(rule->kind, c.kind) << c.rule;
        EXPECT_EQ(rule->value, c.value) << c.rule;
    }
}

struct BadCase {
    const char* text;
    const char* why;  // a part of the error text
};

TEST(ParseSettings, RefusesBadSettingsAndSaysWhy) {
    const BadCase cases[] = {
        {"camera=2", "unknown key \"camera\""},
        {"cameras=2,colour=red", "unknown key \"colour\""},
        {"cameras", "not key=value"},
        {"cameras=-1", "cameras"},
        {"cameras=33", "cameras"},
        {"cameras=two", "cameras"},
        {"serial=", "serial"},
        {"serial=99999999999", "serial"},
        {"timing=slow", "timing"},
        {"reboot_ms=1.5", "reboot_ms"},
        {"image=640", "image"},
        {"image=0x480", "image"},
        {"image=640x480x2", "image"},
        {"motion=wave", "motion"},
        {"flash=", "flash"},
        {"trace=", "trace"},
        {"bus=", "bus"},
        {"bus=../x", "bus"},
        {"bus=a/b", "bus"},
        {"bus=a.b", "bus"},
        {"bus=a b", "bus"},
        {"bus=k\xc3\xa9y", "bus"},
        {"bus=123456789012345678901234567890123", "bus"},
        {"clock_end_hold_ms=60001", "clock_end_hold_ms"},
        {"cameras=1,cameras=2", "given twice"},
        {"fault=0110", "bad fault rule"},
        {"fault=110@1:drop", "bad fault rule"},
        {"fault=0110@0:drop", "bad fault rule"},
        {"fault=0110@1:explode", "bad fault rule"},
        {"fault=0110@1:error", "bad fault rule"},
        {"fault=0110@1:error=0", "bad fault rule"},
        {"fault=0110@1:error=0x1234567890", "bad fault rule"},
        {"fault=0110@1:drop=5", "bad fault rule"},
        {"fault=0110@1:slow=", "bad fault rule"},
        {"fault=0110@1:slow=600001", "bad fault rule"},
        {"fault=0110@1:drop;zz@1:drop", "bad fault rule \"zz@1:drop\""},
    };
    for (const BadCase& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseSettings(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " gave: " << error;
    }
}

}  // namespace
