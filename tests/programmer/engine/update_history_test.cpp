// Where the update history goes when the user's data folder cannot hold it: the folders
// passed over are named with their reasons, never an empty path.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vrdmon::test
