// A host's error callback that calls back into the library (registers a callback, or
// calls an export that fails) through the loaded library: the lines it raises are not
// handed to it again, so it cannot recurse, and a callback it registers gets the lines
// that come later.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "protocol/error_words.h"
#include "tests/usblib/exports/library_host.h"

namespace {

using tz3test::LibraryHost;

constexpr uint32_t kShowToCallback = 0x1 | 0x4;
const char* const kGreeting = "Errormessages will appear";
const char* const kFailedClose = "Close_Cam: no handle given";

// What the callbacks saw; they are plain functions, as a C host's are.
tz3test::Exports g_api;
std::vector<std::string> g_first;
std::vector<std::string> g_second;

void Second(const char* text) { g_second.emplace_back(text); }

void RegistersItself(const char* text) {
    g_first.emplace_back(text);
    g_api.Enable_Error_Messages(kShowToCallback, RegistersItself);
}

void RegistersSecond(const char* text) {
    g_first.emplace_back(text);
    g_api.Enable_Error_Messages(kShowToCallback, Second);
}

void CallsAFailingExport(const char* text) {
    g_first.emplace_back(text);
    g_api.Close_Cam(nullptr);
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The greeting as it is, the failed close as its error line.
bool Matches(const std::string& text, const char* expected) {
    if (expected == kGreeting) return text == kGreeting;
    return std::regex_match(text, std::regex(std::string("ERROR [0-9:.]+ [0-9A-F]+ ") + expected));
}

void ExpectLines(const std::vector<std::string>& got, const std::vector<const char*>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(Matches(got[i], expected[i])) << got[i];
}

TEST(ErrorCallback, ACallbackThatCallsIntoTheLibraryIsNotCalledAgainFromThere) {
    struct Case {
        const char* name;
        ErrorMessageCallback callback;
        // What each callback gets of the outer registration's greeting and of the failed
        // close raised afterwards outside any callback.
        std::vector<const char*> first;
        std::vector<const char*> second;
        // Failed closes in the log, those raised inside the callback included.
        std::size_t loggedFailedCloses;
    };
    const Case cases[] = {
        {"registers itself", RegistersItself, {kGreeting, kFailedClose}, {}, 1},
        {"registers another callback", RegistersSecond, {kGreeting}, {kFailedClose}, 1},
        {"calls an export that fails", CallsAFailingExport, {kGreeting, kFailedClose}, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryHost host("cameras=1");
        g_api = host.api;
        g_first.clear();
        g_second.clear();

        ASSERT_EQ(host.api.Enable_Error_Messages(kShowToCallback, c.callback), 0u);
        EXPECT_EQ(host.api.Close_Cam(nullptr), protocol::usb::kWrongParameter);

        ExpectLines(g_first, c.first);
        ExpectLines(g_second, c.second);
        EXPECT_EQ(CountOf(host.Log(), kFailedClose), c.loggedFailedCloses) << host.Log();
        host.api.Enable_Error_Messages(0, nullptr);
    }
}

}  // namespace
