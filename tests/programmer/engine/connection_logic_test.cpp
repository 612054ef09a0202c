// The connection window's logic without a window, through the states of its table:
// library missing, not connected, connected and update succeeded, reached by start-up,
// "Connect" and the watch for a finished update; and the ways the window ends. The
// interface library is the scripted stand-in, whose camera a test plugs in and out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "programmer/engine/connection_logic.h"
#include "programmer/engine/open_failure_reason.h"
#include "tests/programmer/library_binding/fake_library/fake_library_keeper.h"

namespace vrdmon::test {
namespace {

namespace nav = navigator_id;
using Shown = std::set<int>;

// Every control starts shown because the recording view records only changes, so each state set
// below is what remains after the logic's ShowControl calls; a control missing from a set must
// have been hidden.
const Shown kAllControls{nav::kQuit,         nav::kConnect,           nav::kPleaseConnect,  nav::kOnlyOneCamera,
                         nav::kPressConnect, nav::kFoundAndConnected, nav::kUpdateSucceeded};
// With the library missing, Connect is hidden as well as both result texts, leaving Quit and the
// three instruction texts.
const Shown kLibraryMissing{nav::kQuit, nav::kPleaseConnect, nav::kOnlyOneCamera, nav::kPressConnect};
// Differs from the library-missing state only by the Connect button, which stays usable while no
// camera is connected.
const Shown kNotConnected{nav::kQuit, nav::kConnect, nav::kPleaseConnect, nav::kOnlyOneCamera, nav::kPressConnect};
// Once connected, the two instruction texts about connecting give way to the found-and-connected
// text, while the one-camera note stays.
const Shown kConnected{nav::kQuit, nav::kOnlyOneCamera, nav::kFoundAndConnected};
// After a finished update only Quit and the success text remain.
const Shown kUpdateSucceeded{nav::kQuit, nav::kUpdateSucceeded};

// A window that records what it was asked to do; all controls shown at creation.
class RecordingConnectionView : public ConnectionView {
public:
    // A set makes repeated shows or hides of one id harmless, and erasing an id that is not
    // present does nothing.
    void ShowControl(int id, bool show) override {
        if (show) {
            shown.insert(id);
        } else {
            shown.erase(id);
        }
    }
    // Each box's title is checked here and only the text is kept, so the table's expected boxes
    // are plain texts in the order they were shown.
    void MessageBox(std::string_view title, std::string_view text) override {
        EXPECT_EQ(title, "VRDMON");
        boxes.emplace_back(text);
    }
    // One caption is recorded per creation, so the number of captions tells how often the
    // programmer window was created; the test matches ProgrammerCreated against a non-empty list.
    void CreateProgrammer(std::string_view caption) override {
        captions.emplace_back(caption);
        steps.push_back("create");
    }
    // programmerShown keeps only the last show or hide, while steps keeps their order for the
    // sequence tests.
    void ShowProgrammer() override {
        programmerShown = true;
        steps.push_back("show programmer");
    }
    void HideProgrammer() override {
        programmerShown = false;
        steps.push_back("hide programmer");
    }
    // These calls only append their step name, so tests compare the exact order of window
    // operations.
    void BringToFront() override { steps.push_back("front"); }
    void BecomeToolWindow() override { steps.push_back("tool window"); }
    void CentreWindow() override { steps.push_back("centre"); }
    void SavePositions() override { steps.push_back("save"); }
    void RestorePositions() override { steps.push_back("restore"); }
    // Left empty unless the logic asks the window to end, which lets the close test tell that it
    // never did.
    void EndDialog(int result) override { ended = result; }
    // The watcher calls this from its own thread while the test thread polls the count, hence the
    // atomic counter.
    void PostUpdateSucceeded() override { ++posts; }

