// The message log as a console: lines, the open last line, trimming, long lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programmer/engine/message_log.h"
#include "programmer/engine/text_encoding.h"

namespace vrdmon {
namespace {

using Items = std::vector<std::string>;

// Copies the box's items into a vector so gtest can compare them and print both sides.
Items ItemsOf(const CTextBox& box) { return Items(box.Items().begin(), box.Items().end()); }

struct WriteCase {
    const char* name;
    std::vector<std::string> writes;
    Items items;
    bool lineComplete;
};

class MessageLogWrites : public ::testing::TestWithParam<WriteCase> {};

// Every write goes through "%s", so the cases' text is never read as a format.
TEST_P(MessageLogWrites, GiveItemsAndLineState) {
    CTextBox box;
    for (const std::string& w : GetParam().writes) TextBoxPrint(box, "%s", w.c_str());
    EXPECT_EQ(ItemsOf(box), GetParam().items);
    EXPECT_EQ(box.LineComplete(), GetParam().lineComplete);
}

// 199 characters is one full item; the 200th character starts the next one.
const std::string k199(199, 'x');

// For example, 150 characters leave an open item that 49 more fill to 199, so "abc" opens a second
// item; 450 characters split as 199 + 199 + 52.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageLogWrites,
    ::testing::Values(
        WriteCase{"OpenLineIsContinued", {"abc", "def\n"}, {"abcdef"}, true},
        WriteCase{"LeadingLineEndLeavesEmptySeparator",
                  {"x\n", "\nPress Program button to update camera."},
                  {"x", "", "Press Program button to update camera."},
                  false},
        WriteCase{"LineEndFinishesOpenLine", {"abc", "\n"}, {"abc"}, true},
        WriteCase{"LineEndAfterFinishedLineAddsEmptyItem", {"abc\n", "\n"}, {"abc", ""}, true},
        WriteCase{"EmptyTextAfterFinishedLineChangesNothing", {"abc\n", ""}, {"abc"}, true},
        WriteCase{"EmptyTextKeepsOpenLine", {"abc", ""}, {"abc"}, false},
        WriteCase{"ThreeLineEndsAndATail", {"a\nb\n\ntail"}, {"a", "b", "", "tail"}, false},
        WriteCase{"FirstWriteIntoEmptyLog", {"first"}, {"first"}, false},
        // An item holds 199 characters; the rest goes on in the next item, never cut.
        WriteCase{"LongMessageIsCarriedOn", {k199 + "yz\n"}, {k199, "yz"}, true},
        WriteCase{"OpenLineOverflowIsCarriedOn", {std::string(150, 'x'), std::string(49, 'x') + "abc"}, {k199, "abc"}, false},
        WriteCase{"ExactlyFullLineStaysOneItem", {k199 + "\n"}, {k199}, true},
        WriteCase{"VeryLongMessageFillsSeveralItems", {std::string(450, 'x')}, {k199, k199, std::string(52, 'x')}, false}),
    [](const ::testing::TestParamInfo<WriteCase>& c) { return std::string(c.param.name); });

// The list keeps at most 219 items after a write; reaching 220 trims to the newest 204.
TEST(MessageLogTrim, AWriteReaching220ItemsKeepsTheNewest204) {
    struct Case {
        int finishedLines;
        bool openLine;  // one more item, open, which the write continues
        std::size_t expectedCount;
    } cases[] = {{217, false, 219}, {218, false, 204}, {217, true, 219}, {218, true, 204}};
    for (const Case& c : cases) {
        CTextBox box;
        for (int i = 0; i < c.finishedLines; ++i) TextBoxPrint(box, "line %d\n", i);
        if (c.openLine) TextBoxPrint(box, "open");
        TextBoxPrint(box, "a\nb\n");
        ASSERT_EQ(box.Count(), c.expectedCount) << c.finishedLines << (c.openLine ? " + open" : "");
        EXPECT_EQ(box.Items().back(), "b");
        if (c.expectedCount == 204) {
            EXPECT_EQ(box.Items().front(), "line 16");  // 220 items before the trim
        }
    }
}

// Clearing also marks the line complete, so the next write opens a new item instead of continuing
// the discarded one.
TEST(MessageLogClear, EmptiesTheListAndStartsAFreshLine) {
    CTextBox box;
    TextBoxPrint(box, "a\nopen");
    ClearText(box);
    EXPECT_EQ(box.Count(), 0u);
    EXPECT_TRUE(box.LineComplete());
    TextBoxPrint(box, "next");
    EXPECT_EQ(ItemsOf(box), Items{"next"});
}

// Items keep the program's single-byte text, so 0xB5 is stored as one byte and only ItemUtf8 turns
// it into two; the listener gets each formatted write whole, trailing line end included.
TEST(MessageLogFormat, FormatsByPrintfRulesAndShowsMicroInUtf8) {
    CTextBox box;
    std::vector<std::string> written;
    box.SetListener([&](const CTextBox&, std::string_view text) { written.emplace_back(text); });
    TextBoxPrint(box, "Orvik (M16C \xB5" "P) - Version: %d.%02d (Var.: %d) selected.\n", 3, 1, 1);
    ASSERT_EQ(box.Count(), 1u);
    EXPECT_EQ(box.Items()[0], "Orvik (M16C \xB5P) - Version: 3.01 (Var.: 1) selected.");
    EXPECT_EQ(box.ItemUtf8(0), "Orvik (M16C \xC2\xB5P) - Version: 3.01 (Var.: 1) selected.");
    EXPECT_EQ(written, std::vector<std::string>{"Orvik (M16C \xB5P) - Version: 3.01 (Var.: 1) selected.\n"});
}

}  // namespace
}  // namespace vrdmon

// A slot name read back from a window's label returns to the program's encoding: the
// characters Windows-1252 places in 0x80..0x9F (where it is not Latin-1) included, and
// what it cannot hold as '?'.
TEST(TextEncoding, WindowTextGoesBackToTheProgramsEncoding) {
    struct Case {
        const char* utf8;
        const char* windows1252;
    };
    // Characters outside Windows-1252, whether three or four bytes long, each become a single '?',
    // and a sequence cut short at the end of the text becomes '?' as well.
    for (const Case& k : {Case{"USB Conf", "USB Conf"}, Case{"M16C \xC2\xB5P", "M16C \xB5P"},
                          Case{"\xE2\x82\xAC 5 \xE2\x80\x93 \xC5\xA0", "\x80 5 \x96 \x8A"}, Case{"\xE4\xB8\xAD", "?"},
                          Case{"\xF0\x9F\x98\x80!", "?!"}, Case{"a\xC2", "a?"}}) {
        EXPECT_EQ(vrdmon::Utf8ToWindows1252(k.utf8), k.windows1252) << k.utf8;
    }
    // Every byte from 0x20 up, except the five that Windows-1252 leaves unassigned, must survive
    // the trip to UTF-8 and back unchanged.
    const std::string everyByte = [] {
        std::string all;
        for (int b = 0x20; b <= 0xFF; ++b) {
            if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) all += static_cast<char>(b);
        }
        return all;
    }();
    EXPECT_EQ(vrdmon::Utf8ToWindows1252(vrdmon::Windows1252ToUtf8(everyByte)), everyByte);
}
