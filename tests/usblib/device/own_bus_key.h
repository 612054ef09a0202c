#pragma once
// The emulated-bus key of the running test. ctest runs every test case as a process of
// its own and runs several at once; cameras with the same device number would share
// their named objects (device mutex, usage block) across those processes and wait on
// each other. A key of its own gives each test its own names, while the processes that
// one test starts (a vrdmon-cli, a host program) are handed the same key and share its
// cameras' names on purpose.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tz3test {

// Stable for a test (the same files are used again on the next run, none pile up) and
// different between the tests of all programs: a hash of the program and test name.
inline std::string OwnBusKey() {
#if defined(_WIN32)
    std::string id = __argv != nullptr && __argv[0] != nullptr ? __argv[0] : "";
#else
    std::string id = program_invocation_short_name;
#endif
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        id += std::string(" ") + info->test_suite_name() + "." + info->name();
    }
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const unsigned char c : id) {
        hash ^= c;
        hash *= 16777619u;
    }
    char key[16];
    std::snprintf(key, sizeof key, "t%08x", static_cast<unsigned>(hash));
    return key;
}

// TZ3_USB_SIM settings with the test's own bus key added.
inline std::string OnOwnBus(const std::string& settings) {
    const std::string item = "bus=" + OwnBusKey();
    return settings.empty() || settings == "1" ? item : settings + "," + item;
}

}  // namespace tz3test
