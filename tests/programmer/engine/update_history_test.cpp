// Where the update history goes when the user's data folder cannot hold it: the folders
// passed over are named with their reasons, never an empty path. A record cut short by
// a full disk or lost power costs only itself: the next update's records still count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "programmer/engine/update_history.h"

namespace vrdmon::test {
namespace {

const std::string kPassedOver = "$HOME/.local/share (/tmp/h/.local/share): lies under /tmp, which everyone may change";

TEST(UpdateHistoryLocation, WithoutAFolderTheWarningNamesEveryFolderPassedOverAndItsReason) {
    UpdateHistoryFile file(UpdateHistoryLocation{{}, {kPassedOver}}, "vrdmon-cli", "1.0");
    file.UpdateStarted(UpdateStart{});
    EXPECT_EQ(file.Warning(), "no folder may hold it (" + kPassedOver +
                                  "); set VRDMON_DATA_DIR to a folder of your own. The update is not recorded");
}

TEST(UpdateHistoryLocation, AFolderChosenAfterOthersSaysWhereAndWhy) {
    EXPECT_EQ((UpdateHistoryLocation{"/home/u/.local/share/vrdmon/update-history.jsonl", {kPassedOver}}).Note(),
              "kept in /home/u/.local/share/vrdmon/update-history.jsonl, because " + kPassedOver);
    EXPECT_EQ((UpdateHistoryLocation{"/home/u/.local/share/vrdmon/update-history.jsonl", {}}).Note(), "");
}

// Records of an earlier update "a" as the file holds them, whole and cut part-way.
const std::string kWholeStartOfA = R"({"record":"update_start","id":"a","program":"vrdmon-cli"})" "\n";
const std::string kWholeEndOfA = R"({"record":"update_end","id":"a","result":"failed"})" "\n";
const std::string kCutStartOfB = R"({"record":"update_start","id":"b","prog)";
const std::string kCutEndOfA = R"({"record":"update_end","id":"a","res)";

struct HistoryBeforeCase {
    const char* name;
    std::optional<std::string> before;  // none: no file yet
    std::vector<std::string> earlierIds;  // the updates listed before the new one
    bool earlierEnded;                    // whether update "a" is listed with its end
    std::size_t linesSkipped;
};

void PrintTo(const HistoryBeforeCase& c, std::ostream* out) { *out << c.name; }

class UpdateHistoryAppend : public ::testing::TestWithParam<HistoryBeforeCase> {
protected:
    void SetUp() override {
        folder_ = std::filesystem::path(::testing::TempDir()) / (std::string("update_history_") + GetParam().name);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // Only a folder no one else may change holds the history.
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path folder_;
};

TEST_P(UpdateHistoryAppend, ANewUpdateIsListedAfterTheWholeRecordsAndOnlyACutRecordIsSkipped) {
    const HistoryBeforeCase& c = GetParam();
    const std::filesystem::path file = folder_ / "update-history.jsonl";
    if (c.before) std::ofstream(file, std::ios::binary) << *c.before;

    UpdateHistoryFile history(file, "vrdmon-cli", "1.0");
    UpdateStart start;
    start.cameraSerial = 4711;
    history.UpdateStarted(start);
    ASSERT_EQ(history.Warning(), "");
    history.UpdateEnded(UpdateEnd{UpdateResult::kSucceeded, {}, "", 0, ""});
    ASSERT_EQ(history.Warning(), "");

    const HistoryReading reading = ReadUpdateHistory(file);
    EXPECT_EQ(reading.warnings.size(), c.linesSkipped) << ::testing::PrintToString(reading.warnings);
    ASSERT_EQ(reading.entries.size(), c.earlierIds.size() + 1);
    for (std::size_t i = 0; i < c.earlierIds.size(); ++i) {
        EXPECT_EQ(reading.entries[i].start.value("id", ""), c.earlierIds[i]);
        EXPECT_EQ(reading.entries[i].end.has_value(), c.earlierEnded);
    }
    const HistoryEntry& added = reading.entries.back();
    EXPECT_EQ(added.start.value("camera_serial", 0u), 4711u);
    ASSERT_TRUE(added.end.has_value()) << "the new update's end record was lost";
    EXPECT_EQ(added.end->value("id", ""), added.start.value("id", "?"));
    EXPECT_EQ(added.end->value("result", ""), "succeeded");
}

INSTANTIATE_TEST_SUITE_P(
    Files, UpdateHistoryAppend,
    ::testing::Values(HistoryBeforeCase{"NoFileYet", std::nullopt, {}, false, 0},
                      HistoryBeforeCase{"AnEmptyFile", "", {}, false, 0},
                      HistoryBeforeCase{"AFileEndingProperly", kWholeStartOfA + kWholeEndOfA, {"a"}, true, 0},
                      HistoryBeforeCase{"ACutStartAfterWholeRecords", kWholeStartOfA + kWholeEndOfA + kCutStartOfB,
                                        {"a"}, true, 1},
                      HistoryBeforeCase{"ACutEndRecord", kWholeStartOfA + kCutEndOfA, {"a"}, false, 1},
                      HistoryBeforeCase{"NothingButACutRecord", kCutStartOfB, {}, false, 1}),
    [](const ::testing::TestParamInfo<HistoryBeforeCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vrdmon::test
