// vrdmon-cli program, read-hw, write-hw and packet-info, run as a user runs them, on an
// emulated camera: events, lamps, exit codes, and a failure at every step of the update.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/shared_memory.h"
#include "programmer/engine/device_slots.h"
#include "programmer/library_binding/error_text.h"
#include "tests/programmer/cli_program/cli_runner.h"
#include "tests/programmer/engine/update_expectations.h"

namespace vrdmon::test {
namespace {

using Lines = std::vector<std::string>;

std::string Settings(const std::filesystem::path& dir, const std::string& extra = "") {
    return "flash=" + dir.string() + ",trace=" + (dir / "trace.txt").string() + extra;
}

bool Contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void ExpectSucceeded(const CliRun& run) {
    EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 2000);
    const auto results = run.Events("result");
    ASSERT_EQ(results.size(), 1u) << run.output.substr(0, 2000);
    EXPECT_TRUE(results[0]["succeeded"].get<bool>());
    EXPECT_EQ(results[0]["lamps"], (nlohmann::json{{"FPGA", "green"}, {"Main uC", "green"}, {"USB Conf", "green"}}));
    const Lines log = run.LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Programming Firmware successful.");
}

TEST(ProgramCommand, UpdatesTheCameraAndReportsEachEvent) {
    const auto dir = FreshCameraFolder();
    const CliRun run = RunCli("program --json --wait-scale 0", Settings(dir));
    ExpectSucceeded(run);
    EXPECT_EQ(run.LogLines()[0], "Orvik (M16C \xC2\xB5P) - Version: 3.30 (Var.: 1) selected.");
    for (int slot = 0; slot < 3; ++slot) {
        std::vector<int> positions;
        for (const auto& e : run.Events("progress")) {
            if (e["slot"] == slot) positions.push_back(e["position"].get<int>());
        }
        ASSERT_FALSE(positions.empty()) << slot;
        EXPECT_EQ(positions.front(), 0) << slot;
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << slot;
        EXPECT_LT(positions.back(), 100) << slot;
    }
    EXPECT_EQ(ProgrammerTelegrams(ReadLines((dir / "trace.txt").string())), ExpectedUpdateTelegrams());
}

TEST(ProgramCommand, WithoutACameraNothingRuns) {
    for (const std::string& sim : {std::string("cameras=0"), std::string("no_such_key=1")}) {
        const CliRun run = RunCli("program --json", sim);
        EXPECT_EQ(run.exitCode, 1) << sim;
        ASSERT_EQ(run.Events("result").size(), 1u) << run.output;
        EXPECT_FALSE(run.Events("result")[0]["succeeded"].get<bool>());
        // After the note that the camera is an emulated one.
        EXPECT_TRUE(run.Events("note").size() == 2 &&
                    run.Events("note")[1]["text"].get<std::string>().rfind("no camera found: ", 0) == 0)
            << run.output;
    }
}

#if !defined(_WIN32)
// A folder where the library's shared block belongs: the library cannot run, and the
// command says so with the object and its folder, never that no camera was found.
TEST(ProgramCommand, ALibraryThatCannotRunIsNotAMissingCamera) {
    const std::filesystem::path block = platform::SharedMemoryBlock::PathOf("TZ3_USB_DLL@" + tz3test::OwnBusKey());
    std::filesystem::create_directory(block);
    const CliRun run = RunCli("program", "timing=fast");
    std::filesystem::remove(block);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::string reason =
        "the interface library cannot run: its shared block TZ3_USB_DLL cannot be used: " + block.string();
    EXPECT_NE(run.output.find(reason), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("no camera found"), std::string::npos) << run.output;
}
#endif

TEST(ProgramCommand, PacketFileIsLoadedInsteadOfTheBuiltInOne) {
    const auto dir = FreshCameraFolder();
    // A packet with only the USB configuration image: "program" programs just that.
    const auto packet = EmbeddedUpdatePacket();
    std::vector<uint8_t> file(packet.begin(), packet.begin() + 23);
    const auto entry = [&](std::size_t at, std::size_t length, uint32_t type) {
        std::vector<uint8_t> bytes(packet.begin() + static_cast<std::ptrdiff_t>(at),
                                   packet.begin() + static_cast<std::ptrdiff_t>(at + 24 + length));
        bytes[8] = static_cast<uint8_t>(type);
        file.insert(file.end(), bytes.begin(), bytes.end());
    };
    entry(23, 0x20000, 7);     // the microcontroller image, of a type that selects nothing
    entry(131119, 149445, 7);  // the FPGA image, likewise
    entry(280588, 3914, 4);
    // The closing record: the data sum is that of the embedded packet.
    file.insert(file.end(), packet.begin() + 284526, packet.end());
    const std::string path = (dir / "usbconf-only.tz3").string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const CliRun run = RunCli("program --json --wait-scale 0 --packet '" + path + "'", Settings(dir));
    EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 2000);
    ASSERT_EQ(run.Events("result").size(), 1u);
    EXPECT_EQ(run.Events("result")[0]["lamps"], (nlohmann::json{{"USB Conf", "green"}}));
    const Lines telegrams = ProgrammerTelegrams(ReadLines((dir / "trace.txt").string()));
    EXPECT_EQ(std::count(telegrams.begin(), telegrams.end(), RangeLine("1003", 13, 0, 0)), 1);
    EXPECT_TRUE(Contains(telegrams, RangeLine("5403", 13, 0, 0)));

