// The library under the load of a busy machine-vision host: eight threads call the exports
// at random on two cameras that now and then lose, spoil or delay an answer, while one
// thread at a time closes and reopens a camera. What the host is told must stay true:
// an image reported good is one whole image the camera sent for that request and never
// one an earlier request got, an answer reported good is the answer of its own command,
// no call hangs, and once the cameras are closed the library holds no thread or
// descriptor of the process.
//
// TZ3_MIXED_LOAD_SECONDS lengthens the load for a soak run (default 12 s);
// TZ3_MIXED_LOAD_SEED repeats a run's choices (the threads' timing still differs);
// TZ3_MIXED_LOAD_LOG=file keeps the library's log.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/error_words.h"
#include "protocol/interface_telegrams.h"
#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"
#include "tests/usblib/exports/library_host.h"
#include "tests/usblib/host_threads/threads_of_this_process.h"
#include "tests/usblib/image/image_test_support.h"

namespace {

using tz3test::LibraryHost;
namespace usb = protocol::usb;
namespace code = protocol::code;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kCameras = 2;
constexpr int kThreads = 8;
constexpr uint32_t kFirstSerial = 5550000;
// 16 isochronous packets: whole groups of eight, so that the isochronous path, which
// cuts a last block to whole groups, reads every byte of the image.
constexpr uint32_t kImageBytes = 128 * 64 * 2;
// REQUEST_IMAGE answers lost, spoiled and late (some beyond the shorter command time-outs
// the threads set), segment reads lost and late, command answers of every kind, and a
// lost answer to the cancel the library sends.
constexpr const char* kSim =
    "cameras=2,timing=fast,image=128x64,serial=5550000,"
    "fault=0615@5:drop;0615@11:badsum;0615@17:slow=400;0615@29:drop;0615@45:slow=1500;0615@70:badsum;"
    "0615@101:drop;0615@150:slow=700;0515@3:drop;0515@8:slow=700;0110@7:drop;0110@20:badsum;0110@33:slow=600;"
    "3216@5:drop;3416@9:slow=500;1116@4:badsum;0715@2:drop";

// What the emulated camera answers.
constexpr uint16_t kCameraType = 0x0D30;
constexpr uint32_t kBaudRate = 115200;
constexpr uint8_t kClL = 0x01;
constexpr uint8_t kClD = 8;
// The library's open sets this bit of L.
constexpr uint8_t kClLOpened = kClL | 0x04;

// Values the threads set; the camera and the library may report only these back.
constexpr uint32_t kPacketChoices[] = {8, 16, 32, 64};      // 64: the library's own at open
constexpr uint32_t kClockChoices[] = {40000000, 20000000};  // 40 MHz: the camera's own

// A single call or wait longer than this hangs; nothing here takes a tenth of it.
constexpr auto kCallBound = std::chrono::seconds(30);
// Time after the load for the last requests, the closes and the threads' ends.
constexpr auto kEndBound = std::chrono::seconds(40);
// How long a request's event may take: any image ends far sooner, by its data, its
// time-out, a cancel or a close.
constexpr uint32_t kRequestWaitMs = 20000;
constexpr int kMaxBatch = 3;

std::string Hex(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", word);
    return text;
}

uint32_t EnvNumber(const char* name, uint32_t otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : otherwise;
}

// --- The watchdog: which call each thread is in, and since when. -------------------------

struct CallSlot {
    std::atomic<const char*> call{nullptr};
    std::atomic<int> camera{-1};
    std::atomic<int64_t> sinceMs{0};
};

// Waiting for the camera's image lock is no call of the library: its holder's call is
// what the watchdog bounds.
constexpr const char* kImageLockWait = "waiting for the camera's image lock (held by another thread's image call)";

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

class Watchdog {
public:
    explicit Watchdog(Clock::time_point deadline) : deadline_(deadline), thread_([this] { Run(); }) {}
    ~Watchdog() {
        stop_.store(true);
        thread_.join();
    }
    CallSlot& Slot(int i) { return slots_[i]; }

private:
    // A hung call cannot be ended from here: the test ends at once, naming it.
    void Run() {
        while (!stop_.load()) {
            const int64_t now = NowMs();
            for (int i = 0; i < kThreads + 1; ++i) {
                const char* call = slots_[i].call.load();
                if (call != nullptr && call != kImageLockWait && now - slots_[i].sinceMs.load() >= ToMs(kCallBound)) {
                    Report("a call does not end", now);
                }
            }
            if (Clock::now() > deadline_) Report("the test still runs after its time bound", now);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    static int64_t ToMs(std::chrono::seconds s) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(s).count();
    }
    [[noreturn]] void Report(const char* what, int64_t now) {
        std::fflush(stdout);
        std::fprintf(stderr, "mixed load: %s; the calls in progress:\n", what);
        for (int i = 0; i < kThreads + 1; ++i) {
            const char* call = slots_[i].call.load();
            if (call == nullptr) continue;
            std::fprintf(stderr, "  %s %d: %s on camera %d for %lld ms\n", i < kThreads ? "thread" : "main thread", i,
                         call, slots_[i].camera.load(), static_cast<long long>(now - slots_[i].sinceMs.load()));
        }
        std::fflush(stderr);
        std::_Exit(1);
    }

    Clock::time_point deadline_;
    std::array<CallSlot, kThreads + 1> slots_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class InCall {
public:
    InCall(CallSlot& slot, const char* call, uint32_t camera) : slot_(slot) {
        slot_.sinceMs.store(NowMs(), std::memory_order_relaxed);
        slot_.camera.store(static_cast<int>(camera), std::memory_order_relaxed);
        slot_.call.store(call, std::memory_order_relaxed);
    }
    ~InCall() { slot_.call.store(nullptr, std::memory_order_relaxed); }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

private:
    CallSlot& slot_;
};

// --- What was found. -----------------------------------------------------------------------

class Findings {
public:
    void Fail(const std::string& kind, const std::string& detail) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[kind];
        if (examples_.size() < 40) examples_.push_back(detail);
    }
    int Total() const {
        std::lock_guard<std::mutex> lock(mutex_);
        int total = 0;
        for (const auto& [kind, count] : counts_) total += count;
        return total;
    }
    std::string Summary() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::ostringstream out;
        for (const auto& [kind, count] : counts_) out << "  " << count << " x " << kind << "\n";
        out << "first ones:\n";
        for (const std::string& e : examples_) out << "  " << e << "\n";
        return out.str();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::vector<std::string> examples_;
};

// Results per call, kept per thread (a shared counter would order the threads' calls
// for ThreadSanitizer and hide races of the library) and added up at the end.
using Tally = std::map<std::string, std::map<uint32_t, int>>;

// --- The host's view of a camera. -----------------------------------------------------------

struct Camera {
    uint32_t number = 0;
    // The handle the threads use; during a reopen still the closed one.
    std::atomic<void*> handle{nullptr};
    std::mutex reopen;
    std::atomic<int64_t> lastReopenMs{0};

