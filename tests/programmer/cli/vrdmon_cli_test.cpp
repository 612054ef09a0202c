#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(int fd) {
    std::string text;
    std::array<char, 4096> chunk;
    ssize_t n;
    while ((n = read(fd, chunk.data(), chunk.size())) > 0) text.append(chunk.data(), static_cast<std::size_t>(n));
    close(fd);
    return text;
}

// Runs vrdmon-cli with `arguments`; its output is small, so reading the two pipes one
// after the other cannot stall it.
CliRun RunCli(const std::vector<std::string>& arguments) {
    int outPipe[2], errPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(errPipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);

    std::vector<std::string> argv = {VRDMON_CLI};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> cArgv;
    for (std::string& a : argv) cArgv.push_back(a.data());
    cArgv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, VRDMON_CLI, &actions, nullptr, cArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    CliRun run;
    run.out = ReadAll(outPipe[0]);
    run.err = ReadAll(errPipe[0]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << VRDMON_CLI;
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct CliCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;         // exact standard output
    std::string errContains;  // "" when nothing is expected on standard error
};

class VrdmonCliTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(VrdmonCliTest, PrintsAndExits) {
    const CliCase& c = GetParam();
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, c.out);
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
        CliCase{"CaseAndPrefixDoNotMatter", {"error-text", "0X80312006", "80312006", "0x80312006"}, 0,
                kUsbDriverLine + kUsbDriverLine + kUsbDriverLine, ""},
        CliCase{"LeadingZerosAreOneWord", {"error-text", "0x0000000000312006"}, 0,
                "Driver error 312006 at device 'USB 2.0 driver': Open driver or driver class failed.\n", ""},
        CliCase{"ZeroIsOk", {"error-text", "0"}, 0, "OK.\n", ""},
        CliCase{"NotHex", {"error-text", "0x8031200G"}, 2, "", "\"0x8031200G\""},
        CliCase{"TooLong", {"error-text", "180312006"}, 2, "", "\"180312006\""},
        CliCase{"Empty", {"error-text", ""}, 2, "", "\"\""},
        CliCase{"PrefixOnly", {"error-text", "0x"}, 2, "", "\"0x\""},
        CliCase{"Signed", {"error-text", "+1"}, 2, "", "\"+1\""},
        CliCase{"BadWordAmongGoodPrintsNothing", {"error-text", "80312006", "xyz"}, 2, "", "\"xyz\""},
        CliCase{"NoWords", {"error-text"}, 2, "", "required"},
        CliCase{"NoSubcommand", {}, 2, "", "Subcommands:"},
        CliCase{"UnknownSubcommand", {"flash-everything"}, 2, "", "flash-everything"}),
    [](const ::testing::TestParamInfo<CliCase>& row) { return std::string(row.param.name); });

TEST(VrdmonCliHelp, ListsTheSubcommands) {
    const CliRun run = RunCli({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("error-text"), std::string::npos) << run.out;
}

}  // namespace
