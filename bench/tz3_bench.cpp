// Speed of the image path and of the command path against what they cannot beat:
//  - 12-bit unpacking of a 2048 x 2048 image against memcpy of its unpacked size;
//  - one image through Get_Image_Queued on the fast emulated camera (640 x 480 and
//    2048 x 2048) against memcpy of the image;
//  - a Control_Command round trip against a direct call of the emulated camera's
//    telegram handler;
//  - N fast emulated cameras streaming 640 x 480 images at once, one host thread per
//    camera calling Get_Image_Queued: images per second and the process's CPU time per
//    image, which should not grow with N (each camera's work is the same).
//  - the viewer's core (tz3-view without its window) streaming 640 x 480 images from the
//    fast emulated camera, half-second spells with the display off and on taking turns
//    (the newest image taken, its histogram counted and mapped to grey at a 60 Hz
//    screen's pace, or as fast as the display thread can): images per second of the
//    stream with the display on against off, and the display thread's CPU time per
//    displayed image.
// Each pair is measured in this one run and the ratios are printed at the end. Times
// are wall-clock: the image path works on the library's image thread, not the caller's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camera.h"
#include "camsim/settings.h"
#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"
#include "tools/stream_core/usb_library.h"
#include "tools/tz3_view/core/view_session.h"
#include "usblib/image/unpack12.h"