    Shown shown = kAllControls;
    std::vector<std::string> boxes;
    std::vector<std::string> captions;
    std::vector<std::string> steps;
    bool programmerShown = false;
    std::optional<int> ended;
    std::atomic<int> posts{0};
};

class ConnectionLogicTest : public ::testing::Test {
protected:
    // The pointer aims into the keeper's state and is only set once Load succeeded; tests plug the
    // camera in and out through it.
    void UseLibrary() {
        ASSERT_TRUE(keeper.Load()) << keeper.LastError();
        fake = &keeper.State();
    }
    // The stand-in with or without its camera, and the window initialised over it.
    void StartWith(bool camera) {
        UseLibrary();
        // Set before OnInitDialog so that start-up already sees the camera present (1) or absent
        // (0).
        fake->present[0] = camera ? 1 : 0;
        ASSERT_TRUE(logic.OnInitDialog());
    }
    // Points the library search at a folder under the temp directory that this code never creates,
    // so binding finds no library.
    void UseNoLibrary() {
        SetInterfaceLibraryDirectory(std::filesystem::path(::testing::TempDir()) / "connection_logic_no_library");
    }
    // The explainer is reset so that a later test asks nothing, and the watcher stops before the
    // camera is closed and the library unbound, so it no longer posts into the view; the search
    // directory then goes back to its default.
    void TearDown() override {
        SetOpenFailureExplainer({});
        logic.StopWatcher();
        connection.CloseCamera();
        UnbindInterfaceLibrary(&connection.libraryModule);
        SetInterfaceLibraryDirectory({});
    }
    // As the window's thread does once the watcher has posted.
    void DeliverUpdateSucceeded() {
        // The 20-second limit turns a watcher that never posts into a failed test instead of a
        // hang; the flag is polled every 5 ms.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (view.posts.load() == 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Exactly one post is expected: a second one would mean the watcher acted on the same
        // finished update twice.
        ASSERT_EQ(view.posts.load(), 1) << "the watcher did not see the finished update";
        // Runs on the test thread, standing in for the window's thread handling the posted
        // message.
        logic.OnUpdateSucceeded();
    }

