#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camsim/problem_report.h"
#include "camsim/trace_log.h"
#include "protocol/telegram.h"

namespace {

std::vector<uint8_t> Range(uint16_t code, uint16_t size, uint32_t first, uint32_t last) {
    std::vector<uint8_t> t(size, 0);
    protocol::WriteU16(t.data(), code);
    protocol::WriteU16(t.data() + 2, size);
    if (size >= 12) {
        protocol::WriteU32(t.data() + 4, first);
        protocol::WriteU32(t.data() + 8, last);
    }
    return t;
}

TEST(TraceLine, AddressesOnlyForUpdateCommandsOfRangeSize) {
    struct Case {
        int camera;
        std::vector<uint8_t> telegram;
        const char* line;
    };
    const Case cases[] = {
        {0, Range(0x1103, 269, 0xE0000, 0xE00FF), "0 1103 269 000e0000 000e00ff"},
        {2, Range(0x0003, 13, 0, 0), "2 0003 13 00000000 00000000"},
        {0, Range(0x1403, 13, 0xF8000, 0xF8011), "0 1403 13 000f8000 000f8011"},
        {1, Range(0x0110, 5, 0, 0), "1 0110 5"},
        {0, Range(0x1704, 5, 0, 0), "0 1704 5"},
        {0, Range(0x3516, 12, 0, 0), "0 3516 12"},
        {0, Range(0x0303, 12, 0, 0), "0 0303 12"},
        {13, Range(0xabcd, 7, 0, 0), "13 abcd 7"},
    };
    for (const Case& c : cases) EXPECT_EQ(camsim::FormatTraceLine(c.camera, c.telegram), c.line);
}

std::vector<std::string> g_reports;
void CollectReport(const char* text) { g_reports.emplace_back(text); }

std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The trace appends to a regular file; a link at its name (which anyone may plant where
// the trace goes to /tmp) is refused and reported, and what it points to is untouched.
TEST(TraceLog, AppendsToAPlainFileAndRefusesALink) {
    std::string pattern = (std::filesystem::temp_directory_path() / "camsim-trace-XXXXXX").string();
    const std::filesystem::path folder = mkdtemp(pattern.data());
    const auto victim = folder / "victim";
    std::ofstream(victim) << "keep\n";
    // Wine cannot make symbolic links: the link's case then does not run.
    std::error_code linkError;
    std::filesystem::create_symlink(victim, folder / "link.log", linkError);
    std::ofstream(folder / "plain.log") << "0 0110 5\n";
    camsim::SetProblemSink(&CollectReport);
    struct Case {
        const char* name;
        bool active;
        std::string contentsAfter;
    };
    const Case cases[] = {
        {"plain.log", true, "0 0110 5\n1 0110 5\n"},
        {"link.log", false, ""},
    };
    for (const Case& c : cases) {
        if (linkError && !c.active) continue;
        g_reports.clear();
        {
            camsim::TraceLog trace((folder / c.name).string());
            EXPECT_EQ(trace.Active(), c.active) << c.name;
            trace.Record(1, Range(0x0110, 5, 0, 0));
        }
        if (c.active) {
            EXPECT_EQ(Contents(folder / c.name), c.contentsAfter);
            EXPECT_TRUE(g_reports.empty());
        } else {
            ASSERT_EQ(g_reports.size(), 1u) << c.name;
            EXPECT_NE(g_reports[0].find("trace file " + (folder / c.name).string() + " not used"), std::string::npos)
                << g_reports[0];
        }
    }
    EXPECT_EQ(Contents(victim), "keep\n");
    camsim::SetProblemSink(nullptr);
    std::filesystem::remove_all(folder);
    if (linkError) GTEST_SKIP() << "link case not run: cannot create a symbolic link: " << linkError.message();
}

}  // namespace
