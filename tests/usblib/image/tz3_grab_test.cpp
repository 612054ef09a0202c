// tz3-grab, run as a user runs it, against the emulated camera: it grabs, prints its
// figures and writes PGM files whose pixels are the camera's, most significant byte
// first; stopped part-way, it still leaves only whole images under their final names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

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
                      // The word with its text, not the bare number.
                      ExitCase{"-n 1", "cameras=0", 1,
                               "0x80312006: Driver error 80312006 at device 'USB 2.0 driver': Open driver or driver "
                               "class failed."},
                      ExitCase{"-n 1 -o FILE/frames", "timing=fast", 1, "cannot make the folder"},
                      ExitCase{"-n 2 --width 64 --height 48", "timing=fast,image=64x48", 0, "2 images of 6144 bytes"}));

#if !defined(_WIN32)
// A stop request while tz3-grab writes: it ends between two images, prints its figures
// and exits as a stopped program does. Images are large enough that the request often
// lands while a file is being written.
struct StopCase {
    const char* name;
    int signal;
    const char* method;
    int exitCode;
};

class Tz3GrabStop : public ::testing::TestWithParam<StopCase> {};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

// Polls `done` until it holds or a minute has passed (a bound against a hang, not a timing).
template <typename Done>
bool WaitUntil(const Done& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

TEST_P(Tz3GrabStop, EndsBetweenImagesLeavingOnlyWholeImagesUnderTheirNumbers) {
    const StopCase c = GetParam();
    constexpr uint32_t kWidth = 320, kHeight = 240;
    tz3test::TempFolder folder;
    setenv("TZ3_USB_DATA_DIR", folder.path().string().c_str(), 1);
    setenv("TZ3_USB_SIM", tz3test::OnOwnBus("timing=fast,image=320x240").c_str(), 1);
    const std::filesystem::path out = folder.path() / "out";
    const std::filesystem::path printed = folder.path() / "printed.txt";

    std::vector<std::string> argv = {TZ3_GRAB_FILE, "-n", "1000000", "--width", std::to_string(kWidth),
                                     "--height", std::to_string(kHeight), "--method", c.method, "-o", out.string()};
    std::vector<char*> cArgv;
    for (std::string& a : argv) cArgv.push_back(a.data());
    cArgv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);

    const auto filesWritten = [&] {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(out, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            ++n;
        }
        return n;
    };
    const bool grabbing = WaitUntil([&] { return filesWritten() >= 5; });
    ::kill(pid, grabbing ? c.signal : SIGKILL);
    int status = 0;
    bool reaped = false;
    const bool ended = WaitUntil([&] { return reaped || (reaped = ::waitpid(pid, &status, WNOHANG) == pid); });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const std::string output = ReadText(printed);
    ASSERT_TRUE(grabbing) << "no images were written: " << output;
    ASSERT_TRUE(ended) << "tz3-grab did not end after the stop request: " << output;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself: " << output;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << output;

    // The usual figures, for the images grabbed before the stop.
    const std::size_t summaryAt = output.find(" images of 153600 bytes in ");
    ASSERT_NE(summaryAt, std::string::npos) << output;
    const std::size_t lineStart = output.rfind('\n', summaryAt) + 1;
    const uint32_t grabbed = static_cast<uint32_t>(std::stoul(output.substr(lineStart, summaryAt - lineStart)));
    EXPECT_NE(output.find(", 0 failures\n", summaryAt), std::string::npos) << output;

    // Every image grabbed is in the folder, whole, under the number of the image it holds,
    // and nothing else is: no temporary file, no cut image.
    const std::string header = "P5\n320 240\n65535\n";
    std::vector<bool> seen(grabbed, false);
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        unsigned number = 0;
        char end = 0;
        ASSERT_EQ(std::sscanf(name.c_str(), "image_%5u.pgm%c", &number, &end), 1) << "left in the folder: " << name;
        ASSERT_LT(number, grabbed) << name;
        seen[number] = true;
        const std::string pgm = ReadText(entry.path());
        ASSERT_EQ(pgm.size(), header.size() + 2 * kWidth * kHeight) << name << " is cut";
        ASSERT_EQ(pgm.substr(0, header.size()), header) << name;
        std::string expected;
        for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
            const uint16_t pixel = PatternPixel(i, number);
            expected += static_cast<char>(pixel >> 8);
            expected += static_cast<char>(pixel & 0xFF);
        }
        ASSERT_TRUE(pgm.compare(header.size(), std::string::npos, expected) == 0) << name << " holds another image";
    }
    for (uint32_t m = 0; m < grabbed; ++m) EXPECT_TRUE(seen[m]) << "image " << m << " was grabbed but not written";
}

INSTANTIATE_TEST_SUITE_P(Requests, Tz3GrabStop,
                         ::testing::Values(StopCase{"SigtermThroughTheQueue", SIGTERM, "queue", 143},
                                           StopCase{"SigintWithGetImageQueued", SIGINT, "sync", 130}),
                         [](const ::testing::TestParamInfo<StopCase>& row) { return std::string(row.param.name); });
#endif

}  // namespace
}  // namespace imagetest
