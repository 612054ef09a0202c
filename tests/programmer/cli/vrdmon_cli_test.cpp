#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/beside_this_program.h"
#include "tests/support/child_process.h"
#include "programmer/engine/stand_in_packet.h"
#include "tz3/version.h"

namespace {

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs vrdmon-cli with `arguments`.
CliRun RunCli(const std::vector<std::string>& arguments) {
    const tz3test::ProcessRun run = tz3test::RunProcess(VRDMON_CLI, arguments);
    if (!run.started) ADD_FAILURE() << "cannot start " << VRDMON_CLI;
    return {run.exitCode, run.out, run.err};
}

struct CliCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;          // exact standard output
    std::string errContains;  // "" when nothing is expected on standard error
};

class VrdmonCliTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(VrdmonCliTest, PrintsAndExits) {
    const CliCase& c = GetParam();
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << "standard output:\n" << run.out << "standard error:\n" << run.err;
    EXPECT_EQ(run.out, c.out) << "standard error:\n" << run.err;
    if (c.errContains.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.errContains), std::string::npos) << run.err;
    }
}

const std::string kUsbDriverLine =
    "Driver error 80312006 at device 'USB 2.0 driver': Open driver or driver class failed.\n";

INSTANTIATE_TEST_SUITE_P(
    ErrorText, VrdmonCliTest,
    ::testing::Values(
        CliCase{"FourExampleWords",
                {"error-text", "0x80312006", "a0114007", "0x40001001", "0x8000F001"},
                0,
                kUsbDriverLine +
                    "Application error a0114007 at device 'Programmer': The called module is not initialized.\n"
                    "Firmware warning 40001001 at device 'Unknown device': Function is already on.\n"
                    "Undefined layer error 8000f001 at device 'Unknown device': No error text available!\n",
                ""},
        CliCase{"CaseAndPrefixDoNotMatter",
                {"error-text", "0X80312006", "80312006", "0x80312006"},
                0,
                kUsbDriverLine + kUsbDriverLine + kUsbDriverLine,
                ""},
        CliCase{"LeadingZerosAreOneWord",
                {"error-text", "0x0000000000312006"},
                0,
                "Driver error 312006 at device 'USB 2.0 driver': Open driver or driver class failed.\n",
                ""},
        CliCase{"ZeroIsOk", {"error-text", "0"}, 0, "OK.\n", ""},
        CliCase{"NotHex", {"error-text", "0x8031200G"}, 2, "", "\"0x8031200G\""},
        CliCase{"TooLong", {"error-text", "180312006"}, 2, "", "\"180312006\""},
        CliCase{"Empty", {"error-text", ""}, 2, "", "\"\""},
        CliCase{"PrefixOnly", {"error-text", "0x"}, 2, "", "\"0x\""},
        CliCase{"Signed", {"error-text", "+1"}, 2, "", "\"+1\""},
        CliCase{"BadWordAmongGoodPrintsNothing", {"error-text", "80312006", "xyz"}, 2, "", "\"xyz\""},
        CliCase{"NoWords", {"error-text"}, 2, "", "required"}, CliCase{"NoSubcommand", {}, 2, "", "Subcommands:"},
        CliCase{"UnknownSubcommand", {"flash-everything"}, 2, "", "flash-everything"}),
    [](const ::testing::TestParamInfo<CliCase>& row) { return std::string(row.param.name); });

// Every program names itself and the build's one version, on standard output, and
// opens no window for it.
TEST(ProgramVersion, EveryProgramAnswersVersionFromTheBuild) {
    struct Program {
        const char* name;
        const char* path;
    };
    std::vector<Program> programs = {{"vrdmon-cli", VRDMON_CLI}};
#if defined(VRDMON)
    programs.push_back({"vrdmon", VRDMON});
#endif
    for (const Program& p : programs) {
        const tz3test::ProcessRun run = tz3test::RunProcess(p.path, {"--version"});
        ASSERT_TRUE(run.started) << p.path;
        EXPECT_EQ(run.exitCode, 0) << p.name << run.err;
        // The test build carries the stand-in packet: its version says so.
        EXPECT_EQ(run.out, std::string(p.name) + " " + TZ3_VERSION_STRING + vrdmon::kStandInVersionSuffix + "\n" +
                               vrdmon::kStandInBuildNote + "\n")
            << p.name << run.err;
    }
}

TEST(VrdmonCliHelp, ListsTheSubcommands) {
    const CliRun run = RunCli({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("error-text"), std::string::npos) << run.out;
}

}  // namespace