    // One thread at a time asks the camera for images, so that the camera's image order
    // is the order in which the library finishes them.
    std::mutex images;
    // New images (REQUEST_IMAGE) asked for so far, and the number of the newest image
    // handed over as good (-1 before the first), counted on from the image number
    // modulo 4096 that the picture tells.
    uint64_t newImagesAsked = 0;
    int64_t lastGood = -1;
    // Images found good (new images and segment images), and failures by word.
    int goodImages = 0;
};

// Images left with the library because their event never came: the buffer, its status
// word and the event must live on while the library may still write them.
struct AbandonedRequest {
    std::unique_ptr<std::vector<uint8_t>> buffer;
    std::unique_ptr<uint32_t> status;
    void* event;
};

struct Shared {
    LibraryHost* host = nullptr;
    std::array<Camera, kCameras> cameras;
    Findings findings;
    std::atomic<bool> stop{false};
    std::mutex abandonedLock;
    std::vector<AbandonedRequest> abandoned;
};

// Image m's number modulo 4096 from its first pixel, ((3m) & 0xFFF) * 16: 2731 * 3 is 1
// modulo 4096. -1 when pixel 0 is no pixel of the test picture.
int64_t ImageResidue(const uint8_t* buffer) {
    const uint16_t pixel0 = protocol::ReadU16(buffer);
    if ((pixel0 & 0xF) != 0) return -1;
    return static_cast<int64_t>((static_cast<uint32_t>(pixel0 >> 4) * 2731u) & 0xFFF);
}

// Only the picture tells an image's number, modulo 4096. A new image is taken to be at
// most kNewWindow numbers after the newest good one (far more new images than the
// camera sends between two good ones here); a number at or before it, within the rest
// of the circle, is an image handed over before. Segment images are asked for half the
// circle ahead, where no new image can be: handed to a new-image request, such an image
// is seen as wrong instead of being taken for a new one.
constexpr int64_t kNewWindow = 1024;
constexpr int64_t kSegmentAhead = 2048;
// --- The command telegrams and how their answers are checked. -------------------------------

struct CommandCase {
    const char* name;
    uint16_t code;
    std::size_t commandSize;
    std::size_t answerSize;
};

const CommandCase kCommands[] = {
    {"GET_CAMERA_TYPE", code::GET_CAMERA_TYPE, protocol::kShortTelegramSize, protocol::kCameraTypeAnswerSize},
    {"GET_CL_BAUDRATE", code::GET_CL_BAUDRATE, protocol::kShortTelegramSize, protocol::kClBaudrateAnswerSize},
    {"GET_CL_CONFIGURATION", code::GET_CL_CONFIGURATION, protocol::kShortTelegramSize, protocol::kClConfigurationSize},
    {"GET_USB_INTERFACE_PARAMS", code::GET_USB_INTERFACE_PARAMS, protocol::kUsbInterfaceQuerySize,
     protocol::kUsbInterfaceParamsSize},
};

std::vector<uint8_t> BuildCommand(const CommandCase& c) {
    std::vector<uint8_t> command(c.commandSize);
    if (c.code == code::GET_USB_INTERFACE_PARAMS) {
        protocol::BuildUsbInterfaceQuery(command);
    } else {
        protocol::BuildShortTelegram(command, c.code);
    }
    return command;
}

bool IsClockChoice(uint32_t clock) {
    for (uint32_t choice : kClockChoices) {
        if (clock == choice) return true;
    }
    return false;
}

// Empty when `answer` is the answer of `c` from camera `camera`; else what is wrong.
std::string WrongAnswer(const CommandCase& c, const uint8_t* answer, uint32_t camera) {
    std::ostringstream why;
    const uint16_t answered = protocol::ReadU16(answer);
    const uint16_t size = protocol::ReadU16(answer + 2);
    if (answered != protocol::ResponseCodeFor(c.code) || size != c.answerSize) {
        why << "answer code " << Hex(answered) << " size " << size << ", want "
            << Hex(protocol::ResponseCodeFor(c.code)) << " size " << c.answerSize;
        return why.str();
    }
    switch (c.code) {
        case code::GET_CAMERA_TYPE: {
            const uint16_t type = protocol::ReadU16(answer + protocol::kCameraTypeOffset);
            const uint32_t serial = protocol::ReadU32(answer + 8);
            if (type != kCameraType || serial != kFirstSerial + camera) {
                why << "type " << Hex(type) << " serial " << serial << ", want type " << Hex(kCameraType) << " serial "
                    << kFirstSerial + camera;
            }
            break;
        }
        case code::GET_CL_BAUDRATE:
            if (protocol::ReadU32(answer + 4) != kBaudRate) why << "baud rate " << protocol::ReadU32(answer + 4);
            break;
        case code::GET_CL_CONFIGURATION: {
            const protocol::ClConfiguration cl = *protocol::ReadClConfiguration({answer, c.answerSize - 1});
            if (!IsClockChoice(cl.F) || (cl.L != kClL && cl.L != kClLOpened) || cl.D != kClD || cl.T != 0) {
                why << "clock " << cl.F << " L " << int(cl.L) << " D " << int(cl.D) << " T " << int(cl.T);
            }
            break;
        }
        case code::GET_USB_INTERFACE_PARAMS: {
            const protocol::UsbInterfaceParams p = *protocol::ReadUsbInterfaceParams({answer, c.answerSize - 1});
            if (p.selector != protocol::kUsbInterfaceSelector || p.value != 0) {
                why << "selector " << p.selector << " value " << p.value;
            }
            break;
        }
        default:
            break;
    }
    return why.str();
}

// Words a call may end with under this load besides 0: the handle closed by another
// thread, an answer that did not come in time, came spoiled or came for another command,
// an image cancelled, timed out or without its end-of-image message.
bool IsCommandFailure(uint32_t word) {
    return word == usb::kDeviceNotFound || word == usb::kTimeout || word == usb::kChecksumOrSize ||
           word == usb::kWrongResponseCode || word == usb::kOpenOrMutex;
}
bool IsImageFailure(uint32_t word) {
    return IsCommandFailure(word) || word == usb::kCancelled || word == usb::kImageLost;
}

// --- One host thread. -------------------------------------------------------------------------

class Worker {
public:
    Worker(Shared& shared, CallSlot& slot, int index, uint32_t seed)
        : shared_(shared), slot_(slot), index_(index), random_(seed) {
        for (auto& e : events_) e = Tz3_Create_Event();
    }
    ~Worker() {
        for (void* e : events_) {
            if (e != nullptr) Tz3_Close_Event(e);
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Run() {
        while (!shared_.stop.load(std::memory_order_relaxed)) {
            Camera& camera = shared_.cameras[Pick(kCameras)];
            const uint32_t roll = Pick(100);
            if (roll < 28) {
                Command(camera);
            } else if (roll < 34) {
                SetTimeouts(camera);
            } else if (roll < 40) {
                GetTransferParameters(camera);
            } else if (roll < 45) {
                SetTransferParameters(camera);
            } else if (roll < 61) {
                QueueImages(camera);
            } else if (roll < 73) {
                GetImageQueued(camera);
            } else if (roll < 75) {
                CancelImages(camera);
            } else if (roll < 82) {
                GetPendingBuffer(camera);
            } else if (roll < 86) {
                CheckAvailability(camera);
            } else if (roll < 89) {
                GetCameraError(camera);
            } else if (roll < 97) {
                DriverStatusInfo(camera);
            } else {
                Reopen(camera);
            }
            // A closed handle answers at once: without a pause the threads would spend the
            // time of a reopen on thousands of such calls instead of on the load.
            if (closedHandleSeen_) {
                closedHandleSeen_ = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    const Tally& Results() const { return tally_; }
    const std::map<std::string, int64_t>& SlowestMs() const { return slowestMs_; }

private:
    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
    const tz3test::Exports& Api() const { return shared_.host->api; }
    static void* HandleOf(const Camera& camera) { return camera.handle.load(std::memory_order_relaxed); }

    void Count(const std::string& call, uint32_t word) {
        ++tally_[call][word];
        // The slot still holds the start of the call that just ended.
        int64_t& slowest = slowestMs_[call];
        slowest = std::max(slowest, NowMs() - slot_.sinceMs.load(std::memory_order_relaxed));
        closedHandleSeen_ = closedHandleSeen_ || word == usb::kDeviceNotFound;
    }
    void Fail(const std::string& kind, const Camera& camera, const std::string& detail) {
        shared_.findings.Fail(
            kind, "thread " + std::to_string(index_) + ", camera " + std::to_string(camera.number) + ": " + detail);
    }
    void Unexpected(const char* call, const Camera& camera, uint32_t word) {
        Fail(std::string(call) + " answered an error word it has no reason for", camera,
             std::string(call) + " answered " + Hex(word));
    }

    void Command(Camera& camera) {
        const CommandCase& c = kCommands[Pick(static_cast<uint32_t>(std::size(kCommands)))];
        const std::vector<uint8_t> command = BuildCommand(c);
        std::array<uint8_t, 64> answer;
        answer.fill(0xEE);
        uint32_t word;
        {
            InCall in(slot_, "Control_Command", camera.number);
            word = Api().Control_Command(HandleOf(camera), command.data(), static_cast<uint32_t>(command.size()),
                                         answer.data(), static_cast<uint32_t>(answer.size()));
        }
        Count(std::string("Control_Command ") + c.name, word);
        if (word == 0) {
            if (const std::string why = WrongAnswer(c, answer.data(), camera.number); !why.empty()) {
                Fail(std::string("Control_Command reported good another command's or camera's answer"), camera,
                     std::string("Control_Command ") + c.name + " answered 0 with " + why);
            }
        } else if (!IsCommandFailure(word)) {
            Unexpected("Control_Command", camera, word);
        }
    }

    void SetTimeouts(Camera& camera) {
        // Some command time-outs are shorter than the late answers of the faults.
        static constexpr uint32_t kCommandMs[] = {150, 300, 1000, 3000};
        static constexpr uint32_t kImageMs[] = {500, 1000, 3000};
        const uint32_t times[3] = {kCommandMs[Pick(4)], kImageMs[Pick(3)], kImageMs[Pick(3)]};
        const uint32_t length = 4 * (1 + Pick(3));
        uint32_t word;
        {
            InCall in(slot_, "Set_Timeouts", camera.number);
            word = Api().Set_Timeouts(HandleOf(camera), times, length);
        }
        Count("Set_Timeouts", word);
        if (word != 0 && word != usb::kDeviceNotFound) Unexpected("Set_Timeouts", camera, word);
    }

    void GetTransferParameters(Camera& camera) {
        static constexpr int32_t kLengths[] = {4, 8, 12, 16, 20};
        const int32_t length = kLengths[Pick(5)];
        uint32_t p[5] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
        uint32_t word;
        {
            InCall in(slot_, "Get_Transfer_Parameters", camera.number);
            word = Api().Get_Transfer_Parameters(HandleOf(camera), p, length);
        }
        Count("Get_Transfer_Parameters", word);
        if (word == usb::kDeviceNotFound) return;
        if (word != 0) return Unexpected("Get_Transfer_Parameters", camera, word);
        bool packetsKnown = false;
        for (uint32_t choice : kPacketChoices) packetsKnown = packetsKnown || p[0] == choice;
        // The clock is 0 when the library's GET_CL_CONFIGURATION failed.
        const bool right = packetsKnown && (length < 8 || p[1] == 0 || IsClockChoice(p[1])) &&
                           (length < 12 || p[2] == 0) && (length < 16 || p[3] <= 1) && (length < 20 || p[4] == 0);
        if (!right) {
            std::ostringstream got;
            for (int i = 0; i < length / 4; ++i) got << (i ? ", " : "") << p[i];
            Fail("Get_Transfer_Parameters reported values never set", camera,
                 "Get_Transfer_Parameters (" + std::to_string(length) + " bytes) answered 0 with " + got.str());
        }
    }

    void SetTransferParameters(Camera& camera) {
        // The alternate setting changes in one call of 40; the interface parameter stays 0
        // (the isochronous path would leave packed images packed).
        const bool flip = Pick(40) == 0;
        const int32_t length = flip ? 16 : static_cast<int32_t>(4 * (1 + Pick(3)));
        const uint32_t p[4] = {kPacketChoices[Pick(4)], kClockChoices[Pick(2)], 0, Pick(2)};
        uint32_t word;
        {
            InCall in(slot_, "Set_Transfer_Parameters", camera.number);
            word = Api().Set_Transfer_Parameters(HandleOf(camera), p, length);
        }
        Count("Set_Transfer_Parameters " + std::to_string(length), word);
        if (word != 0 && !IsCommandFailure(word)) Unexpected("Set_Transfer_Parameters", camera, word);
    }

    // Checks an image reported good. `segmentImage` is the number asked of a segment, 0
    // for a new image. Runs under the camera's image lock.
    void CheckGoodImage(Camera& camera, const char* call, const uint8_t* buffer, uint32_t segmentImage,
                        uint64_t newImageIndex) {
        const int64_t residue = ImageResidue(buffer);
        const long wrongByte = residue < 0
                                   ? 0
                                   : imagetest::FirstDifference(
                                         buffer, imagetest::UnpackedImage(static_cast<uint32_t>(residue), kImageBytes));
        if (wrongByte != -1) {
            Fail(std::string(call) + " reported good a buffer that is not one whole test image", camera,
                 std::string(call) + " status 0, but pixel 0 is " + Hex(protocol::ReadU16(buffer)) +
                     (residue < 0 ? std::string(" (no test picture pixel)")
                                  : " (image " + std::to_string(residue) + ") and byte " + std::to_string(wrongByte) +
                                        " differs from that image"));
            return;
        }
        ++camera.goodImages;
        if (segmentImage != 0) {
            if (static_cast<uint32_t>(residue) != (segmentImage & 0xFFF)) {
                Fail(std::string(call) + " reported good another image than the segment image asked for", camera,
                     std::string(call) + " asked for segment image " + std::to_string(segmentImage) +
                         ", received image " + std::to_string(residue) + " (modulo 4096)");
            }
            return;
        }
        const int64_t ahead = ((residue - camera.lastGood) % 4096 + 4096) % 4096;
        if (ahead == 0 || ahead > kNewWindow) {
            const int64_t behind = 4096 - ahead;
            Fail(std::string(call) + " reported good an image that is no new one", camera,
                 std::string(call) + " expected a new image after image " + std::to_string(camera.lastGood) + " (" +
                     std::to_string(camera.lastGood & 0xFFF) + " modulo 4096), received image " +
                     std::to_string(residue) + " modulo 4096 (" +
                     (ahead >= kSegmentAhead && ahead < kSegmentAhead + kNewWindow
                          ? "a segment image's number"
                          : std::to_string(behind) + " before the newest good one") +
                     "; new image request " + std::to_string(newImageIndex) + ")");
            return;
        }
        camera.lastGood += ahead;
    }

    // A segment image number far from the new images (see kSegmentAhead), never 0 (which
    // asks for a new image).
    uint32_t SegmentImageFor(const Camera& camera) {
        const int64_t number =
            ((camera.lastGood + kSegmentAhead + Pick(static_cast<uint32_t>(kNewWindow))) % 4096 + 4096) % 4096;
        return number == 0 ? 4096 : static_cast<uint32_t>(number);
    }

    // The image lock's holder is in a call the watchdog sees; waiting for it is shown too.
    std::unique_lock<std::mutex> ImageLock(Camera& camera) {
        InCall in(slot_, kImageLockWait, camera.number);
        return std::unique_lock<std::mutex>(camera.images);
    }

    void QueueImages(Camera& camera) {
        const std::unique_lock<std::mutex> images = ImageLock(camera);
        void* const handle = HandleOf(camera);
        const int count = 1 + static_cast<int>(Pick(kMaxBatch));
        struct Request {
            std::unique_ptr<std::vector<uint8_t>> buffer;
            std::unique_ptr<uint32_t> status;
            uint32_t segmentImage = 0;
            uint64_t newImageIndex = 0;
            bool queued = false;
        };
        std::vector<Request> requests(count);
        for (int i = 0; i < count; ++i) {
            Request& r = requests[i];
            r.buffer = std::make_unique<std::vector<uint8_t>>(kImageBytes, 0xEE);
            r.status = std::make_unique<uint32_t>(0xEEEEEEEE);
            r.segmentImage = Pick(8) == 0 ? SegmentImageFor(camera) : 0;
            if (r.segmentImage == 0) ++camera.newImagesAsked;
            r.newImageIndex = camera.newImagesAsked;
            uint32_t word;
            {
                InCall in(slot_, "Set_Image_Buffer", camera.number);
                word = Api().Set_Image_Buffer(handle, events_[i], 0, r.segmentImage, r.segmentImage, 0,
                                              r.buffer->data(), kImageBytes, r.status.get());
            }
            Count("Set_Image_Buffer", word);
            r.queued = word == 0;
            if (word != 0 && word != usb::kDeviceNotFound) Unexpected("Set_Image_Buffer", camera, word);
        }
        // One time limit for the whole batch, so that the image lock is not held longer.
        const int64_t waitEnd = NowMs() + kRequestWaitMs;
        for (int i = 0; i < count; ++i) {
            Request& r = requests[i];
            if (!r.queued) continue;
            bool signalled;
            {
                InCall in(slot_, "waiting for a Set_Image_Buffer request's event", camera.number);
                const int64_t left = std::max<int64_t>(0, waitEnd - NowMs());
                signalled = Tz3_Wait_Event(events_[i], static_cast<uint32_t>(left)) == 1;
            }
            if (!signalled) {
                Fail("a Set_Image_Buffer request's event never came", camera,
                     "request " + std::to_string(i + 1) + " of " + std::to_string(count) + " (" +
                         (r.segmentImage != 0 ? "segment image " + std::to_string(r.segmentImage) : "a new image") +
                         ") not signalled " + std::to_string(kRequestWaitMs) + " ms after its batch was queued");
                std::lock_guard<std::mutex> lock(shared_.abandonedLock);
                shared_.abandoned.push_back({std::move(r.buffer), std::move(r.status), events_[i]});
                events_[i] = Tz3_Create_Event();
                continue;
            }
            const uint32_t status = *r.status;
            Count("Set_Image_Buffer request (status, wait for its event)", status);
            if (status == 0) {
                CheckGoodImage(camera, "Set_Image_Buffer", r.buffer->data(), r.segmentImage, r.newImageIndex);
            } else if (!IsImageFailure(status)) {
                Unexpected("Set_Image_Buffer's status", camera, status);
            }
        }
    }

    void GetImageQueued(Camera& camera) {
        const std::unique_lock<std::mutex> images = ImageLock(camera);
        const uint32_t segmentImage = Pick(8) == 0 ? SegmentImageFor(camera) : 0;
        if (segmentImage == 0) ++camera.newImagesAsked;
        std::vector<uint8_t> buffer(kImageBytes, 0xEE);
        uint32_t word;
        {
            InCall in(slot_, "Get_Image_Queued", camera.number);
            word = Api().Get_Image_Queued(HandleOf(camera), 0, 0, segmentImage, segmentImage, 0, buffer.data(),
                                          kImageBytes);
        }
        Count("Get_Image_Queued", word);
        if (word == 0) {
            CheckGoodImage(camera, "Get_Image_Queued", buffer.data(), segmentImage, camera.newImagesAsked);
        } else if (word != usb::kImageQueueTimeout && !IsImageFailure(word)) {
            // A failed image's status comes with 0x310000 set, which the library's own words have.
            Unexpected("Get_Image_Queued", camera, word);
        }
    }

    void CancelImages(Camera& camera) {
        uint32_t word;
        {
            InCall in(slot_, "Cancel_Images", camera.number);
            word = Api().Cancel_Images(HandleOf(camera));
        }
        Count("Cancel_Images", word);
        if (word != 0 && word != usb::kDeviceNotFound && word != usb::kTimeout)
            Unexpected("Cancel_Images", camera, word);
    }

    void GetPendingBuffer(Camera& camera) {
        uint32_t pending = 0xEEEEEEEE;
        uint32_t word;
        {
            InCall in(slot_, "Get_Pending_Buffer", camera.number);
            word = Api().Get_Pending_Buffer(HandleOf(camera), &pending);
        }
        Count("Get_Pending_Buffer", word);
        if (word == usb::kDeviceNotFound) return;
        if (word != 0) return Unexpected("Get_Pending_Buffer", camera, word);
        // One batch at a time waits for its events; the batch before it may still be
        // counted for the moment between its last event and its count going down.
        if (pending > 2 * kMaxBatch) {
            Fail("Get_Pending_Buffer counted more requests than were queued", camera,
                 "Get_Pending_Buffer answered " + std::to_string(pending) + ", at most " +
                     std::to_string(2 * kMaxBatch) + " can be pending");
        }
    }

    void CheckAvailability(Camera& camera) {
        uint32_t word;
        {
            InCall in(slot_, "Check_Device_Availability", camera.number);
            word = Api().Check_Device_Availability(camera.number);
        }
        Count("Check_Device_Availability", word);
        // The cameras never leave the bus here.
        if (word != 0) Unexpected("Check_Device_Availability", camera, word);
    }

    void GetCameraError(Camera& camera) {
        uint32_t word;
        {
            InCall in(slot_, "Get_Camera_Error", camera.number);
            word = Api().Get_Camera_Error();
        }
        Count("Get_Camera_Error", word);
        if (word != 0) Unexpected("Get_Camera_Error", camera, word);
    }

    void DriverStatusInfo(Camera& camera) {
        // Read the image counters (1) or the open count (5).
        const bool openCount = Pick(2) == 0;
        uint32_t info[2] = {openCount ? 5u : 1u, 0xEEEEEEEE};
        uint32_t length = openCount ? 4 : 8;
        uint32_t word;
        {
            InCall in(slot_, "Driver_Status_Info", camera.number);
            word = Api().Driver_Status_Info(HandleOf(camera), info, &length);
        }
        Count("Driver_Status_Info", word);
        if (word == usb::kDeviceNotFound) return;
        if (word != 0) return Unexpected("Driver_Status_Info", camera, word);
        if (openCount && info[0] != 1) {
            Fail("Driver_Status_Info's open count is not the one open of this process", camera,
                 "Driver_Status_Info open count " + std::to_string(info[0]) + ", want 1");
        }
    }

    // Close and open again, one thread at a time per camera and at most every 1.5 s:
    // a close may wait a second or more for the image thread, and the camera should
    // mostly be open.
    void Reopen(Camera& camera) {
        const int64_t now = NowMs();
        if (now - camera.lastReopenMs.load(std::memory_order_relaxed) < 1500) return;
        std::unique_lock<std::mutex> alone(camera.reopen, std::try_to_lock);
        if (!alone.owns_lock()) return;
        void* handle = HandleOf(camera);
        uint32_t closed;
        {
            InCall in(slot_, "Close_Cam", camera.number);
            closed = Api().Close_Cam(&handle);
        }
        Count("Close_Cam", closed);
        if (closed != 0) Unexpected("Close_Cam", camera, closed);
        // A close returns within its limits even when calls are still inside the record
        // (under load, an image waiting on a slow answer); the last of them frees it, and
        // until then an open answers 0xA0312002, "being closed". The open is repeated for
        // a while; any other word, or a record that is never freed, fails.
        void* opened = nullptr;
        uint32_t word = usb::kOpenOrMutex;
        const int64_t openDeadline = NowMs() + 10000;
        while (word == usb::kOpenOrMutex && NowMs() < openDeadline) {
            {
                InCall in(slot_, "Open_Cam", camera.number);
                word = Api().Open_Cam(camera.number, &opened);
            }
            Count("Open_Cam", word);
            if (word == usb::kOpenOrMutex) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (word != 0) {
            Fail("Open_Cam after a close failed", camera, "Open_Cam answered " + Hex(word));
            return;
        }
        camera.handle.store(opened, std::memory_order_relaxed);
        camera.lastReopenMs.store(NowMs(), std::memory_order_relaxed);
    }

    Shared& shared_;
    CallSlot& slot_;
    int index_;
    std::mt19937 random_;
    std::array<void*, kMaxBatch> events_{};
    Tally tally_;
    std::map<std::string, int64_t> slowestMs_;
    bool closedHandleSeen_ = false;
};

// --- What the process holds. ------------------------------------------------------------------

using tz3test::ThreadsOfThisProcess;

// Open descriptors; 0 on Windows, whose handle count Wine does not keep as Windows does.
std::size_t DescriptorsOfThisProcess() {
    std::size_t count = 0;
#if !defined(_WIN32)
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
#endif
    return count;
}

std::string TallyText(const Tally& tally, const std::map<std::string, int64_t>& slowestMs) {
    std::ostringstream out;
    for (const auto& [call, words] : tally) {
        out << "  " << call << ":";
        for (const auto& [word, count] : words)
            out << " " << (word == 0 ? std::string("0") : Hex(word)) << " x" << count;
        const auto slowest = slowestMs.find(call);
        if (slowest != slowestMs.end()) out << " (slowest " << slowest->second << " ms)";
        out << "\n";
    }
    return out.str();
}

TEST(MixedLoad, EightThreadsOnTwoFaultyCamerasGetOnlyTrueImagesAndAnswers) {
    const uint32_t seconds = EnvNumber("TZ3_MIXED_LOAD_SECONDS", 12);
    const uint32_t seed = EnvNumber("TZ3_MIXED_LOAD_SEED", std::random_device{}());
    std::printf("mixed load: %u s, seed %u (TZ3_MIXED_LOAD_SEED repeats the choices)\n", seconds, seed);
    std::fflush(stdout);
    const auto start = Clock::now();
    const auto loadEnd = start + std::chrono::seconds(seconds);
    Watchdog watchdog(loadEnd + kEndBound);
    CallSlot& mainSlot = watchdog.Slot(kThreads);

    // Errors only: a full log of this load would be large and slow it down. A soak run
    // that keeps the log (TZ3_MIXED_LOAD_LOG=file) has the opens, closes and steps too.
    const char* keepLog = std::getenv("TZ3_MIXED_LOAD_LOG");
    LibraryHost host(kSim, keepLog != nullptr ? "logging=0xB" : "logging=0x1");
    ASSERT_TRUE(host.Loaded());
    // Helpers a runtime starts with the first thread (ThreadSanitizer's) come before the count.
    std::thread([] {}).join();
    const std::size_t threadsBefore = ThreadsOfThisProcess();
    const std::size_t descriptorsBefore = DescriptorsOfThisProcess();

    Shared shared;
    shared.host = &host;
    for (uint32_t n = 0; n < kCameras; ++n) {
        Camera& camera = shared.cameras[n];
        camera.number = n;
        void* handle = nullptr;
        {
            InCall in(mainSlot, "Open_Cam", n);
            ASSERT_EQ(host.api.Open_Cam(n, &handle), 0u) << "camera " << n;
        }
        camera.handle.store(handle);
    }

    std::vector<std::unique_ptr<Worker>> workers;
    std::mt19937 seeds(seed);
    for (int i = 0; i < kThreads; ++i) {
        workers.push_back(std::make_unique<Worker>(shared, watchdog.Slot(i), i, seeds()));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { workers[i]->Run(); });
    std::this_thread::sleep_until(loadEnd);
    shared.stop.store(true);
    {
        InCall in(mainSlot, "joining the host threads, which end after their current call", 0);
        for (std::thread& t : threads) t.join();
    }

    Tally all;
    std::map<std::string, int64_t> slowestMs;
    for (const auto& worker : workers) {
        for (const auto& [call, words] : worker->Results()) {
            for (const auto& [word, count] : words) all[call][word] += count;
        }
        for (const auto& [call, ms] : worker->SlowestMs()) slowestMs[call] = std::max(slowestMs[call], ms);
    }
    workers.clear();  // their events
    for (Camera& camera : shared.cameras) {
        void* handle = camera.handle.load();
        InCall in(mainSlot, "the last Close_Cam", camera.number);
        const uint32_t closed = host.api.Close_Cam(&handle);
        if (closed != 0) {
            shared.findings.Fail("the last Close_Cam failed",
                                 "camera " + std::to_string(camera.number) + ": Close_Cam answered " + Hex(closed));
        }
    }
    // No camera is open: nothing of the library writes these any more.
    for (AbandonedRequest& r : shared.abandoned) Tz3_Close_Event(r.event);
    shared.abandoned.clear();

    // The library's threads end by the last close; a moment for the system to see them gone.
    const auto settleEnd = Clock::now() + std::chrono::seconds(3);
    std::size_t threadsAfter = ThreadsOfThisProcess();
    std::size_t descriptorsAfter = DescriptorsOfThisProcess();
    while ((threadsAfter != threadsBefore || descriptorsAfter != descriptorsBefore) && Clock::now() < settleEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        threadsAfter = ThreadsOfThisProcess();
        descriptorsAfter = DescriptorsOfThisProcess();
    }

    if (keepLog != nullptr) tz3test::WriteFile(keepLog, host.Log());
    std::printf("mixed load: results per call (word x count):\n%s", TallyText(all, slowestMs).c_str());
    for (const Camera& camera : shared.cameras) {
        std::printf("mixed load: camera %u: %d good images, %llu new images asked for, newest good image %lld\n",
                    camera.number, camera.goodImages, static_cast<unsigned long long>(camera.newImagesAsked),
                    static_cast<long long>(camera.lastGood));
    }
    EXPECT_EQ(shared.findings.Total(), 0) << "seed " << seed << "; broken invariants:\n" << shared.findings.Summary();
    EXPECT_EQ(threadsAfter, threadsBefore) << "threads of the process before the first open and after the last close";
    EXPECT_EQ(descriptorsAfter, descriptorsBefore)
        << "descriptors of the process before the first open and after the last close";
    // Without good images the load proved nothing about them.
    for (const Camera& camera : shared.cameras) EXPECT_GT(camera.goodImages, 0) << "camera " << camera.number;
}

}  // namespace
