// vrdmon-cli status, verify, program --verify and history on an emulated camera: what
// they show before and after an update, the address of a changed byte, a camera that
// refuses to read back, and the record every update attempt leaves.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "programmer/engine/device_slots.h"
#include "programmer/firmware/embedded_packet.h"
#include "tests/programmer/cli_program/cli_runner.h"
#include "tests/programmer/engine/update_expectations.h"
#include "tests/support/beside_this_program.h"
#include "tests/support/child_process.h"

namespace vrdmon::test {
namespace {

using Lines = std::vector<std::string>;

nlohmann::json DeviceRow(const nlohmann::json& status, const std::string& device) {
    for (const auto& row : status["devices"]) {
        if (row["device"] == device) return row;
    }
    return nullptr;
}

void Update(const std::filesystem::path& dir) {
    const CliRun run = RunCli("program --json --wait-scale 0", Settings(dir));
    ASSERT_EQ(run.exitCode, 0) << run.output.substr(0, 3000);
}

TEST(StatusCommand, ShowsTheCamerasVersionsBeforeAndAfterAnUpdateAndWritesNothing) {
    const auto dir = FreshCameraFolder();
    const CliRun fresh = RunCli("status --json --wait-scale 0", Settings(dir));
    ASSERT_EQ(fresh.exitCode, 0) << fresh.output;
    ASSERT_EQ(fresh.Events("status").size(), 1u) << fresh.output;
    const nlohmann::json before = fresh.Events("status")[0];
    EXPECT_EQ(before["serial_number"], 1234567);
    EXPECT_EQ(before["camera_type"], 0x0D30);
    EXPECT_EQ(before["booted_version"], "3.29");
    EXPECT_EQ(before["needs_update"], false);
    EXPECT_EQ(before["controller_image"]["version"], "3.29");
    EXPECT_EQ(before["hardware_version"], (nlohmann::json{{"number", 1}, {"value", 1}}));
    EXPECT_EQ(DeviceRow(before, "Main uC")["packet"]["version"], "3.30");
    EXPECT_EQ(DeviceRow(before, "Main uC")["comparison"], "would change");
    EXPECT_EQ(DeviceRow(before, "FPGA")["camera"], "blank");
    EXPECT_EQ(DeviceRow(before, "USB Conf")["comparison"], "the camera does not tell");
    const Lines trace = ReadLines((dir / "trace.txt").string());
    ExpectNothingWritten(trace);
    EXPECT_GE(CountCode(trace, "1403"), 3u) << "the records were read back";

    Update(dir);
    const CliRun after = RunCli("status --json --wait-scale 0", Settings(dir));
    ASSERT_EQ(after.exitCode, 0) << after.output;
    ASSERT_EQ(after.Events("status").size(), 1u) << after.output;
    const nlohmann::json status = after.Events("status")[0];
    EXPECT_EQ(status["booted_version"], "3.30");
    EXPECT_EQ(DeviceRow(status, "Main uC")["comparison"], "same as the packet");
    EXPECT_EQ(DeviceRow(status, "FPGA")["camera"]["version"], "3.33");
    EXPECT_EQ(DeviceRow(status, "FPGA")["comparison"], "same as the packet");

    // The text form says it in words.
    const CliRun text = RunCli("status --wait-scale 0", Settings(dir));
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.output.find("Camera: serial number 1234567, type 0x0D30"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Booted image: version 3.30"), std::string::npos) << text.output;
}

// A packet that cannot be used: the camera is still shown, but the run does not say
// "succeeded" and exits as a refused packet does, so a script never takes it for an
// answer to "what would change".
TEST(StatusCommand, APacketThatCannotBeUsedIsNotASuccess) {
    const auto dir = FreshCameraFolder();
    const std::string damaged = (dir / "damaged.tz3").string();
    {
        const auto packet = EmbeddedUpdatePacket();
        std::vector<uint8_t> bytes(packet.begin(), packet.end());
        bytes[200000] ^= 0x01;
        std::ofstream out(damaged, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const CliRun run = RunCli("status --json --wait-scale 0 --packet '" + damaged + "'", Settings(dir));
    EXPECT_EQ(run.exitCode, 3) << run.output;
    ASSERT_EQ(run.Events("status").size(), 1u) << run.output;
    EXPECT_EQ(run.Events("status")[0]["serial_number"], 1234567);
    EXPECT_NE(run.Events("status")[0]["packet_problem"].get<std::string>().find("closing sum"), std::string::npos);
    ASSERT_EQ(run.Events("result").size(), 1u) << run.output;
    EXPECT_FALSE(run.Events("result")[0]["succeeded"].get<bool>());
    ExpectNothingWritten(ReadLines((dir / "trace.txt").string()));
}

TEST(StatusCommand, CameraWhoseBootCheckFailedNeedsAnUpdate) {
    const auto dir = FreshCameraFolder();
    // An interrupted update: the microcontroller erased, nothing written after it.
    const CliRun cut = RunCli("program --json --wait-scale 0", Settings(dir, ",fault=0c03@1:error=0x80001058"));
    ASSERT_EQ(cut.exitCode, 1) << cut.output.substr(0, 2000);
    const CliRun run = RunCli("status --wait-scale 0", Settings(dir));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Booted image: none - the camera's boot check failed; the camera needs an update"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Microcontroller image record: blank"), std::string::npos) << run.output;
}

// Per device: where a byte is changed in the camera's memory file after an update.
struct ChangedByte {
    const char* file;
    uint32_t address;  // device address, which is the offset in the file
    const char* device;
};

TEST(VerifyCommand, MatchesAfterAnUpdateAndNamesTheAddressOfAChangedByte) {
    const auto dir = FreshCameraFolder();
    Update(dir);
    const std::size_t written = CountCode(ReadLines((dir / "trace.txt").string()), "1103");
    std::filesystem::remove(dir / "trace.txt");

    const CliRun run = RunCli("verify --json --wait-scale 0", Settings(dir));
    EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 3000);
    const auto devices = run.Events("verify");
    ASSERT_EQ(devices.size(), 3u) << run.output;
    for (const auto& d : devices) EXPECT_EQ(d["outcome"], "matches") << d;
    const Lines trace = ReadLines((dir / "trace.txt").string());
    ExpectNothingWritten(trace);
    EXPECT_EQ(CountCode(trace, "1403"), written) << "one read per block the update wrote";

    // A code byte of each device, and one of the serial number's digits.
    const ChangedByte changes[] = {
        {"cam0-fpga.bin", 0x01234, "FPGA"}, {"cam0-uc.bin", 0xE0105, "Main uC"}, {"cam0-usbconf.bin", 232, "USB Conf"}};
    for (const ChangedByte& c : changes) {
        const auto path = dir / c.file;
        std::vector<uint8_t> memory = ReadBytes(path.string());
        ASSERT_GT(memory.size(), c.address);
        const std::vector<uint8_t> original = memory;
        memory[c.address] ^= 0x04;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
        }
        const CliRun changed = RunCli("verify --json --wait-scale 0", Settings(dir));
        EXPECT_EQ(changed.exitCode, 4) << c.device << changed.output.substr(0, 3000);
        for (const auto& d : changed.Events("verify")) {
            if (d["device"] != c.device) {
                EXPECT_EQ(d["outcome"], "matches") << d;
                continue;
            }
            char address[16];
            std::snprintf(address, sizeof address, "0x%05X", c.address);
            EXPECT_EQ(d["outcome"], "differs") << d;
            EXPECT_EQ(d["first_difference"], address) << d;
            EXPECT_EQ(d["differing_bytes"], 1) << d;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
    }
}

TEST(VerifyCommand, ACameraThatRefusesToReadBackIsNotVerifiable) {
    const auto dir = FreshCameraFolder();
    Update(dir);
    const CliRun run = RunCli("verify --json --wait-scale 0", Settings(dir, ",fault=1403@*:error=0x8000105A"));
    EXPECT_EQ(run.exitCode, 5) << run.output.substr(0, 3000);
    const auto devices = run.Events("verify");
    ASSERT_EQ(devices.size(), 3u) << run.output;
    for (const auto& d : devices) {
        EXPECT_EQ(d["outcome"], "not_verifiable") << d;
        EXPECT_EQ(d["error_word"], "0x8000105A") << d;
    }
    EXPECT_FALSE(run.Events("result").at(0)["succeeded"].get<bool>());
    // A read that fails on the way (a damaged answer) is a failure, not a refusal.
    const CliRun damaged = RunCli("verify --json --wait-scale 0", Settings(dir, ",fault=1403@2:badsum"));
    EXPECT_EQ(damaged.exitCode, 1) << damaged.output.substr(0, 3000);
}

TEST(ProgramVerify, ChecksTheUpdateAndFailsTheRunWhenItCannotBeConfirmed) {
    const auto dir = FreshCameraFolder();
    const CliRun good = RunCli("program --verify --json --wait-scale 0", Settings(dir));
    EXPECT_EQ(good.exitCode, 0) << good.output.substr(0, 3000);
    ASSERT_EQ(good.Events("result").size(), 1u);
    EXPECT_TRUE(good.Events("result")[0]["verified"].get<bool>());
    EXPECT_EQ(good.Events("verify").size(), 3u);

    const CliRun refused =
        RunCli("program --verify --json --wait-scale 0", Settings(dir, ",fault=1403@*:error=0x8000105A"));
    EXPECT_EQ(refused.exitCode, 5) << refused.output.substr(0, 3000);
    EXPECT_TRUE(std::find(refused.LogLines().begin(), refused.LogLines().end(), "Programming Firmware successful.") !=
                refused.LogLines().end());
    ASSERT_EQ(refused.Events("result").size(), 1u);
    EXPECT_FALSE(refused.Events("result")[0]["succeeded"].get<bool>());
}

// ---------------------------------------------------------------------------------
// Update history

// vrdmon-cli started in the background, to be killed hard while it runs (no exit
// handler, nothing flushed): SIGKILL on Linux, TerminateProcess on Windows.
class BackgroundCli {
public:
    BackgroundCli(const std::string& arguments, const std::string& simSettings) {
#if defined(_WIN32)
        SetCliEnvironment(simSettings);
        std::string commandLine = std::string("\"") + VRDMON_CLI + "\" " + arguments;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessA(VRDMON_CLI, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process_) != 0;
#else
        pipe_ = ::popen(("echo $$; exec " + CliCommand(arguments, simSettings)).c_str(), "r");
        char pidLine[32] = {};
        if (pipe_ != nullptr && std::fgets(pidLine, sizeof pidLine, pipe_) != nullptr) {
            pid_ = static_cast<pid_t>(std::stol(pidLine));
            started_ = true;
        }
#endif
    }
    ~BackgroundCli() { KillHard(); }
    BackgroundCli(const BackgroundCli&) = delete;
    BackgroundCli& operator=(const BackgroundCli&) = delete;

    bool Started() const { return started_; }

    void KillHard() {
#if defined(_WIN32)
        if (process_.hProcess == nullptr) return;
        TerminateProcess(process_.hProcess, 137);
        tz3test::EndChild(process_.hProcess, 10000);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
        process_ = {};
#else
        if (pipe_ == nullptr) return;
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        ::pclose(pipe_);
        pipe_ = nullptr;
#endif
    }

private:
    bool started_ = false;
#if defined(_WIN32)
    PROCESS_INFORMATION process_{};
#else
    FILE* pipe_ = nullptr;
    pid_t pid_ = -1;
#endif
};

TEST(UpdateHistory, RecordsSuccessFailureRefusalAndAnUpdateThatNeverEnded) {
    const auto dir = FreshCameraFolder();
    std::filesystem::remove_all(TestDataFolder());
    const auto historyFile = TestDataFolder() / "update-history.jsonl";

    Update(dir);
    const CliRun failed = RunCli("program --json --wait-scale 0", Settings(dir, ",fault=1103@5:error=0x80001058"));
    ASSERT_EQ(failed.exitCode, 1);
    const std::string damaged = (dir / "damaged.tz3").string();
    {
        const auto packet = EmbeddedUpdatePacket();
        std::vector<uint8_t> bytes(packet.begin(), packet.end());
        bytes[200000] ^= 0x01;
        std::ofstream out(damaged, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(RunCli("program --json --packet '" + damaged + "'", Settings(dir)).exitCode, 3);

    // An update killed while it runs: the camera answers each device-open late.
    BackgroundCli killed("program --json --wait-scale 0", Settings(dir, ",fault=0303@*:slow=2500"));
    ASSERT_TRUE(killed.Started());
    const auto startLines = [&] {
        std::size_t n = 0;
        for (const std::string& line : ReadLines(historyFile.string()))
            n += line.find("\"update_start\"") != std::string::npos;
        return n;
    };
    for (int i = 0; i < 1200 && startLines() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(startLines(), 4u) << "the update to be killed wrote its start";
    killed.KillHard();

    // A damaged line is skipped with a warning and does not stop the next attempt.
    {
        std::ofstream out(historyFile, std::ios::app);
        out << "{\"record\": \"update_st\n";
    }
    ASSERT_EQ(RunCli("program --json --packet '" + damaged + "'", Settings(dir)).exitCode, 3);

    const CliRun history = RunCli("history --json", "");
    EXPECT_EQ(history.exitCode, 0) << history.output;
    EXPECT_NE(history.output.find("warning: " + historyFile.string() + ": line 8 skipped"), std::string::npos)
        << history.output;
    const auto updates = history.Events("update");
    ASSERT_EQ(updates.size(), 5u) << history.output;
    EXPECT_EQ(updates[0]["result"], "succeeded");
    EXPECT_EQ(updates[0]["camera_serial"], 1234567);
    EXPECT_EQ(updates[0]["program"], "vrdmon-cli");
    EXPECT_EQ(updates[0]["packet"]["file"], nullptr) << "the built-in packet";
    EXPECT_EQ(updates[0]["packet"]["closing_sum"], "0x02029C72");
    EXPECT_EQ(updates[0]["packet"]["entries"][1]["version"], "3.33");
    EXPECT_EQ(updates[0]["lamps"], (nlohmann::json{{"Main uC", "green"}, {"FPGA", "green"}, {"USB Conf", "green"}}));
    EXPECT_EQ(updates[1]["result"], "failed");
    EXPECT_EQ(updates[1]["step"], "program FPGA: block at 0x00400");
    EXPECT_EQ(updates[1]["error_word"], "0x80001058");
    EXPECT_EQ(updates[1]["lamps"]["FPGA"], "red");
    EXPECT_EQ(updates[2]["result"], "refused");
    EXPECT_EQ(updates[2]["packet"]["file"], damaged);
    EXPECT_EQ(updates[2]["camera_serial"], nullptr) << "refused before the camera was asked";
    EXPECT_EQ(updates[3]["result"], "unfinished");
    EXPECT_FALSE(updates[3].contains("ended"));
    EXPECT_EQ(updates[4]["result"], "refused");

    const CliRun table = RunCli("history --serial 1234567", "");
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_NE(table.output.find("UNFINISHED"), std::string::npos) << table.output;
    EXPECT_NE(table.output.find("program FPGA: block at 0x00400 0x80001058"), std::string::npos) << table.output;
    EXPECT_EQ(table.output.find("refused"), std::string::npos) << "not of this camera: " << table.output;
    EXPECT_EQ(RunCli("history --json --serial 7654321", "").Events("update").size(), 0u);
}

#if !defined(_WIN32)  // FIFOs and links made by a test are POSIX-only here
// Someone else's link, a FIFO or a folder in place of the history file: the update goes
// on and says it was not recorded, nothing is written through the link, and reading the
// history fails at once instead of waiting on the FIFO.
TEST(UpdateHistory, AFileThatIsNotARegularFileIsNeitherWrittenNorWaitedOn) {
    const auto dir = FreshCameraFolder();
    const auto historyFile = TestDataFolder() / "update-history.jsonl";
    const auto elsewhere = dir / "someone-elses-file";
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a link", [&] { std::filesystem::create_symlink(elsewhere, historyFile); }, "is a symbolic link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(historyFile.c_str(), 0600), 0); }, "is a FIFO"},
        {"a folder", [&] { std::filesystem::create_directory(historyFile); }, "is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(TestDataFolder());
        std::filesystem::create_directories(TestDataFolder());
        { std::ofstream(elsewhere) << "kept\n"; }
        c.make();

        const CliRun update = RunCli("program --json --wait-scale 0", Settings(dir));
        EXPECT_EQ(update.exitCode, 0) << update.output;
        EXPECT_NE(update.output.find("the update is not recorded"), std::string::npos) << update.output;
        EXPECT_EQ(ReadLines(elsewhere.string()), std::vector<std::string>{"kept"});

        const CliRun history = RunCli("history", "");
        EXPECT_EQ(history.exitCode, 1) << history.output;
        EXPECT_NE(history.output.find("cannot be read: " + std::string(c.reason)), std::string::npos) << history.output;
    }
    std::filesystem::remove_all(TestDataFolder());
}
#endif

}  // namespace
}  // namespace vrdmon::test