    tz3test::FakeLibraryKeeper keeper;
    fake_library::State* fake = nullptr;
    CameraConnection connection;
    // This is the flag shared with the watcher. A test sets it to 1 as a finished update would,
    // and the watcher resets it to 0 when it posts.
    std::atomic<uint32_t> updateSucceeded{0};
    RecordingConnectionView view;
    // Declared last because it keeps references to view, connection and updateSucceeded, and
    // members are constructed in declaration order.
    ConnectionLogic logic{view, connection, updateSucceeded};
};

enum class Start { kNoLibrary, kNoCamera, kCamera };
// The two connect steps plug the camera in or out just before pressing Connect; kUpdateSucceeds
// raises the shared flag.
enum class Step { kConnectWithoutCamera, kConnectWithCamera, kUpdateSucceeds };

struct StateCase {
    const char* name;
    Start start;
    std::vector<Step> steps;
    Shown shown;
    std::vector<std::string> boxes;
    std::vector<std::string> captions;  // of the programmer window, once created
    // The programmer window's visibility after all the steps: a finished update hides it again.
    bool programmerShown;
    // What the device access layer answers when asked why the camera did not open; none:
    // the program asks nothing.
    std::optional<std::string> accessReason = std::nullopt;
};

// Lets gtest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const StateCase& k, std::ostream* out) { *out << k.name; }

class ConnectionStates : public ConnectionLogicTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ConnectionStates, ReachTheStateOfTheTable) {
    const StateCase& k = GetParam();
    // Without the library no fake state exists, so fake stays null; no row combines kNoLibrary
    // with steps, which dereference it.
    if (k.start == Start::kNoLibrary) {
#ifdef _WIN32
        // Windows' own search finds Tz3_Usb.dll beside the test program whatever folder is
        // asked first; the Win32 window test starts without the library its own way.
        GTEST_SKIP() << "the library beside the test program cannot be hidden from the system's search";
#endif
        UseNoLibrary();
    } else {
        UseLibrary();
        fake->present[0] = k.start == Start::kCamera ? 1 : 0;
    }
    // The lambda holds k by reference, which stays valid for the whole test, and gives the same
    // reason for any failure code; TearDown removes it.
    if (k.accessReason) SetOpenFailureExplainer([&k](uint32_t) { return *k.accessReason; });
    // Start-up succeeds and starts the watcher exactly when the library could be bound.
    EXPECT_EQ(logic.OnInitDialog(), k.start != Start::kNoLibrary);
    EXPECT_EQ(logic.WatcherRunning(), k.start != Start::kNoLibrary);
    for (Step step : k.steps) {
        if (step == Step::kUpdateSucceeds) {
            updateSucceeded = 1;
            DeliverUpdateSucceeded();
            EXPECT_EQ(updateSucceeded.load(), 0u) << "the watcher clears the flag";
        } else {
            // A Connect step connects only when the camera is plugged in at that moment; connected
            // reads 1 or 0 accordingly.
            fake->present[0] = step == Step::kConnectWithCamera ? 1 : 0;
            logic.OnConnect();
            EXPECT_EQ(connection.connected, step == Step::kConnectWithCamera ? 1u : 0u);
        }
    }
    EXPECT_EQ(view.shown, k.shown);
    EXPECT_EQ(view.boxes, k.boxes);
    EXPECT_EQ(view.captions, k.captions);
    EXPECT_EQ(logic.ProgrammerCreated(), !k.captions.empty());
    EXPECT_EQ(view.programmerShown, k.programmerShown);
}

const std::string kMissing = kLibraryMissingText;
const std::string kOpenFailed = kOpenFailedText;
const std::string kPermission = "permission denied: see the udev rule 60-tz3-camera.rules";
// The access layer's reason is appended after a blank line, so a failure yields kOpenFailed, then
// "\n\nThe camera cannot be opened: ", then the reason.
const std::string kOpenFailedForPermission = kOpenFailed + "\n\nThe camera cannot be opened: " + kPermission;
// Caption of a programmer window created at start-up; one created by a later Connect is captioned
// "Programmer" instead.
const std::string kStartCaption = "veq.zentrill usb firmware programmer FW 1.34";
using enum Step;

// In ConnectAfterAFailedStart, the first Connect fails with one box, the second connects and
// creates the window, and the third, already connected, adds neither a box nor a second caption;
// the failure box of ConnectWithCameraAfterAFailureWithAReason likewise stays in the list after
// success.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionStates,
    ::testing::Values(
        StateCase{"LibraryMissing", Start::kNoLibrary, {}, kLibraryMissing, {kMissing}, {}, false},
        StateCase{"NoCameraAtStart", Start::kNoCamera, {}, kNotConnected, {}, {}, false},
        StateCase{"ConnectFailing",
                  Start::kNoCamera,
                  {kConnectWithoutCamera, kConnectWithoutCamera},
                  kNotConnected,
                  {kOpenFailed, kOpenFailed},
                  {},
                  false},
        // The device access layer's reason follows the system's text; an empty one adds nothing.
        StateCase{"ConnectFailingWithTheAccessLayersReason",
                  Start::kNoCamera,
                  {kConnectWithoutCamera},
                  kNotConnected,
                  {kOpenFailedForPermission},
                  {},
                  false,
                  kPermission},
        StateCase{"ConnectFailingWithoutAReason",
                  Start::kNoCamera,
                  {kConnectWithoutCamera},
                  kNotConnected,
                  {kOpenFailed},
                  {},
                  false,
                  ""},
        StateCase{"ConnectWithCameraAfterAFailureWithAReason",
                  Start::kNoCamera,
                  {kConnectWithoutCamera, kConnectWithCamera},
                  kConnected,
                  {kOpenFailedForPermission},
                  {"Programmer"},
                  true,
                  kPermission},
        StateCase{"ConnectAfterAFailedStart",
                  Start::kNoCamera,
                  {kConnectWithoutCamera, kConnectWithCamera, kConnectWithCamera},
                  kConnected,
                  {kOpenFailed},
                  {"Programmer"},
                  true},
        StateCase{"CameraAtStart", Start::kCamera, {}, kConnected, {}, {kStartCaption}, true},
        StateCase{"UpdateSucceeded", Start::kCamera, {kUpdateSucceeds}, kUpdateSucceeded, {}, {kStartCaption}, false},
        StateCase{"UpdateSucceededAfterConnect",
                  Start::kNoCamera,
                  {kConnectWithCamera, kUpdateSucceeds},
                  kUpdateSucceeded,
                  {},
                  {"Programmer"},
                  false}),
    [](const ::testing::TestParamInfo<StateCase>& param) { return std::string(param.param.name); });

