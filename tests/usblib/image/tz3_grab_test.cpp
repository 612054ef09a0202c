// tz3-grab, run as a user runs it, against the emulated camera: it grabs, prints its
// figures and writes PGM files whose pixels are the camera's, most significant byte first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/beside_this_program.h"
#include "tests/support/child_process.h"
#include "tests/usblib/exports/library_host.h"
#include "tests/usblib/image/image_test_support.h"
#include "tz3/version.h"

namespace imagetest {
namespace {

struct GrabRun {
    int exitCode = -1;
    std::string output;
};

#if defined(_WIN32)
// No shell on Windows: the arguments (without spaces of their own) go one by one.
GrabRun RunGrab(const std::string& arguments) {
    std::vector<std::string> split;
    std::istringstream words(arguments);
    for (std::string word; words >> word;) split.push_back(word);
    const tz3test::ProcessRun process = tz3test::RunProcess(TZ3_GRAB_FILE, split);
    return {process.exitCode, process.out + process.err};
}
#else
GrabRun RunGrab(const std::string& arguments) {
    GrabRun run;
    const std::string command = std::string(TZ3_GRAB_FILE) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) run.output += chunk;
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
#endif

class Tz3Grab : public ::testing::TestWithParam<const char*> {};

TEST_P(Tz3Grab, WritesTheCamerasImagesAsBigEndianPgm) {
    tz3test::TempFolder folder;
    setenv("TZ3_USB_DATA_DIR", folder.path().string().c_str(), 1);
    setenv("TZ3_USB_SIM", tz3test::OnOwnBus("timing=fast,image=64x48").c_str(), 1);
    const GrabRun run =
        RunGrab(std::string("-n 3 --width 64 --height 48 -o ") + (folder.path() / "out").string() + " " + GetParam());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Before anything else: the figures are an emulated camera's.
    EXPECT_EQ(run.output.rfind("tz3-grab: the camera is emulated (TZ3_USB_SIM is set)\n", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("3 images of 6144 bytes"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(", 0 failures"), std::string::npos) << run.output;

    const std::string pgm = ReadText(folder.path() / "out" / "image_00002.pgm");
    const std::string header = "P5\n64 48\n65535\n";
    ASSERT_EQ(pgm.substr(0, header.size()), header);
    ASSERT_EQ(pgm.size(), header.size() + 64 * 48 * 2);
    for (uint32_t i = 0; i < 64 * 48; ++i) {
        const auto high = static_cast<uint8_t>(pgm[header.size() + 2 * i]);
        const auto low = static_cast<uint8_t>(pgm[header.size() + 2 * i + 1]);
        ASSERT_EQ((high << 8) | low, PatternPixel(i, 2)) << "pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, Tz3Grab,
                         ::testing::Values("--method queue", "--method sync", "--mode bulk --packed",
                                           "--mode iso --packets 16"));

class Tz3GrabFailures : public ::testing::TestWithParam<const char*> {};

TEST_P(Tz3GrabFailures, ImagesWhoseEndNeverCameCountAsFailures) {
    tz3test::TempFolder folder;
    setenv("TZ3_USB_DATA_DIR", folder.path().string().c_str(), 1);
    setenv("TZ3_USB_SIM", tz3test::OnOwnBus("timing=fast,image=1280x960").c_str(), 1);
    const GrabRun run = RunGrab(std::string("-n 2 --width 640 --height 480 ") + GetParam());
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("0 images of 614400 bytes"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(", 2 failures (first: 0x80312018)"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Methods, Tz3GrabFailures, ::testing::Values("--method queue", "--method sync"));

// Exit codes as vrdmon-cli's: 0 done, 1 the grab ran and failed, 2 the command line was
// wrong (and nothing ran).
struct ExitCase {
    const char* arguments;
    const char* sim;  // null: no TZ3_USB_SIM
    int exitCode;
    const char* says;
};

class Tz3GrabExitCodes : public ::testing::TestWithParam<ExitCase> {};

TEST_P(Tz3GrabExitCodes, FollowTheTableOfVrdmonCli) {
    const ExitCase c = GetParam();
    tz3test::TempFolder folder;
    setenv("TZ3_USB_DATA_DIR", folder.path().string().c_str(), 1);
    if (c.sim != nullptr) {
        setenv("TZ3_USB_SIM", tz3test::OnOwnBus(c.sim).c_str(), 1);
    } else {
        unsetenv("TZ3_USB_SIM");
    }
    // FILE stands for a regular file, where no folder can be made.
    std::string arguments = c.arguments;
    if (const auto at = arguments.find("FILE"); at != std::string::npos) {
        tz3test::WriteFile(folder.path() / "file", "x");
        arguments.replace(at, 4, (folder.path() / "file").string());
    }
    const GrabRun run = RunGrab(arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    if (c.sim == nullptr) {
        EXPECT_EQ(run.output.find("emulated"), std::string::npos) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tz3GrabExitCodes,
    ::testing::Values(ExitCase{"--version", nullptr, 0, "tz3-grab " TZ3_VERSION_STRING},
                      ExitCase{"--help", nullptr, 0, "--images"},
                      ExitCase{"--mode iso --packed", "1", 2, "carries no packed images"},
                      ExitCase{"--no-such-option", "1", 2, "--no-such-option"},
                      ExitCase{"--images many", "1", 2, "many"}, ExitCase{"--queued 33", "1", 2, "33"},
                      ExitCase{"--width 0", "1", 2, "width"},
                      ExitCase{"-n 1 --camera 3", "timing=fast", 1, "camera 3 does not open"},
                      ExitCase{"-n 1 -o FILE/frames", "timing=fast", 1, "cannot make the folder"},
                      ExitCase{"-n 2 --width 64 --height 48", "timing=fast,image=64x48", 0, "2 images of 6144 bytes"}));

}  // namespace
}  // namespace imagetest
