// vrdmon-cli says what it acts on and why it fails: an emulated camera in its text,
// JSON and history; the build's stand-in packet kept from real cameras; the same exit
// code for one unusable packet on every command; the device access layer's reason on
// every command that opens the camera; the verification's outcome in the update's
// record; and the JSON result of a failed run.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/shared_memory.h"
#include "tests/programmer/cli_program/cli_runner.h"
#include "tests/programmer/engine/update_expectations.h"
#include "tests/programmer/firmware/unmarked_packet.h"
#include "tests/support/pseudo_terminal.h"

namespace vrdmon::test {
namespace {

using Lines = std::vector<std::string>;

// Substring test behind every output check below; it says nothing about position, so the check
// that a line comes first uses rfind with position 0 instead.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Truncates before writing, so a rerun in the same folder replaces an earlier packet instead of
// keeping its tail; the stream is never checked, so a failed write shows up only later, as an
// unexpected exit code.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path UnmarkedPacket(const std::filesystem::path& dir) {
    const auto path = dir / "unmarked.tz3";
    WriteUnmarkedPacket(path);
    return path;
}

TEST(EmulatedCamera, IsSaidFirstInTheTextInTheJsonResultAndInTheHistory) {
    // A fresh camera folder and an emptied data folder leave the history with only the two runs
    // below, which the size check of 2 relies on.
    const auto dir = FreshCameraFolder();
    std::filesystem::remove_all(TestDataFolder());
    const CliRun text = RunCli("program --wait-scale 0", Settings(dir));
    ASSERT_EQ(text.exitCode, 0) << text.output.substr(0, 3000);
    // rfind with position 0 matches only at offset 0, so the note must be the very first text, not
    // merely somewhere in the output.
    EXPECT_EQ(text.output.rfind("vrdmon-cli: emulated camera (TZ3_USB_SIM is set)", 0), 0u)
        << text.output.substr(0, 300);

    const CliRun json = RunCli("program --json --wait-scale 0", Settings(dir));
    ASSERT_EQ(json.exitCode, 0);
    ASSERT_FALSE(json.events.empty());
    // In JSON mode the same note is the first event, ahead of any progress event.
    EXPECT_EQ(json.events.front()["event"], "note") << json.events.front();
    EXPECT_TRUE(Contains(json.events.front()["text"].get<std::string>(), "emulated camera"));
    EXPECT_EQ(json.Events("result").at(0)["emulated"], true);

    // history is run with empty settings because it only reads the data folder; its two updates
    // are the text run and the JSON run above.
    const CliRun history = RunCli("history --json", "");
    ASSERT_EQ(history.Events("update").size(), 2u) << history.output;
    for (const auto& update : history.Events("update")) {
        EXPECT_EQ(update["emulated"], true);
        EXPECT_EQ(update["packet"]["stand_in"], true) << "the build's own packet";
    }
    const CliRun table = RunCli("history", "");
    EXPECT_TRUE(Contains(table.output, "[emulated camera]")) << table.output;
    // The table's text form of the packet.stand_in flag that the JSON carries.
    EXPECT_TRUE(Contains(table.output, "(3.30 3.33 3.01) (stand-in, not firmware)")) << table.output;
}

TEST(StandInPacket, IsRefusedForARealCameraWithHowToBuildWithTheRealPacket) {
    std::filesystem::remove_all(TestDataFolder());
    const CliRun run = RunCli("program", "");
    // Exit code 3 is the unusable-packet code that UnusablePacket expects from every command.
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_TRUE(Contains(run.output, "Update refused: the update packet cannot be used: it is the build's stand-in"))
        << run.output;
    // The refusal names the build option for embedding a real packet, so the user learns how to
    // rebuild.
    EXPECT_TRUE(Contains(run.output, "-DTZ3_UPDATE_PACKET=")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Nothing was written to the camera.")) << run.output;
    EXPECT_FALSE(Contains(run.output, "vrdmon-cli: emulated camera")) << run.output;

    const CliRun info = RunCli("packet-info", "");
    EXPECT_TRUE(Contains(info.output, "the build's stand-in")) << info.output;
    EXPECT_TRUE(Contains(info.output, "version 3.33 (variant 1), built 2020-01-08 10:02 (stand-in, not firmware)"))
        << info.output;
}

// One packet that cannot be used gives exit code 3 on every command that takes it.
TEST(UnusablePacket, GivesExitCodeThreeOnEveryCommand) {
    const auto dir = FreshCameraFolder();
    struct Packet {
        const char* what;
        bool fifo;
    };
    // Random bytes on every platform; the FIFO case is POSIX only, because a FIFO cannot be
    // created there otherwise.
    std::vector<Packet> packets = {{"random bytes", false}};
#if !defined(_WIN32)
    packets.push_back({"a FIFO", true});
#endif
    // status and verify are included: a command that does not write must still reject the packet
    // passed with --packet.
    const char* commands[] = {"program", "program --verify", "verify", "status"};
    for (const Packet& p : packets) {
        const auto path = dir / "unusable.tz3";
        // Removes the previous case's file; mkfifo fails if the path already exists.
        std::filesystem::remove(path);
        if (p.fifo) {
#if !defined(_WIN32)
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
#endif
        } else {
            // 300000 bytes from a fixed-seed linear congruential generator, so every run sees the
            // same content.
            std::vector<uint8_t> bytes(300000);
            uint32_t x = 12345;
            // The state wraps modulo 2^32 as uint32_t arithmetic, and each byte is its top 8 bits,
            // the better-mixed ones.
            for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
            WriteBytes(path, bytes);
        }
        for (const char* command : commands) {
            // The path is quoted because RunCli's command line takes the --packet path as one
            // shell word.
            const CliRun run =
                RunCli(std::string(command) + " --json --wait-scale 0 --packet '" + path.string() + "'", Settings(dir));
            EXPECT_EQ(run.exitCode, 3) << p.what << ", " << command << "\n" << run.output.substr(0, 2000);
        }
    }
    // Checked once after all runs, which is eight on POSIX (2 packets × 4 commands) and four on
    // Windows: none of them may have written to the camera.
    ExpectNothingWritten(ReadLines((dir / "trace.txt").string()));
}

TEST(StatusCommand, WithTwoCamerasSaysSoWithoutADeviceTable) {
    const CliRun text = RunCli("status --wait-scale 0", "cameras=2");
    EXPECT_EQ(text.exitCode, 1) << text.output;
    EXPECT_TRUE(Contains(text.output, "Reading failed (count the cameras): more than one camera is connected"))
        << text.output;
    EXPECT_FALSE(Contains(text.output, "the camera does not tell")) << text.output;
    EXPECT_FALSE(Contains(text.output, "OK.")) << text.output;

    const CliRun json = RunCli("status --json --wait-scale 0", "cameras=2");
    ASSERT_EQ(json.Events("status").size(), 1u) << json.output;
    EXPECT_EQ(json.Events("status")[0]["error"], "more than one camera is connected");
    // The JSON keeps an empty devices array rather than leaving the key out.
    EXPECT_EQ(json.Events("status")[0]["devices"], nlohmann::json::array());
    // The result's step is the same step name the text shows in parentheses.
    EXPECT_EQ(json.Events("result").at(0)["step"], "count the cameras");
}

// status and verify restart the camera (REBOOT) only when they opened a device for
// reading, which leaves the camera's firmware; a camera that refused every device-open,
// or was never asked, keeps running (and keeps streaming to another program).
TEST(ReadingCommands, RestartTheCameraOnlyAfterTheyOpenedADevice) {
    struct Case {
        const char* command;
        // Each setting string starts with a comma because it is appended to the base settings
        // built by Settings(dir, ...).
        const char* camera;  // further emulated-camera settings
        std::size_t restarts;
    };
    // One fault for each of three device-open codes; together they refuse every device-open that
    // verify makes.
    const char* const kEveryDeviceOpenRefused =
        ",fault=0303@*:error=0x80001058;0C03@*:error=0x80001058;5403@*:error=0x80001058";
    const Case cases[] = {
        {"status", "", 1},
        {"status", ",fault=0303@*:error=0x80001058", 0},  // the microcontroller's open refused: nothing opened
        {"status", ",fault=0C03@*:error=0x80001058", 1},  // the microcontroller was read, the FPGA refused
        {"status", ",fault=0110@*:error=0x80001058", 0},  // the camera type not read: no device asked for
        {"status", ",cameras=2", 0},
        {"verify", "", 1},
        {"verify", kEveryDeviceOpenRefused, 0},
        {"verify", ",fault=0303@*:error=0x80001058", 1},  // the FPGA and USB configuration were read
        {"verify", ",fault=0110@*:error=0x80001058", 0},
        {"verify", ",cameras=2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + c.camera);
        // A fresh folder for each case, so the trace holds only this run's telegrams and the
        // restart count starts at zero.
        const auto dir = FreshCameraFolder();
        const CliRun run = RunCli(std::string(c.command) + " --json --wait-scale 0", Settings(dir, c.camera));
        const Lines trace = ReadLines((dir / "trace.txt").string());
        // Without this, an expected count of zero could pass for a run that never reached the
        // camera.
        EXPECT_GT(trace.size(), 0u) << "the camera was asked something";
        // Trace lines with code 1704 are the restarts, expected once after a device was opened and
        // otherwise not at all.
        EXPECT_EQ(CountCode(trace, "1704"), c.restarts) << run.output.substr(0, 3000);
    }
}

TEST(ProgramVerify, TheUpdatesRecordTellsTheVerificationsOutcome) {
    const auto dir = FreshCameraFolder();
    std::filesystem::remove_all(TestDataFolder());
    // The first run succeeds and becomes history entry 0, with verification "matches".
    ASSERT_EQ(RunCli("program --verify --json --wait-scale 0", Settings(dir)).exitCode, 0);
    const CliRun refused =
        RunCli("program --verify --json --wait-scale 0", Settings(dir, ",fault=1403@*:error=0x8000105A"));
    ASSERT_EQ(refused.exitCode, 5) << refused.output.substr(0, 3000);
    const nlohmann::json result = refused.Events("result").at(0);
    // The step joins the verified target with the verification outcome, and the error word is
    // carried separately.
    EXPECT_EQ(result["step"], "verify Main uC: not_verifiable") << result;
    EXPECT_EQ(result["error_word"], "0x8000105A") << result;

    const CliRun history = RunCli("history --json", "");
    const auto updates = history.Events("update");
    // Entries are in run order: index 0 is the successful run and index 1 the refused one.
    ASSERT_EQ(updates.size(), 2u) << history.output;
    EXPECT_EQ(updates[0]["result"], "succeeded");
    EXPECT_EQ(updates[0]["verification"], "matches");
    EXPECT_EQ(updates[1]["result"], "failed");
    EXPECT_EQ(updates[1]["verification"], "not_verifiable");
    EXPECT_EQ(updates[1]["step"], "verify Main uC: not_verifiable");
    // Only requires that the lamps are not all green after the failed verification; which lamp
    // differs is left open.
    EXPECT_NE(updates[1]["lamps"], (nlohmann::json{{"Main uC", "green"}, {"FPGA", "green"}, {"USB Conf", "green"}}));
    const CliRun table = RunCli("history", "");
    // The table marks the first run as verified and, for the second, prints result, packet, step
    // and error word on one line.
    EXPECT_TRUE(Contains(table.output, "verified")) << table.output;
    EXPECT_TRUE(Contains(table.output,
                         "failed      built in (3.30 3.33 3.01) (stand-in, not firmware) / verify Main "
                         "uC: not_verifiable 0x8000105A"))
        << table.output;
}

TEST(FailedRun, TheJsonResultCarriesTheStepTheErrorWordAndItsText) {
    const auto dir = FreshCameraFolder();
    // The fault targets one FPGA block telegram, so the run fails with exit 1 and its step names
    // that block's address.
    const CliRun run = RunCli("program --json --wait-scale 0", Settings(dir, ",fault=1103@5:error=0x80001058"));
    ASSERT_EQ(run.exitCode, 1);
    const nlohmann::json result = run.Events("result").at(0);
    EXPECT_EQ(result["step"], "program FPGA: block at 0x00400") << result;
    EXPECT_EQ(result["error_word"], "0x80001058") << result;
    ASSERT_TRUE(result["error"].is_string()) << result;
    EXPECT_TRUE(Contains(result["error"].get<std::string>(), "80001058")) << result;
}

TEST(ListAndErrorText, TakeJson) {
    // With serial=4711 and two cameras, the second camera reports 4712.
    const CliRun list = RunCli("list --json", "cameras=2,serial=4711");
    EXPECT_EQ(list.exitCode, 0) << list.output;
    ASSERT_EQ(list.Events("camera").size(), 2u) << list.output;
    EXPECT_EQ(list.Events("camera")[1]["serial"], 4712);
    EXPECT_EQ(list.Events("camera")[1]["bus_path"], "emulated");
    EXPECT_EQ(list.Events("result").at(0)["cameras"], 2);

    // Finding no camera is a failure for list: exit 1 with succeeded false in the result.
    const CliRun none = RunCli("list --json", "cameras=0");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.Events("result").at(0)["succeeded"], false) << none.output;

    // error-text needs no camera; it turns the given word into the library's text for it.
    const CliRun words = RunCli("error-text --json 0x80312006", "");
    EXPECT_EQ(words.exitCode, 0);
    ASSERT_EQ(words.Events("error_text").size(), 1u) << words.output;
    EXPECT_EQ(words.Events("error_text")[0]["error_word"], "0x80312006");
    EXPECT_EQ(words.Events("error_text")[0]["text"],
              "Driver error 80312006 at device 'USB 2.0 driver': Open driver or driver class failed.");
}

TEST(WaitScale, IsRefusedOnARealCameraAndShownOnlyByTheCommandsThatWait) {
    // With a real camera (empty settings), --wait-scale is a usage error with exit 2.
    const CliRun real = RunCli("status --wait-scale 0", "");
    EXPECT_EQ(real.exitCode, 2) << real.output;
    EXPECT_TRUE(Contains(real.output, "emulated cameras only")) << real.output;
    // With an emulated camera the option is accepted; the exit 1 then comes from cameras=0, not
    // from the option.
    EXPECT_EQ(RunCli("status --wait-scale 1.0", "cameras=0").exitCode, 1) << "accepted with an emulated camera";

    // Commands that wait on the camera document the option and its limit; the empty command stands
    // for the top-level help.
    for (const char* command : {"program", "verify", "status", "read-hw", "write-hw"}) {
        const CliRun help = RunCli(std::string(command) + " --help", "");
        EXPECT_TRUE(Contains(help.output, "--wait-scale")) << command;
        EXPECT_TRUE(Contains(help.output, "For emulated cameras only")) << command;
    }
    for (const char* command : {"history", "packet-info", "list", "error-text", ""}) {
        EXPECT_FALSE(Contains(RunCli(std::string(command) + " --help", "").output, "--wait-scale")) << command;
    }
}

// Without an emulated camera and with none on the bus, every command that opens the
// camera says what the device access layer found, after the library's own word.
TEST(OpenFailure, EveryCameraCommandSaysWhatTheDeviceAccessLayerFound) {
    const auto dir = FreshCameraFolder();
    const std::string packet = UnmarkedPacket(dir).string();
    const std::string commands[] = {"program --packet '" + packet + "'", "verify", "status", "read-hw",
                                    "write-hw --number 1 --word 1"};
    for (const std::string& command : commands) {
        // Empty settings: no emulated camera, and the test assumes no real camera on the bus.
        const CliRun run = RunCli(command, "");
        EXPECT_EQ(run.exitCode, 1) << command << "\n" << run.output;
        // The library's own word comes first, followed by the device access layer's reason for
        // each command.
        EXPECT_TRUE(Contains(run.output, "no camera found: Driver error 80312006")) << command << "\n" << run.output;
        EXPECT_TRUE(Contains(run.output, "The camera cannot be opened: no camera on the")) << command << "\n"
                                                                                           << run.output;
    }
}

// A name of the camera's device mutex taken by something the library must not use (a
// FIFO, a folder, a link, a file others may open or another user's file): the command
// names the object, its kind and owner, and what to do, after the library's own word.
TEST(SquattedDeviceMutex, TheMessageNamesTheObjectItsOwnerAndWhatToDo) {
#if defined(_WIN32)
    GTEST_SKIP() << "the device mutex is a kernel object there: no file of another user can take its name";
#else
    struct Case {
        const char* what;
        std::function<bool(const std::filesystem::path&)> make;
        std::vector<std::string> said;
    };
    // Shared tail of the message for an object the user owns and may delete.
    const std::string you = "; remove it, and the next program makes it afresh";
    std::vector<Case> cases = {
        {"a FIFO", [](const auto& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, {"it is a FIFO of you", you}},
        {"a folder",
         [](const auto& path) { return std::filesystem::create_directory(path); },
         {"it is a folder of you", you}},
        {"a symbolic link",
         [](const auto& path) { return ::symlink("/dev/null", path.c_str()) == 0; },
         {"it is a symbolic link of you", you}},
        {"a file others may open",
         [](const auto& path) { return std::ofstream(path).good() && ::chmod(path.c_str(), 0644) == 0; },
         {"it is a file of you, mode 644", you}},
    };
    // Only root can give a file to uid 65534; other users run the first four cases only.
    if (::geteuid() == 0) {
        cases.push_back(
            {"another user's file",
             [](const auto& path) { return std::ofstream(path).good() && ::chown(path.c_str(), 65534, 65534) == 0; },
             {"(uid 65534); its owner or the administrator must remove it", "/run/user/0 instead"}});
    }
    const auto dir = FreshCameraFolder();
    // The mutex name is built from this test's own bus key, so squatting it cannot disturb other
    // tests' cameras.
    const auto path = platform::SharedMemoryBlock::PathOf("VEQ_USB_COM__0@" + tz3test::OwnBusKey());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all handles every kind made here; for the link it removes the link itself, not
        // /dev/null.
        std::filesystem::remove_all(path);
        ASSERT_TRUE(c.make(path)) << path;
        const CliRun run = RunCli("status --wait-scale 0", Settings(dir));
        // Removed before the checks, so a failed expectation does not leave the name taken for the
        // next case.
        std::filesystem::remove_all(path);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(
            Contains(run.output, "Handle is invalid. The camera cannot be opened: the interface library reports: "))
            << run.output;
        // The path followed by a space shows the message names the exact object.
        EXPECT_TRUE(Contains(run.output, path.string() + " ")) << run.output;
        for (const std::string& part : c.said) EXPECT_TRUE(Contains(run.output, part)) << part << "\n" << run.output;
    }
    // Once the name is free, the same command succeeds, so the earlier failures came from the
    // squatted name alone.
    EXPECT_EQ(RunCli("status --wait-scale 0", Settings(dir)).exitCode, 0) << "the name free again";
#endif
}

#if !defined(_WIN32)
// A request to stop (no terminal to warn on) ends the update between two telegrams: the
// end line says interrupted with the step it reached, and the exit status is the
// signal's, as a shell would give it.
TEST(StopRequest, EndsTheUpdateBetweenTelegramsAndRecordsWhereItStopped) {
    struct Case {
        int signal;
        int exitCode;
    };
    // Expected status is 128 plus the signal number: SIGTERM 15 gives 143, SIGINT 2 gives 130,
    // SIGHUP 1 gives 129.
    const Case cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}};
    const auto dir = FreshCameraFolder();
    const auto historyFile = TestDataFolder() / "update-history.jsonl";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        std::filesystem::remove_all(TestDataFolder());
        // Each device-open answers late: the update is inside a telegram when the signal comes.
        const std::string command =
            CliCommand("program --json --wait-scale 0", Settings(dir, ",fault=0303@*:slow=1500"));
        // The shell prints its own PID and then execs the CLI under that PID, so the signal
        // reaches the CLI itself.
        FILE* pipe = ::popen(("echo $$; exec " + command).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char pidLine[32] = {};
        ASSERT_NE(std::fgets(pidLine, sizeof pidLine, pipe), nullptr);
        // fgets keeps the newline, and stol stops at it.
        const pid_t pid = static_cast<pid_t>(std::stol(pidLine));
        // Polls for up to 30 s (1200 × 25 ms) until the history file has a line, which shows the
        // update has started.
        for (int i = 0; i < 1200 && ReadLines(historyFile.string()).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_FALSE(ReadLines(historyFile.string()).empty()) << "the update started";
        ::kill(pid, c.signal);
        std::string output;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        const int status = ::pclose(pipe);
        // A normal exit, not death by signal: the CLI handles the signal and exits with the code a
        // shell would report.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself\n" << output.substr(0, 3000);
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << output.substr(0, 3000);
        EXPECT_TRUE(Contains(output, "Stopped at the user's request: ")) << output.substr(0, 3000);
        EXPECT_TRUE(Contains(output, "\"interrupted\":true")) << output.substr(0, 3000);

        const CliRun history = RunCli("history --json", "");
        // Exactly one record for the stopped update, marked interrupted and holding the step it
        // reached.
        ASSERT_EQ(history.Events("update").size(), 1u) << history.output;
        const nlohmann::json update = history.Events("update")[0];
        EXPECT_EQ(update["result"], "interrupted") << update;
        EXPECT_TRUE(update["step"].is_string() && !update["step"].get<std::string>().empty()) << update;
    }
}

#endif

// On a terminal the first Ctrl-C once the update has begun to write only warns, and the
// update goes on; a second one stops it between two telegrams.
TEST(StopRequest, OnATerminalTheFirstCtrlCWhileWritingWarnsAndASecondStops) {
#if defined(_WIN32)
    GTEST_SKIP() << "no pseudo-terminal to type Ctrl-C into: a Windows console delivers it as a console event, "
                    "which the POSIX terminal's interrupt stands for here";
#else
    using namespace std::chrono_literals;
    const auto dir = FreshCameraFolder();
    std::filesystem::remove_all(TestDataFolder());
    const std::string trace = (dir / "trace.txt").string();
    // Reads the trace anew on each call, so it can be polled while the CLI runs; code 1103 lines
    // are the written blocks.
    const auto blocksWritten = [&] { return CountCode(ReadLines(trace), "1103"); };
    // Each block written answers late: the update is still writing when the keys come.
    tz3test::PseudoTerminalRun run("exec " +
                                   CliCommand("program --wait-scale 0", Settings(dir, ",fault=1103@*:slow=100")));
    ASSERT_TRUE(run.Started());
    // Waits until at least one block is written, since the warning applies only once writing has
    // begun.
    ASSERT_TRUE(run.ReadUntil([&] { return blocksWritten() > 0; }, 60s)) << run.Output().substr(0, 3000);

    // "\x03" is Ctrl-C; the pseudo-terminal's line discipline turns it into SIGINT for the CLI.
    run.Type("\x03");
    const std::string warning = "stopping now leaves the camera without working firmware until an update succeeds";
    ASSERT_TRUE(run.ReadUntil([&] { return Contains(run.Output(), warning); }, 60s)) << run.Output().substr(0, 3000);
    const std::size_t atWarning = blocksWritten();
    // Three more blocks after the warning show that writing went on.
    EXPECT_TRUE(run.ReadUntil([&] { return blocksWritten() >= atWarning + 3; }, 60s))
        << "the update goes on after the warning";
    EXPECT_TRUE(run.Running());
    EXPECT_FALSE(Contains(run.Output(), "Stopped at the user's request")) << run.Output().substr(0, 3000);

    run.Type("\x03");
    // The second Ctrl-C stops the run; 130 is 128 plus SIGINT.
    EXPECT_EQ(run.Finish(60s), 130) << run.Output().substr(0, 3000);
    EXPECT_TRUE(Contains(run.Output(), "Stopped at the user's request: ")) << run.Output().substr(0, 3000);
    const CliRun history = RunCli("history --json", "");
    ASSERT_EQ(history.Events("update").size(), 1u) << history.output;
    EXPECT_EQ(history.Events("update")[0]["result"], "interrupted") << history.output;
#endif
}

#if !defined(_WIN32)
// A reader that goes away (`| head -1`) stops nothing: the update runs to its end, and
// the exit code does not say success: 6 when the run would have succeeded, the run's
// own code when it failed.
TEST(ClosedOutput, NeverStopsTheUpdateAndIsNotTakenForSuccess) {
    struct Case {
        const char* name;
        const char* arguments;
        const char* camera;
        int exitCode;
        const char* result;
    };
    const Case cases[] = {
        {"text", "program --wait-scale 0", "", 6, "succeeded"},
        {"json", "program --json --wait-scale 0", "", 6, "succeeded"},
        {"failing", "program --json --wait-scale 0", ",fault=1103@5:error=0x80001058", 1, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = FreshCameraFolder() / c.name;
        std::filesystem::create_directories(dir);
        std::filesystem::remove_all(TestDataFolder());
        const auto status = dir / "status.txt";
        // The CLI's exit code is saved to a file because the pipeline's status is head's; head -1
        // exits after the first line and closes the reader's end.
        const CliRun run = RunThroughShell("{ " + CliCommand(c.arguments, Settings(dir, c.camera)) + "; echo $? > '" +
                                           status.string() + "'; } | head -1");
        // Only head's single line reaches the test.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        const Lines exitCode = ReadLines(status.string());
        ASSERT_EQ(exitCode.size(), 1u);
        // 6 marks a run that would have succeeded but lost its reader; a failing run keeps its own
        // 1.
        EXPECT_EQ(exitCode[0], std::to_string(c.exitCode));
        const CliRun history = RunCli("history --json", "");
        ASSERT_EQ(history.Events("update").size(), 1u) << history.output;
        // The record's result shows the update ran to its end after the reader was gone.
        EXPECT_EQ(history.Events("update")[0]["result"], c.result) << history.output;
    }
}

#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer reserves more address space than any limit here
// Short of memory, the update either refuses before anything is written or runs; it
// never aborts, and every update it starts has its end line. The address-space limit
// sweeps across the size where the images no longer fit.
TEST(MemoryShortage, RefusesBeforeWritingAndNeverLeavesAnUnfinishedRecord) {
    const auto dir = FreshCameraFolder();
    std::filesystem::remove_all(TestDataFolder());
    bool refused = false;
    // Lowers the address-space limit from 24000 KB in 500 KB steps down to 17000 KB, at most 15
    // runs, and stops at the first refusal.
    for (int limitKb = 24000; limitKb >= 17000 && !refused; limitKb -= 500) {
        SCOPED_TRACE(limitKb);
        const CliRun run = RunThroughShell("ulimit -v " + std::to_string(limitKb) + "; " +
                                           CliCommand("program --wait-scale 0", Settings(dir)));
        // An abort would give another code, and "terminate called" is the C++ runtime's message
        // for an uncaught exception.
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.output.substr(0, 2000);
        EXPECT_FALSE(Contains(run.output, "terminate called")) << run.output.substr(0, 2000);
        if (Contains(run.output, "Update refused: there is not enough memory to prepare the images.")) {
            refused = true;
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(Contains(run.output, "Nothing was written to the camera.")) << run.output;
        }
    }
    // Fails if no limit in the sweep hit the image-preparation step, since then the refusal path
    // was never tested.
    EXPECT_TRUE(refused) << "no limit fell where the images are prepared";
    const CliRun history = RunCli("history --json", "");
    // Records from every limit are checked, including runs that ran out of memory after writing
    // began.
    for (const auto& update : history.Events("update")) EXPECT_NE(update["result"], "unfinished") << update;
}
#endif

// Colours only on a terminal that wants them: `script` gives the program a terminal.
TEST(Colour, OnlyOnATerminalWithoutNoColorOrADumbTerminal) {
    // script(1) gives the program a pseudo-terminal; without it the test has nothing to check.
    if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to give a terminal";
    const auto dir = FreshCameraFolder();
    const auto onTerminal = [&](const std::string& environment) {
        // env -u removes NO_COLOR, and the camera settings and data folder are passed explicitly
        // inside the command that script runs.
        return RunThroughShell("script -qec \"env " + environment + " TZ3_USB_SIM='" +
                               tz3test::OnOwnBus(Settings(dir)) + "' VRDMON_DATA_DIR='" + TestDataFolder().string() +
                               "' '" + VRDMON_CLI + "' program --wait-scale 0\" /dev/null");
    };
    const CliRun coloured = onTerminal("-u NO_COLOR TERM=xterm");
    ASSERT_EQ(coloured.exitCode, 0) << coloured.output.substr(0, 2000);
    // "\033[32m" is the ANSI green foreground sequence, used for the lamps.
    EXPECT_TRUE(Contains(coloured.output, "\033[32m")) << "the green lamps";
    const CliRun noColour = onTerminal("NO_COLOR=1 TERM=xterm");
    EXPECT_EQ(noColour.exitCode, 0);
    EXPECT_FALSE(Contains(noColour.output, "\033[32m"));
    // "\033[K" erases to the end of the line, so the status line is still redrawn even without
    // colour.
    EXPECT_TRUE(Contains(noColour.output, "\033[K")) << "still a status line";
    const CliRun dumb = onTerminal("-u NO_COLOR TERM=dumb");
    EXPECT_EQ(dumb.exitCode, 0);
    // With TERM=dumb no escape sequence of any kind may appear.
    EXPECT_FALSE(Contains(dumb.output, "\033[")) << "no escape sequence at all";
}
#endif

}  // namespace
}  // namespace vrdmon::test