    EXPECT_EQ(RunCli("program --packet '" + (dir / "absent.tz3").string() + "'", Settings(dir)).exitCode, 2);
}

// One failing telegram: `fault` names it as the emulated camera counts it.
struct FailureCase {
    std::string fault;
    int slot;                 // whose lamp turns red; -1: the update succeeds all the same
    const char* failedLine;
    uint32_t word = 0;        // the error word the log must show, when known
    bool nextRunToo = false;  // run the update again without the fault: it must succeed
    const char* waitScale = "0";  // the programmer's fixed waits, scaled
};

// Keeps the test names that ctest lists short.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.fault; }

class ProgramFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProgramFailure, ReportsRedLampAndExitsNonZeroThenTheNextRunSucceeds) {
    const FailureCase& c = GetParam();
    const auto dir = FreshCameraFolder();
    const CliRun run =
        RunCli(std::string("program --json --wait-scale ") + c.waitScale, Settings(dir, ",fault=" + c.fault));
    if (c.slot < 0) {
        ExpectSucceeded(run);
        return;
    }
    EXPECT_EQ(run.exitCode, 1) << run.output.substr(0, 3000);
    const Lines log = run.LogLines();
    ASSERT_GE(log.size(), 2u) << run.output;
    EXPECT_EQ(log.back(), c.failedLine);
    const std::string prefix = std::string("Error programming device ") + kDeviceNames[c.slot] + ": ";
    const std::string& report = log[log.size() - 2];
    EXPECT_EQ(report.substr(0, prefix.size()), prefix);
    if (c.word != 0) {
        char text[200];
        FormatErrorText(c.word, text, 199);
        EXPECT_EQ(report, prefix + text);
    }
    EXPECT_FALSE(Contains(log, "Programming Firmware successful."));
    const auto results = run.Events("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]["succeeded"].get<bool>());
    EXPECT_EQ(results[0]["lamps"][kDeviceNames[c.slot]], "red");
    const auto states = run.Events("slot_state");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["slot"], c.slot);
    EXPECT_EQ(states.back()["lamp"], "red");

    if (c.nextRunToo) ExpectSucceeded(RunCli("program --json --wait-scale 0", Settings(dir)));
}

constexpr uint32_t kProgramFailed = 0x80001058;
const char* const kErase = "Erasing Orvik failed!";
const char* const kVelpo = "Programming Velpo failed!";
const char* const kOrvik = "Programming Orvik failed!";
const char* const kMuro = "Programming Muro failed!";

// Each telegram kind of the update, at a step of its own: the erase's OPENZOLTA, the
// FPGA's ERASEFLASH, the microcontroller's CLOSEDEVICE, OPENGREXO, the first block of
// the USB configuration image (after 584 + 267 blocks), OPENUSBCONF, the second
// GET_CAMERA_TYPE (the first is asked before anything is erased).
// REBOOT's answer is never looked at. The three quick fault kinds run on each; a
// dropped or late answer costs the telegram's whole time limit in real time, so those
// run where the limit is short.
std::vector<FailureCase> FailureCases() {
    struct Step {
        const char* name;
        const char* rule;
        int slot;
        const char* line;
    } steps[] = {{"EraseOpen", "0303@1", 0, kErase},        {"FpgaErase", "1003@2", 1, kVelpo},
                 {"OrvikClose", "0003@3", 0, kOrvik},       {"FpgaOpen", "0c03@1", 1, kVelpo},
                 {"MuroFirstBlock", "1103@852", 2, kMuro},  {"MuroOpen", "5403@1", 2, kMuro},
                 {"CameraType", "0110@2", 2, kMuro},        {"Reboot", "1704@2", -1, ""}};
    std::vector<FailureCase> cases;
    for (const Step& s : steps) {
        cases.push_back({std::string(s.rule) + ":error=0x80001058", s.slot, s.line, kProgramFailed,
                         std::string(s.name) == "MuroFirstBlock"});
        cases.push_back({std::string(s.rule) + ":badsum", s.slot, s.line, 0x80312008,
                         std::string(s.name) == "FpgaErase"});
        cases.push_back({std::string(s.rule) + ":unplug", s.slot, s.line, 0, std::string(s.name) == "OrvikClose"});
    }
    cases.push_back({"0110@2:drop", 2, kMuro, 0xA0312005, true});
    cases.push_back({"0110@2:slow=1500", 2, kMuro, 0xA0312005, false});
    cases.push_back({"1704@3:drop", -1, ""});
    // A camera answers REBOOT and only then restarts: the programmer's wait after the
    // first reboot (5 s, here scaled to 1.5 s) must cover the late answer, or the
    // camera would leave in the middle of the next device.
    cases.push_back({"1704@1:slow=1000", -1, "", 0, false, "0.3"});
    cases.push_back({"1103@300:slow=200", -1, ""});  // late, but inside the 3000 ms limit
    // The microcontroller's "code area checksum wrong" only excuses the erase's close.
    cases.push_back({"0003@2:error=0x8000100D", 1, kVelpo, 0x8000100D, false});
    cases.push_back({"1103@1:unplug", 1, kVelpo, 0, true});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<FailureCase>& info) {
    std::string name = info.param.fault;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ProgramFailure, ::testing::ValuesIn(FailureCases()), CaseName);