// A camera found at start-up is opened only as a test: connected becomes 1 while state drops back
// to 0 once it is closed again.
TEST_F(ConnectionLogicTest, ACameraAtStartIsClosedAgainAndTheWindowLosesItsTaskbarButton) {
    StartWith(true);
    EXPECT_EQ(connection.connected, 1u);
    EXPECT_EQ(connection.state, 0u) << "closed again after the test open";
    // The stored positions are restored once the programmer window exists, before it is
    // shown and centred; the connection window is centred last.
    EXPECT_EQ(view.steps, (std::vector<std::string>{"create", "restore", "show programmer", "tool window", "centre"}));
}

// Unlike start-up, Connect leaves the camera open (state 1) for the programmer to use.
TEST_F(ConnectionLogicTest, ASuccessfulConnectKeepsTheCameraOpenForTheUpdate) {
    StartWith(false);
    fake->present[0] = 1;
    logic.OnConnect();
    EXPECT_EQ(connection.state, 1u);
    EXPECT_EQ(std::count(view.steps.begin(), view.steps.end(), "tool window"), 0)
        << "only start-up and success drop the taskbar button";
}

// The steps are cleared so only the update's own sequence is compared: front first, positions
// saved before the programmer window is hidden.
TEST_F(ConnectionLogicTest, AFinishedUpdateSavesThePositionsWhileTheProgrammerWindowIsStillShown) {
    StartWith(true);
    view.steps.clear();
    updateSucceeded = 1;
    DeliverUpdateSucceeded();
    EXPECT_EQ(view.steps, (std::vector<std::string>{"front", "save", "hide programmer", "tool window", "centre"}));
}

// Quit closes the camera, saves the positions as its only window step, unbinds the library and
// ends the dialog with 0.
TEST_F(ConnectionLogicTest, QuitStopsTheWatcherClosesTheCameraSavesAndUnbindsTheLibrary) {
    StartWith(false);
    fake->present[0] = 1;
    logic.OnConnect();
    ASSERT_EQ(connection.state, 1u);
    view.steps.clear();

    logic.OnQuit();
    EXPECT_FALSE(logic.WatcherRunning());
    EXPECT_EQ(connection.state, 0u);
    EXPECT_EQ(view.steps, std::vector<std::string>{"save"});
    EXPECT_FALSE(connection.libraryModule.IsLoaded());
    EXPECT_EQ(view.ended, 0);
}

// Close does the same but leaves the library loaded and never calls EndDialog, so ended stays
// empty.
TEST_F(ConnectionLogicTest, TheCloseRequestDoesTheStepsOfQuitButKeepsTheLibraryAndLeavesTheEndToTheWindow) {
    StartWith(true);
    view.steps.clear();

    logic.OnClose();
    EXPECT_FALSE(logic.WatcherRunning());
    EXPECT_EQ(connection.state, 0u);
    EXPECT_EQ(view.steps, std::vector<std::string>{"save"});
    EXPECT_TRUE(connection.libraryModule.IsLoaded());
    EXPECT_FALSE(view.ended.has_value());
}

}  // namespace
}  // namespace vrdmon::test
