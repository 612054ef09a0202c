// The PGM and PNG writers put a file under its final name only once it is whole: a write
// that fails part-way (a full disk, a stopped program) leaves no cut image there, and a
// file of that name from before stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include "tools/stream_core/pgm_writer.h"
#include "tools/stream_core/png_writer.h"

namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
const std::string kEarlierFile = "an earlier image";

using ImageWriter = bool (*)(const std::filesystem::path&, uint32_t, uint32_t, std::span<const uint8_t>);

struct WriterCase {
    const char* name;
    ImageWriter write;
    std::string start;  // how a whole file of the kind begins
};

const WriterCase kPgm{"Pgm", tz3host::WritePgm16, "P5\n64 48\n65535\n"};
const WriterCase kPng{"Png", tz3host::WritePng16, "\x89PNG\r\n\x1A\n"};

void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> Entries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class ImageFileFolder {
public:
    explicit ImageFileFolder(const std::string& name) : path_(std::filesystem::path(::testing::TempDir()) / name) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ImageFileFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Ways a write fails after the file has been begun.
enum class Fault {
    kTemporaryNameTaken,  // a folder stands where the file is written first
#if !defined(_WIN32)
    kDiskFullPartWay,  // the file size limit cuts the write off after its first bytes
#endif
};

void PrintTo(Fault fault, std::ostream* out) {
    *out << (fault == Fault::kTemporaryNameTaken ? "temporary name taken" : "disk full part-way");
}

// Lowers the file size limit for its lifetime; writes beyond it fail with EFBIG
// instead of ending the process.
#if !defined(_WIN32)
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};
#endif

std::vector<uint8_t> TestImage() {
    std::vector<uint8_t> image(2 * kWidth * kHeight);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    return image;
}

class ImageFileFailedWrite : public ::testing::TestWithParam<std::tuple<WriterCase, Fault, bool>> {};

TEST_P(ImageFileFailedWrite, LeavesNoFileUnderTheFinalNameAndAnEarlierOneIntact) {
    const auto& [writer, fault, earlierFile] = GetParam();
    ImageFileFolder folder(std::string("image_file_") + writer.name + std::to_string(static_cast<int>(fault)) +
                           (earlierFile ? "_over" : "_new"));
    const std::filesystem::path file = folder.path() / "image_00007.img";
    if (earlierFile) std::ofstream(file, std::ios::binary) << kEarlierFile;
    const std::vector<uint8_t> image = TestImage();
    std::set<std::string> before;
    bool written = true;
    switch (fault) {
        case Fault::kTemporaryNameTaken: {
            // The file is first written as <name>.tmp beside it.
            std::filesystem::create_directory(folder.path() / "image_00007.img.tmp");
            before = Entries(folder.path());
            written = writer.write(file, kWidth, kHeight, image);
            break;
        }
#if !defined(_WIN32)
        case Fault::kDiskFullPartWay: {
            before = Entries(folder.path());
            const FileSizeLimit limit(1024);
            written = writer.write(file, kWidth, kHeight, image);
            break;
        }
#endif
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(Entries(folder.path()), before) << "a temporary file was left behind, or a file appeared";
    if (earlierFile) {
        EXPECT_EQ(ReadWhole(file), kEarlierFile);
    } else {
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

#if defined(_WIN32)
#define IMAGE_FILE_FAULTS ::testing::Values(Fault::kTemporaryNameTaken)
#else
#define IMAGE_FILE_FAULTS ::testing::Values(Fault::kTemporaryNameTaken, Fault::kDiskFullPartWay)
#endif
INSTANTIATE_TEST_SUITE_P(Faults, ImageFileFailedWrite,
                         ::testing::Combine(::testing::Values(kPgm, kPng), IMAGE_FILE_FAULTS, ::testing::Bool()));

class ImageFileWrite : public ::testing::TestWithParam<WriterCase> {};

TEST_P(ImageFileWrite, ReplacesAnEarlierFileWithTheWholeImageAndLeavesNothingElse) {
    const WriterCase& writer = GetParam();
    ImageFileFolder folder(std::string("image_file_whole_") + writer.name);
    const std::filesystem::path file = folder.path() / "image_00007.img";
    std::ofstream(file, std::ios::binary) << kEarlierFile;
    const std::vector<uint8_t> image = TestImage();
    ASSERT_TRUE(writer.write(file, kWidth, kHeight, image));
    EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"image_00007.img"});
    const std::string written = ReadWhole(file);
    EXPECT_EQ(written.substr(0, writer.start.size()), writer.start);
    EXPECT_GT(written.size(), image.size()) << "the whole image is in the file";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageFileWrite, ::testing::Values(kPgm, kPng));

}  // namespace
