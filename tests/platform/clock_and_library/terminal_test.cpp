#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// Progress bars and colour codes must not go into a file or the null device. The null
// device is a character device, which Windows' own isatty counts as a terminal.
TEST(IsTerminal, AFileAndTheNullDeviceAreNone) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(IsTerminal(file));
    std::fclose(file);

    std::FILE* null = std::fopen(kNullDevice, "w");
    ASSERT_NE(null, nullptr);
    EXPECT_FALSE(IsTerminal(null));
    std::fclose(null);
}

#ifndef _WIN32
TEST(IsTerminal, APseudoTerminalIsOne) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::FILE* terminal = std::fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    EXPECT_TRUE(IsTerminal(terminal));
    std::fclose(terminal);
    close(master);
}
#endif

}  // namespace
}  // namespace platform