namespace {

constexpr uint32_t kSmall = 640 * 480 * 2;
constexpr uint32_t kLarge = 2048 * 2048 * 2;

// ---- the interface library with one opened emulated camera -------------------------

class BenchCamera {
public:
    explicit BenchCamera(const std::string& sim) {
        setenv("TZ3_USB_SIM", sim.c_str(), 1);
        if (!library_.Load()) {
            error_ = library_.Error();
            return;
        }
        if (library_.Open_Cam(0, &handle_) != 0) error_ = "camera 0 does not open";
        // Generous limits: a slow machine must not turn a measurement into a time-out.
        const std::array<uint32_t, 3> times{1000, 20000, 20000};
        if (error_.empty()) library_.Set_Timeouts(handle_, times.data(), sizeof times);
    }
    ~BenchCamera() {
        if (handle_ != nullptr) library_.Close_Cam(&handle_);
        library_.Unload();
    }
    const std::string& Error() const { return error_; }
    const tz3host::UsbLibrary& Api() const { return library_; }
    void* Handle() const { return handle_; }

private:
    tz3host::UsbLibrary library_;
    void* handle_ = nullptr;
    std::string error_;
};

// The library reads its emulated bus settings when it is loaded, so a benchmark that
// needs other settings reloads it. Benchmarks run in registration order, each setting once.
std::unique_ptr<BenchCamera> g_camera;
std::string g_cameraSim;

BenchCamera& CameraFor(const std::string& sim) {
    if (!g_camera || g_cameraSim != sim) {
        g_camera.reset();
        g_camera = std::make_unique<BenchCamera>(sim);
        g_cameraSim = sim;
    }
    return *g_camera;
}

std::string SimFor(uint32_t width, uint32_t height) {
    return "timing=fast,image=" + std::to_string(width) + "x" + std::to_string(height);
}

// ---- memcpy baselines --------------------------------------------------------------

void BM_Memcpy(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<uint8_t> from(bytes, 0x5A);
    std::vector<uint8_t> to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Memcpy)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- unpacking -----------------------------------------------------------------------

// Unpacks the same buffer again and again: after the first pass it holds pixels rather
// than packed bytes, which costs the same work (the unpacking does not look at values).
void BM_Unpack12(benchmark::State& state) {
    const auto variant = static_cast<tz3usb::Unpack12Variant>(state.range(0));
    if (!tz3usb::Unpack12VariantSupported(variant)) {
        state.SkipWithError("not supported by this CPU");
        return;
    }
    const std::size_t packed = kLarge / 4 * 3;
    std::vector<uint8_t> buffer(kLarge, 0x5A);
    for (auto _ : state) {
        tz3usb::Unpack12InPlaceWith(variant, buffer.data(), packed);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLarge);
}
BENCHMARK(BM_Unpack12)
    ->Arg(static_cast<int>(tz3usb::Unpack12Variant::Scalar))
    ->Arg(static_cast<int>(tz3usb::Unpack12Variant::Ssse3))
    ->Arg(static_cast<int>(tz3usb::Unpack12Variant::Avx2))
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- Control_Command against the camera's own handler ------------------------------------

std::array<uint8_t, 5> CameraTypeTelegram() {
    std::array<uint8_t, 5> telegram{};
    protocol::BuildShortTelegram(telegram, protocol::code::GET_CAMERA_TYPE);
    protocol::CompleteChecksum(telegram);
    return telegram;
}

void BM_ControlCommand(benchmark::State& state) {
    BenchCamera& camera = CameraFor(SimFor(640, 480));
    if (!camera.Error().empty()) {
        state.SkipWithError(camera.Error().c_str());
        return;
    }
    const auto telegram = CameraTypeTelegram();
    std::array<uint8_t, 23> response{};
    for (auto _ : state) {
        if (camera.Api().Control_Command(camera.Handle(), telegram.data(), telegram.size(), response.data(),
                                         response.size()) != 0) {
            state.SkipWithError("Control_Command failed");
            break;
        }
        benchmark::DoNotOptimize(response.data());
    }
}
BENCHMARK(BM_ControlCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CameraHandlerDirect(benchmark::State& state) {
    const auto settings = camsim::ParseSettings(SimFor(640, 480));
    camsim::Camera camera(0, *settings, nullptr);
    const auto telegram = CameraTypeTelegram();
    for (auto _ : state) {
        camsim::Reply reply = camera.HandleTelegram(telegram);
        benchmark::DoNotOptimize(reply.bytes.data());
    }
}
BENCHMARK(BM_CameraHandlerDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- one image through Get_Image_Queued ------------------------------------------------

void BM_GetImageQueued(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    const uint32_t bytes = width * height * 2;
    BenchCamera& camera = CameraFor(SimFor(width, height));
    if (!camera.Error().empty()) {
        state.SkipWithError(camera.Error().c_str());
        return;
    }
    std::vector<uint8_t> buffer(bytes, 0);
    for (auto _ : state) {
        const uint32_t result = camera.Api().Get_Image_Queued(camera.Handle(), 0, 0, 0, 0, 0, buffer.data(), bytes);
        if (result != 0) {
            state.SkipWithError("Get_Image_Queued failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
// 64 x 48 is one block: the fixed cost of an image (telegrams, thread hand-offs).
BENCHMARK(BM_GetImageQueued)->Args({64, 48})->Args({640, 480})->Args({2048, 2048})->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- N cameras streaming at once -------------------------------------------------------

// CPU time of the whole process (every thread: hosts, image threads, the emulated bus).
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The library loaded with N emulated cameras, all opened, and one host thread per camera.
// Each round, every host fetches `kImagesPerRound` images with Get_Image_Queued; the
// threads live across rounds so that starting them is not measured.
class CameraFarm {
public:
    static constexpr uint32_t kImagesPerRound = 20;

    explicit CameraFarm(uint32_t cameras)
        : handles_(cameras, nullptr), start_(cameras + 1), finish_(cameras + 1) {
        setenv("TZ3_USB_SIM", ("timing=fast,image=640x480,cameras=" + std::to_string(cameras)).c_str(), 1);
        if (!library_.Load()) {
            error_ = library_.Error();
            return;
        }
        const std::array<uint32_t, 3> times{1000, 20000, 20000};
        for (uint32_t c = 0; c < cameras; ++c) {
            if (library_.Open_Cam(c, &handles_[c]) != 0) {
                error_ = "camera " + std::to_string(c) + " does not open";
                return;
            }
            library_.Set_Timeouts(handles_[c], times.data(), sizeof times);
        }
        for (uint32_t c = 0; c < cameras; ++c) hosts_.emplace_back([this, c] { Host(c); });
    }
    ~CameraFarm() {
        if (!hosts_.empty()) {
            stopping_.store(true);
            start_.arrive_and_wait();
            for (std::thread& host : hosts_) host.join();
        }
        for (void*& handle : handles_) {
            if (handle != nullptr) library_.Close_Cam(&handle);
        }
        library_.Unload();
    }
    CameraFarm(const CameraFarm&) = delete;
    CameraFarm& operator=(const CameraFarm&) = delete;

    const std::string& Error() const { return error_; }
    // One round; false when an image failed.
    bool Round() {
        start_.arrive_and_wait();
        finish_.arrive_and_wait();
        return failures_.load() == 0;
    }
    uint64_t ImagesPerRound() const { return static_cast<uint64_t>(handles_.size()) * kImagesPerRound; }

private:
    void Host(uint32_t camera) {
        std::vector<uint8_t> buffer(kSmall);
        for (;;) {
            start_.arrive_and_wait();
            if (stopping_.load()) return;
            for (uint32_t i = 0; i < kImagesPerRound; ++i) {
                if (library_.Get_Image_Queued(handles_[camera], 0, 0, 0, 0, 0, buffer.data(), kSmall) != 0) {
                    failures_.fetch_add(1);
                }
            }
            finish_.arrive_and_wait();
        }
    }

    tz3host::UsbLibrary library_;
    std::vector<void*> handles_;
    std::string error_;
    std::vector<std::thread> hosts_;
    std::barrier<> start_;
    std::barrier<> finish_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> failures_{0};
};

void BM_CamerasStreaming(benchmark::State& state) {
    const auto cameras = static_cast<uint32_t>(state.range(0));
    g_camera.reset();  // one library at a time: it reads its bus settings when loaded
    g_cameraSim.clear();
    CameraFarm farm(cameras);
    if (!farm.Error().empty()) {
        state.SkipWithError(farm.Error().c_str());
        return;
    }
    double cpuSeconds = 0;
    uint64_t images = 0;
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        const bool ok = farm.Round();
        cpuSeconds += ProcessCpuSeconds() - cpuBefore;
        images += farm.ImagesPerRound();
        if (!ok) {
            state.SkipWithError("Get_Image_Queued failed");
            break;
        }
    }
    state.counters["images_per_s"] = benchmark::Counter(static_cast<double>(images), benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_image"] = images != 0 ? cpuSeconds * 1e6 / static_cast<double>(images) : 0;
}
BENCHMARK(BM_CamerasStreaming)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the viewer's core: display off and on ---------------------------------------------

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

enum class Display { Screen60Hz = 1, FlatOut = 2 };

// The stream runs without end (as in a viewer); each iteration measures half a second
// with the display off and half a second with it on, so that both see the same load of
// a shared machine. The display thread takes the newest image, counts its histogram and
// maps it to grey, at a 60 Hz screen's pace or as fast as it can.
void BM_ViewerCore(benchmark::State& state) {
    const auto display = static_cast<Display>(state.range(0));
    g_camera.reset();  // one library at a time: it reads its bus settings when loaded
    g_cameraSim.clear();
    setenv("TZ3_USB_SIM", SimFor(640, 480).c_str(), 1);
    tz3view::ViewSession session;
    tz3view::ViewSettings settings;
    settings.requestsQueued = 8;
    if (!session.LoadLibrary() || !session.Open(settings)) {
        state.SkipWithError(session.Error().c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    constexpr auto kPhase = std::chrono::milliseconds(500);
    double offSeconds = 0;
    double onSeconds = 0;
    uint64_t offImages = 0;
    uint64_t onImages = 0;
    uint64_t shown = 0;
    double displayCpu = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        uint64_t before = session.Stream()->Counts().imagesOk;
        std::this_thread::sleep_for(kPhase);
        offImages += session.Stream()->Counts().imagesOk - before;
        offSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        before = session.Stream()->Counts().imagesOk;
        const uint64_t shownBefore = session.Shown().number;
        const double cpuBefore = ThreadCpuSeconds();
        while (Clock::now() - start < kPhase) {
            session.Refresh();
            if (display == Display::Screen60Hz) std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
        displayCpu += ThreadCpuSeconds() - cpuBefore;
        shown += session.Shown().number - shownBefore;
        onImages += session.Stream()->Counts().imagesOk - before;
        onSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (session.Stream()->Counts().failed != 0) state.SkipWithError("images failed");
    state.counters["off_images_per_s"] = offSeconds > 0 ? static_cast<double>(offImages) / offSeconds : 0;
    state.counters["on_images_per_s"] = onSeconds > 0 ? static_cast<double>(onImages) / onSeconds : 0;
    state.counters["shown_per_s"] = onSeconds > 0 ? static_cast<double>(shown) / onSeconds : 0;
    state.counters["cpu_us_per_shown"] = shown != 0 ? displayCpu * 1e6 / static_cast<double>(shown) : 0;
}
BENCHMARK(BM_ViewerCore)
    ->Arg(static_cast<int>(Display::Screen60Hz))
    ->Arg(static_cast<int>(Display::FlatOut))
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- the ratios ----------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the median stands for the benchmark (it is reported
        // after the repetitions and replaces them).
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const std::string& args = run.run_name.args;
            const std::string name = run.run_name.function_name + (args.empty() ? "" : "/" + args);
            microseconds_[name] = run.GetAdjustedRealTime();
            if (const auto cpu = run.counters.find("cpu_us_per_image"); cpu != run.counters.end()) {
                cpuPerImage_[name] = cpu->second.value;
            }
            if (const auto on = run.counters.find("on_images_per_s"); on != run.counters.end()) {
                viewer_[name] = {run.counters.at("off_images_per_s").value, on->second.value,
                                 run.counters.at("shown_per_s").value, run.counters.at("cpu_us_per_shown").value};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\nRatios (real time per operation):\n");
        Ratio("unpack 2048x2048 (best variant) / memcpy 8 MiB", BestUnpack(), "BM_Memcpy/8388608", 1.5, 0);
        Ratio("Get_Image_Queued 640x480 / memcpy of the image", "BM_GetImageQueued/640/480", "BM_Memcpy/614400",
              2.5, 0);
        Ratio("Get_Image_Queued 2048x2048 / memcpy of the image", "BM_GetImageQueued/2048/2048",
              "BM_Memcpy/8388608", 1.5, 0);
        Ratio("Control_Command / direct camera handler", "BM_ControlCommand", "BM_CameraHandlerDirect", 2.0, 20.0);
        CpuRatio("CPU per image, 16 cameras / 1 camera", "BM_CamerasStreaming/16", "BM_CamerasStreaming/1", 1.5);
        ViewerRatio("viewer images/s, display at 60 Hz / off", "BM_ViewerCore/1");
        ViewerRatio("viewer images/s, display flat out / off", "BM_ViewerCore/2");
    }

private:
    std::string BestUnpack() const {
        const auto best = static_cast<int>(tz3usb::Unpack12BestVariant());
        return "BM_Unpack12/" + std::to_string(best);
    }
    void Ratio(const char* what, const std::string& measured, const std::string& baseline, double factor,
               double plusMicroseconds) const {
        const auto m = microseconds_.find(measured);
        const auto b = microseconds_.find(baseline);
        if (m == microseconds_.end() || b == microseconds_.end()) {
            std::printf("  %-52s not measured\n", what);
            return;
        }
        const double limit = factor * b->second + plusMicroseconds;
        std::printf("  %-52s %10.2f us / %10.2f us = %6.2fx   target <= %.1fx%s: %s\n", what, m->second, b->second,
                    m->second / b->second, factor, plusMicroseconds > 0 ? " + 20 us" : "",
                    m->second <= limit ? "met" : "MISSED");
    }

    void CpuRatio(const char* what, const std::string& measured, const std::string& baseline, double factor) const {
        const auto m = cpuPerImage_.find(measured);
        const auto b = cpuPerImage_.find(baseline);
        if (m == cpuPerImage_.end() || b == cpuPerImage_.end() || b->second <= 0) {
            std::printf("  %-52s not measured\n", what);
            return;
        }
        std::printf("  %-52s %10.2f us / %10.2f us = %6.2fx   target <= %.1fx: %s\n", what, m->second, b->second,
                    m->second / b->second, factor, m->second <= factor * b->second ? "met" : "MISSED");
    }

    struct ViewerFigures {
        double offImagesPerSecond;
        double onImagesPerSecond;
        double shownPerSecond;
        double cpuPerShown;
    };

    // Display on must keep at least 90 % of the display-off rate.
    void ViewerRatio(const char* what, const std::string& name) const {
        const auto v = viewer_.find(name);
        if (v == viewer_.end() || v->second.offImagesPerSecond <= 0) {
            std::printf("  %-52s not measured\n", what);
            return;
        }
        const ViewerFigures& f = v->second;
        const double ratio = f.onImagesPerSecond / f.offImagesPerSecond;
        std::printf("  %-52s %8.0f /s / %8.0f /s = %6.3f   target >= 0.90: %s\n", what, f.onImagesPerSecond,
                    f.offImagesPerSecond, ratio, ratio >= 0.9 ? "met" : "MISSED");
        std::printf("  %-52s %8.1f shown/s, %8.1f us of the display thread per displayed image\n", "", f.shownPerSecond,
                    f.cpuPerShown);
    }

    std::map<std::string, double> microseconds_;
    std::map<std::string, ViewerFigures> viewer_;
    std::map<std::string, double> cpuPerImage_;  // process CPU time per image, microseconds
};

}  // namespace

int main(int argc, char** argv) {
    // The library keeps its settings and hint file in a folder of the run's own.
    char folder[] = "/tmp/tz3bench-XXXXXX";
    if (mkdtemp(folder) != nullptr) setenv("TZ3_USB_DATA_DIR", folder, 1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_camera.reset();
    reporter.PrintRatios();
    std::filesystem::remove_all(folder);
    benchmark::Shutdown();
    return 0;
}