// The camera type is asked before the first erase; when it cannot be read, nothing
// else is sent.
TEST(ProgramCommand, UnreadableCameraTypeStopsTheUpdateBeforeTheFirstErase) {
    const auto dir = FreshCameraFolder();
    const CliRun run = RunCli("program --json --wait-scale 0", Settings(dir, ",fault=0110@1:error=0x80001058"));
    EXPECT_EQ(run.exitCode, 1) << run.output.substr(0, 3000);
    char text[200];
    FormatErrorText(kProgramFailed, text, 199);
    const Lines log = run.LogLines();
    EXPECT_TRUE(Contains(log, std::string("Error reading the camera type: ") + text)) << run.output;
    EXPECT_TRUE(Contains(log, "Update refused: the camera's serial number is not known.")) << run.output;
    ASSERT_EQ(run.Events("result").size(), 1u);
    EXPECT_EQ(run.Events("result")[0]["lamps"], (nlohmann::json{{"USB Conf", "red"}}));
    EXPECT_EQ(ProgrammerTelegrams(ReadLines((dir / "trace.txt").string())), Lines{"0 0110 5"});
}

TEST(HardwareVersionCommands, WriteThenReadBack) {
    const auto dir = FreshCameraFolder();
    const CliRun write = RunCli("write-hw --number 1000 --word 3 --json --wait-scale 0", Settings(dir));
    EXPECT_EQ(write.exitCode, 0) << write.output;
    ASSERT_EQ(write.Events("result").size(), 1u);
    EXPECT_EQ(write.Events("result")[0]["hwVersionNumber"], 1001);
    const CliRun read = RunCli("read-hw --wait-scale 0", Settings(dir));
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_NE(read.output.find("hardware version number 1000, value 3"), std::string::npos) << read.output;
    const CliRun failing = RunCli("read-hw --json --wait-scale 0", Settings(dir, ",fault=0303@1:error=0x80001051"));
    EXPECT_EQ(failing.exitCode, 1);
    EXPECT_EQ(RunCli("write-hw --number 1", Settings(dir)).exitCode, 2) << "--word is required";
}

TEST(PacketInfoCommand, DescribesTheBuiltInPacketAndChecksAFile) {
    const CliRun builtIn = RunCli("packet-info --json", "");
    EXPECT_EQ(builtIn.exitCode, 0);
    ASSERT_EQ(builtIn.Events("packet").size(), 1u) << builtIn.output;
    const nlohmann::json p = builtIn.Events("packet")[0];
    EXPECT_EQ(p["size"], 284550);
    EXPECT_EQ(p["closing_record"]["matches"], true);
    EXPECT_EQ(p["closing_record"]["sum"], 0x02029C72);
    ASSERT_EQ(p["entries"].size(), 3u);
    EXPECT_EQ(p["entries"][1]["version"], "3.33");
    EXPECT_EQ(p["entries"][1]["offset"], 0xA0000);
    EXPECT_EQ(p["entries"][2]["length"], 3914);

    // One data byte changed: the closing sum no longer matches.
    const auto dir = FreshCameraFolder();
    const auto packet = EmbeddedUpdatePacket();
    std::vector<uint8_t> changed(packet.begin(), packet.end());
    changed[1000] ^= 0x01;
    const std::string path = (dir / "changed.tz3").string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
    }
    const CliRun file = RunCli("packet-info '" + path + "'", "");
    EXPECT_EQ(file.exitCode, 1);
    EXPECT_NE(file.output.find("DOES NOT MATCH"), std::string::npos) << file.output;
}

}  // namespace
}  // namespace vrdmon::test
