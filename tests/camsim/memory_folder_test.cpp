// Where the emulated cameras keep their memories: the folder TZ3_USB_SIM names, else the
// login session's folder, except on a bus of its own or with flash=none.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "camsim/settings.h"
#include "platform/shared_memory.h"

namespace {

namespace fs = std::filesystem;

class MemoryFolder : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = fs::temp_directory_path() / ("camsim-session-" + std::to_string(::getpid()));
        fs::remove_all(session_);
        fs::create_directory(session_);
        ::setenv("XDG_RUNTIME_DIR", session_.c_str(), 1);
        // Only the session this test makes: not the machine's /run/user/<uid>.
        platform::SharedMemoryBlock::SetRuntimeFolder(session_ / "no-such-folder");
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        platform::SharedMemoryBlock::SetRuntimeFolder("/run/user/" + std::to_string(::geteuid()));
        fs::remove_all(session_);
    }
    std::string FolderFor(const char* sim) const {
        const auto settings = camsim::ParseSettings(sim);
        EXPECT_TRUE(settings) << sim;
        return settings ? camsim::MemoryFolderOf(*settings) : "?";
    }
    fs::path session_;
};

TEST_F(MemoryFolder, IsTheSessionsUnlessTheKeysSayOtherwise) {
    ASSERT_EQ(::chmod(session_.c_str(), 0700), 0);
    const std::string kept = (session_ / camsim::kSessionMemorySubfolder).string();
    struct Case {
        const char* sim;
        std::string folder;
    };
    const Case cases[] = {
        {"1", kept},
        {"cameras=2,timing=realistic", kept},
        {"flash=/srv/cams", "/srv/cams"},
        {"flash=none", ""},
        // A bus of its own is a test's: its cameras start from the factory.
        {"bus=t1", ""},
        {"bus=t1,flash=/srv/cams", "/srv/cams"},
    };
    for (const Case& c : cases) EXPECT_EQ(FolderFor(c.sim), c.folder) << c.sim;
}

TEST_F(MemoryFolder, NoneWhenTheSessionFolderIsOpenToOthers) {
    // Not the user's alone: anyone could have put the camera's files there first.
    ASSERT_EQ(::chmod(session_.c_str(), 0755), 0);
    EXPECT_EQ(FolderFor("1"), "");
    EXPECT_EQ(FolderFor("flash=/srv/cams"), "/srv/cams");
}

}  // namespace
