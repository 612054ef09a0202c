// A thread started while its DLL is being unloaded cannot begin before the unload has
// unmapped the DLL's code; run then, it would crash the process.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/beside_this_program.h"

namespace {

std::string Variable(const char* name) {
    char value[64] = {};
    return GetEnvironmentVariableA(name, value, sizeof value) > 0 ? value : "";
}

TEST(LibraryThreadAtUnload, AThreadThatHasNotBegunIsHeldAndNeverRunsTheUnmappedCode) {
    HMODULE probe = LoadLibraryA(PROBE_DLL);
    ASSERT_NE(probe, nullptr) << GetLastError();
    ASSERT_TRUE(FreeLibrary(probe));
    EXPECT_EQ(Variable("PROBE_LEFT"), "yes") << "the unload's wait gave up";
    // Lives on a while: a thread let go into the unmapped code would crash it by now.
    Sleep(500);
    EXPECT_EQ(Variable("PROBE_BODY"), "") << "the thread ran after the unload";
}

}  // namespace
