// Speed of the image path and of the command path against what they cannot beat:
//  - 12-bit unpacking of a 2048 x 2048 image against memcpy of its unpacked size;
//  - one image through Get_Image_Queued on the fast emulated camera (640 x 480 and
//    2048 x 2048) against memcpy of the image;
//  - a Control_Command round trip against a direct call of the emulated camera's
//    telegram handler.
// Each pair is measured in this one run and the ratios are printed at the end. Times
// are wall-clock: the image path works on the library's image thread, not the caller's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "camsim/settings.h"
#include "protocol/telegram.h"
#include "tools/tz3_grab/usb_library.h"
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
    const tz3grab::UsbLibrary& Api() const { return library_; }
    void* Handle() const { return handle_; }

private:
    tz3grab::UsbLibrary library_;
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
    protocol::WriteU16(telegram.data(), protocol::code::GET_CAMERA_TYPE);
    protocol::WriteU16(telegram.data() + 2, 5);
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
            microseconds_[run.run_name.function_name + (args.empty() ? "" : "/" + args)] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\nRatios (real time per operation):\n");
        Ratio("unpack 2048x2048 (best variant) / memcpy 8 MiB", BestUnpack(), "BM_Memcpy/8388608", 1.5, 0);
        Ratio("Get_Image_Queued 640x480 / memcpy of the image", "BM_GetImageQueued/640/480", "BM_Memcpy/614400",
              3.0, 0);
        Ratio("Get_Image_Queued 2048x2048 / memcpy of the image", "BM_GetImageQueued/2048/2048",
              "BM_Memcpy/8388608", 3.0, 0);
        Ratio("Control_Command / direct camera handler", "BM_ControlCommand", "BM_CameraHandlerDirect", 2.0, 20.0);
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

    std::map<std::string, double> microseconds_;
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
