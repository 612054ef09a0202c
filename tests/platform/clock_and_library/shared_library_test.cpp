#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

struct FileNameCase {
    const char* name;
    const char* windowsName;
    const char* expected;
};

class LibraryFileNameTest : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(LibraryFileNameTest, MapsTheWindowsName) {
#if defined(_WIN32)
    // Windows loads the name as given.
    EXPECT_EQ(PlatformLibraryFileName(GetParam().windowsName), GetParam().windowsName);
#else
    EXPECT_EQ(PlatformLibraryFileName(GetParam().windowsName), GetParam().expected);
#endif
}

INSTANTIATE_TEST_SUITE_P(Names, LibraryFileNameTest,
                         ::testing::Values(FileNameCase{"Dll", "Tz3_Usb.dll", "libTz3_Usb.so"},
                                           FileNameCase{"UpperCaseDll", "Tz3_Usb.DLL", "libTz3_Usb.so"},
                                           FileNameCase{"NoExtension", "Tz3_Usb", "libTz3_Usb.so"},
                                           FileNameCase{"DllInTheStem", "mydll", "libmydll.so"}),
                         [](const ::testing::TestParamInfo<FileNameCase>& row) { return std::string(row.param.name); });

const std::filesystem::path kMarkerDir = MARKER_DIR;

char MarkerOf(const SharedLibrary& library) {
    const auto marker = std::bit_cast<char (*)()>(library.FindExport("LoaderMarker"));
    return marker != nullptr ? marker() : '?';
}

bool SearchPathHasTheSecondCopy() {
#if defined(_WIN32)
    // Under Wine, ctest adds the folder to PATH through WINEPATH, with a drive letter
    // and the separators it was given.
    const char* variable = std::getenv("PATH");
    std::string path = variable != nullptr ? variable : "";
    std::replace(path.begin(), path.end(), '/', '\\');
    const std::string searched = (kMarkerDir / "searched").make_preferred().string();
    return path.find(searched) != std::string::npos;
#else
    const char* path = std::getenv("LD_LIBRARY_PATH");
    const std::string searched = (kMarkerDir / "searched").string();
    return path != nullptr && std::string(path).find(searched) != std::string::npos;
#endif
}

TEST(SharedLibraryTest, LooksInTheGivenDirectoryFirst) {
    SharedLibrary library;
    ASSERT_TRUE(library.Load("LoaderMarker.dll", kMarkerDir / "given")) << library.LastError();
    EXPECT_EQ(MarkerOf(library), 'g');
}

TEST(SharedLibraryTest, FallsBackToTheSystemSearch) {
    if (!SearchPathHasTheSecondCopy()) GTEST_SKIP() << "run through ctest, which puts the second copy on the search path";
    SharedLibrary library;
    ASSERT_TRUE(library.Load("LoaderMarker.dll", kMarkerDir / "empty")) << library.LastError();
    EXPECT_EQ(MarkerOf(library), 's');
}

TEST(SharedLibraryTest, MissingLibraryOrExportIsReported) {
    SharedLibrary library;
    EXPECT_FALSE(library.Load("NoSuchLibrary.dll", kMarkerDir / "given"));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_NE(library.LastError(), "");

    ASSERT_TRUE(library.Load("LoaderMarker.dll", kMarkerDir / "given"));
    EXPECT_EQ(library.FindExport("NoSuchExport"), nullptr);
    library.Unload();
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.FindExport("LoaderMarker"), nullptr);
}

TEST(SharedLibraryTest, MoveHandsOverTheLibrary) {
    SharedLibrary first;
    ASSERT_TRUE(first.Load("LoaderMarker.dll", kMarkerDir / "given"));
    SharedLibrary second = std::move(first);
    EXPECT_FALSE(first.IsLoaded());  // a moved-from library is empty
    EXPECT_EQ(MarkerOf(second), 'g');
}

TEST(SharedLibraryTest, ExecutableDirectoryIsWhereTheProgramLies) {
    // The same folder, whichever way the system spells it (Z:\work\... under Wine).
    EXPECT_TRUE(std::filesystem::equivalent(ExecutableDirectory(), std::filesystem::path(TEST_BINARY_DIR)))
        << ExecutableDirectory();
}

}  // namespace
}  // namespace platform
