// `vrdmon-cli program --packet FILE` with packets that must not be programmed: each is
// refused with a message naming what is wrong, red lamps and exit code 3, and the
// emulated camera receives not a single telegram. packet-info still describes them.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>

#include "programmer/firmware/embedded_packet.h"
#include "programmer/firmware/update_packet.h"
#include "protocol/telegram.h"
#include "tests/programmer/cli_program/cli_runner.h"
#include "tests/programmer/engine/update_expectations.h"

namespace vrdmon::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Where the embedded packet's parts lie.
constexpr std::size_t kFpgaHeaderAt = 131119;
constexpr std::size_t kFpgaDataAt = kFpgaHeaderAt + 24;
constexpr std::size_t kFpgaLength = 149445;
constexpr std::size_t kClosingRecordAt = 284526;
const std::size_t kHeadersAt[] = {23, kFpgaHeaderAt, 280588};

Bytes Embedded() {
    const auto packet = EmbeddedUpdatePacket();
    return {packet.begin(), packet.end()};
}

void SetClosingSum(Bytes& packet, std::size_t at, uint32_t sum) { protocol::WriteU32(packet.data() + at, sum); }

std::string FlippedSum() {
    const uint8_t before = Embedded()[kFpgaDataAt + 5000];
    const uint32_t sum = 0x02029C72u + static_cast<uint8_t>(before ^ 0x10) - before;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", sum);
    return text;
}

struct DamagedPacket {
    const char* name;
    std::function<Bytes()> make;
    std::string reason;                       // what the refusal names
    nlohmann::json lamps;                     // the result's lamps
    enum class File { kRegular, kOwnerOnly, kFifo } file = File::kRegular;  // what stands at the path
};

// Keeps gtest from printing the case's bytes.
void PrintTo(const DamagedPacket& c, std::ostream* os) { *os << c.name; }

const nlohmann::json kAllRed = {{"Main uC", "red"}, {"FPGA", "red"}, {"USB Conf", "red"}};

std::vector<DamagedPacket> DamagedPackets() {
    return {
        {"Unreadable", Embedded, "it cannot be read (PATH: Permission denied)", kAllRed, DamagedPacket::File::kOwnerOnly},
        // A FIFO would block a reader until someone writes to it: refused, never waited on.
        {"Fifo", [] { return Bytes{}; }, "it cannot be read (PATH: is a FIFO)", kAllRed, DamagedPacket::File::kFifo},
        {"FlippedBitInTheFpgaImage",
         [] {
             Bytes p = Embedded();
             p[kFpgaDataAt + 5000] ^= 0x10;
             return p;
         },
         // 0x02029C72 is the embedded packet's sum; the flipped bit moves it by 0x10.
         "its closing sum 0x02029C72 does not match the sum of its data " + FlippedSum(), kAllRed},
        {"AllDeviceTypesUnknown",
         [] {
             Bytes p = Embedded();
             for (std::size_t at : kHeadersAt) p[at + 8] = 7;
             return p;
         },
         "it has no image for any device of the camera", kAllRed},
        {"EmptyFpgaEntry",
         [] {
             Bytes p = Embedded();
             uint32_t fpgaSum = 0;
             for (std::size_t i = 0; i < kFpgaLength; ++i) fpgaSum += p[kFpgaDataAt + i];
             p.erase(p.begin() + kFpgaDataAt, p.begin() + kFpgaDataAt + kFpgaLength);
             protocol::WriteU32(p.data() + kFpgaHeaderAt, 0);
             SetClosingSum(p, kClosingRecordAt - kFpgaLength, 0x02029C72 - fpgaSum);
             return p;
         },
         "its FPGA image is empty", {{"FPGA", "red"}}},
        {"WithoutClosingRecord", [] { Bytes p = Embedded(); p.resize(kClosingRecordAt); return p; },
         "its closing record is missing", {{"Main uC", "red"}, {"FPGA", "red"}, {"USB Conf", "red"}}},
    };
}

class DamagedPacketProgram : public ::testing::TestWithParam<DamagedPacket> {};

TEST_P(DamagedPacketProgram, IsRefusedBeforeAnyTelegram) {
    const DamagedPacket& c = GetParam();
    const auto dir = FreshCameraFolder();
    const std::string path = (dir / "damaged.tz3").string();
    const Bytes packet = c.make();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
    }
    std::string launcher;
#if defined(_WIN32)
    if (c.file != DamagedPacket::File::kRegular) {
        GTEST_SKIP() << "Windows has neither FIFOs nor a file mode that keeps a file's owner from reading it";
    }
#else
    if (c.file == DamagedPacket::File::kFifo) {
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (c.file == DamagedPacket::File::kOwnerOnly) {
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        // The superuser reads any file: run it without the capabilities that let it. It
        // stays the superuser, so a build inside a folder only it may enter still runs.
        if (::geteuid() == 0) {
            launcher = "setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search";
        }
    }
#endif
    const std::string settings = "flash=" + dir.string() + ",trace=" + (dir / "trace.txt").string();
    const CliRun run = RunCli("program --json --wait-scale 0 --packet '" + path + "'", settings, launcher);

    EXPECT_EQ(run.exitCode, 3) << run.output.substr(0, 3000);
    std::string reason = c.reason;
    if (const auto at = reason.find("PATH"); at != std::string::npos) reason.replace(at, 4, path);
    const std::vector<std::string> log = run.LogLines();
    const std::vector<std::string> refusal = {"Update refused: the update packet cannot be used: " + reason + ".",
                                              "Nothing was written to the camera."};
    EXPECT_NE(std::search(log.begin(), log.end(), refusal.begin(), refusal.end()), log.end()) << run.output;
    ASSERT_EQ(run.Events("result").size(), 1u) << run.output;
    EXPECT_FALSE(run.Events("result")[0]["succeeded"].get<bool>());
    EXPECT_EQ(run.Events("result")[0]["lamps"], c.lamps);
    EXPECT_EQ(ReadLines((dir / "trace.txt").string()), std::vector<std::string>{}) << "the camera was not even opened";

    const CliRun info = RunCli("packet-info --json '" + path + "'", "", launcher);
    if (c.file == DamagedPacket::File::kRegular) {
        ASSERT_EQ(info.Events("packet").size(), 1u) << info.output;
        EXPECT_EQ(info.Events("packet")[0]["entries"].size(), 3u);
    } else {
        EXPECT_EQ(info.exitCode, 1) << info.output;
        EXPECT_NE(info.output.find("cannot read " + path + ": "), std::string::npos) << info.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedPacketProgram, ::testing::ValuesIn(DamagedPackets()),
                         [](const ::testing::TestParamInfo<DamagedPacket>& row) { return row.param.name; });

}  // namespace
}  // namespace vrdmon::test
