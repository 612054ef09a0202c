// A thread started while its DLL is being unloaded cannot begin before the unload is
// over (it waits for the loader lock). The unload cannot see it leave in time, so the
// DLL is kept mapped, and the thread, begun late, leaves without running its body.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/beside_this_program.h"

namespace {

std::string Variable(const char* name) {
    char value[64] = {};
    return GetEnvironmentVariableA(name, value, sizeof value) > 0 ? value : "";
}

TEST(LibraryThreadAtUnload, AThreadThatHasNotBegunKeepsTheDllMappedAndNeverRunsItsBody) {
    HMODULE probe = LoadLibraryA(PROBE_DLL);
    ASSERT_NE(probe, nullptr) << GetLastError();
    ASSERT_TRUE(FreeLibrary(probe));
    EXPECT_EQ(Variable("PROBE_LEFT"), "kept");
    // Lives on a while: a thread let go into unmapped code would crash it by now.
    Sleep(500);
    EXPECT_EQ(Variable("PROBE_BODY"), "") << "the thread ran its body after the unload";
}

}  // namespace
