// The library under host programs written as machine-vision programs are: several
// threads on one or several cameras, a close while another thread is inside a call,
// NULL pointers, an event the host made itself, the error callback reacting to an error,
// and a helper process started with fork (on Linux).
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/error_words.h"
#include "tests/usblib/exports/library_host.h"
#include "tests/usblib/host_threads/threads_of_this_process.h"
#include "tests/usblib/image/image_test_support.h"

namespace {

using tz3test::LibraryHost;
namespace usb = protocol::usb;
using Clock = std::chrono::steady_clock;

// Far above what any step here takes; only a hang reaches it.
constexpr auto kHangBound = std::chrono::seconds(20);

#if defined(_WIN32)
// Without fork the host runs in this test program, which the test runner starts for this
// one test: a crash ends it as a failure. A host that still runs after kHangBound cannot
// be stopped from here, so the program ends at once with a failure.
int ExitCodeOfChild(const std::function<int()>& body) {
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    std::thread([body, done] { done->set_value(body()); }).detach();
    if (result.wait_for(kHangBound) != std::future_status::ready) {
        std::fprintf(stderr, "the host still runs after %lld s: it hangs\n",
                     static_cast<long long>(kHangBound.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    return result.get();
}
#else
// Runs `body` in a child process and returns its exit code (128 + signal when it died,
// -1 when it still ran after kHangBound and was killed): a crash or a hang of the host
// is seen as such, not as the end of the test program.
int ExitCodeOfChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    const auto deadline = Clock::now() + kHangBound;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// Time-outs far above what a loaded machine needs: only a close may end a command early.
uint32_t UsePatientTimeouts(const LibraryHost& host, void* handle) {
    const uint32_t times[3] = {5000, 5000, 5000};
    return host.api.Set_Timeouts(handle, times, sizeof times);
}

struct NullCall {
    const char* name;
    std::function<uint32_t(const tz3test::Exports&, void*)> call;
};

void PrintTo(const NullCall& c, std::ostream* out) { *out << c.name; }

// GET_CAMERA_TYPE, size 5.
const uint8_t* CameraTypeCommand() {
    static uint8_t command[5] = {};
    protocol::WriteU16(command, protocol::code::GET_CAMERA_TYPE);
    protocol::WriteU16(command + 2, 5);
    return command;
}
uint8_t g_answer[64];
uint32_t g_words[8];

const NullCall kNullCalls[] = {
    {"OpenCamWithoutHandle", [](const tz3test::Exports& api, void*) { return api.Open_Cam(0, nullptr); }},
    {"CloseCamWithoutHandle", [](const tz3test::Exports& api, void*) { return api.Close_Cam(nullptr); }},
    {"ControlCommandWithoutCommand",
     [](const tz3test::Exports& api, void* h) { return api.Control_Command(h, nullptr, 5, g_answer, 23); }},
    {"ControlCommandWithoutAnswer",
     [](const tz3test::Exports& api, void* h) { return api.Control_Command(h, CameraTypeCommand(), 5, nullptr, 23); }},
    {"SetTimeoutsWithoutTimes", [](const tz3test::Exports& api, void* h) { return api.Set_Timeouts(h, nullptr, 12); }},
    {"GetImageQueuedWithoutBuffer",
     [](const tz3test::Exports& api, void* h) { return api.Get_Image_Queued(h, 0, 0, 0, 0, 0, nullptr, 6144); }},
    {"SetImageBufferWithoutBuffer",
     [](const tz3test::Exports& api, void* h) {
         void* event = Tz3_Create_Event();
         const uint32_t result = api.Set_Image_Buffer(h, event, 0, 0, 0, 0, nullptr, 6144, &g_words[0]);
         Tz3_Close_Event(event);
         return result;
     }},
    {"GetTransferParametersWithoutParameters",
     [](const tz3test::Exports& api, void* h) { return api.Get_Transfer_Parameters(h, nullptr, 20); }},
    {"DriverStatusInfoWithoutInfo",
     [](const tz3test::Exports& api, void* h) {
         uint32_t length = 8;
         return api.Driver_Status_Info(h, nullptr, &length);
     }},
    {"DriverStatusInfoWithoutLength",
     [](const tz3test::Exports& api, void* h) {
         g_words[0] = 1;
         return api.Driver_Status_Info(h, g_words, nullptr);
     }},
    {"GetGenerationCountWithoutCount",
     [](const tz3test::Exports& api, void* h) { return api.Get_Generation_Count(h, nullptr); }},
};

class NullPointer : public ::testing::TestWithParam<NullCall> {};

// Each call is refused with the parameter error word, in a host that goes on to use its
// camera (the call neither crashed it nor spoiled the record).
TEST_P(NullPointer, IsRefusedAndTheCameraStillAnswers) {
    const NullCall& c = GetParam();
    const int code = ExitCodeOfChild([&] {
        LibraryHost host("cameras=1,timing=fast,image=64x48");
        void* handle = nullptr;
        if (host.api.Open_Cam(0, &handle) != 0) return 10;
        if (c.call(host.api, handle) != usb::kWrongParameter) return 11;
        if (host.GetCameraType(handle) != 0) return 12;
        return host.api.Close_Cam(&handle) == 0 ? 0 : 13;
    });
    EXPECT_EQ(code, 0) << "128 + signal, -1 for a hang, or the step that failed";
}

INSTANTIATE_TEST_SUITE_P(Exports, NullPointer, ::testing::ValuesIn(kNullCalls),
                         [](const ::testing::TestParamInfo<NullCall>& callInfo) { return callInfo.param.name; });

#if !defined(_WIN32)
// A host that makes its own event with eventfd(0, 0), without EFD_NONBLOCK, and queues
// two requests on it: queueing resets the event and must not wait on its empty counter.
TEST(HostEvent, ABlockingEventfdOfTheHostIsResetWithoutWaiting) {
    const int code = ExitCodeOfChild([] {
        LibraryHost host("cameras=1,timing=fast,image=64x48");
        void* handle = nullptr;
        if (host.api.Open_Cam(0, &handle) != 0) return 10;
        const int fd = eventfd(0, 0);
        void* event = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
        std::vector<uint8_t> buffers(2 * 64 * 48 * 2);
        uint32_t status[2] = {1, 1};
        for (int i = 0; i < 2; ++i) {
            if (host.api.Set_Image_Buffer(handle, event, 0, 0, 0, 0, buffers.data() + i * 6144, 6144, &status[i]) != 0)
                return 11;
        }
        // Both requests end and signal the host's event.
        uint32_t pending = 1;
        for (int i = 0; i < 500 && pending != 0; ++i) {
            host.api.Get_Pending_Buffer(handle, &pending);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pending != 0 || status[0] != 0 || status[1] != 0) return 12;
        close(fd);
        return host.api.Close_Cam(&handle) == 0 ? 0 : 13;
    });
    EXPECT_EQ(code, 0) << "128 + signal, -1 for a hang, or the step that failed";
}
#endif

// One thread sends GET_CAMERA_TYPE in a loop while the main thread closes the camera,
// over many runs: every call answers 0 before the close and the close's error word after
// it, and the host neither crashes nor hangs.
TEST(HostThreads, CloseWhileAnotherThreadIsInsideControlCommand) {
    const int code = ExitCodeOfChild([] {
        LibraryHost host("cameras=1,timing=fast");
        for (int run = 0; run < 30; ++run) {
            void* handle = nullptr;
            if (host.api.Open_Cam(0, &handle) != 0 || UsePatientTimeouts(host, handle) != 0) return 10;
            void* const used = handle;
            std::atomic<int> answered{0};
            std::atomic<uint32_t> strange{0};
            std::thread commands([&] {
                for (;;) {
                    const uint32_t result = host.GetCameraType(used);
                    if (result == usb::kDeviceNotFound) return;
                    if (result != 0) strange.store(result);
                    answered.fetch_add(1);
                }
            });
            while (answered.load() < 1 + run % 5) std::this_thread::yield();
            if (host.api.Close_Cam(&handle) != 0) return 11;
            commands.join();
            if (strange.load() != 0) return 12;
        }
        return 0;
    });
    EXPECT_EQ(code, 0) << "128 + signal, -1 for a hang, or the step that failed";
}

// Four threads each open, use and close their own device number, again and again.
TEST(HostThreads, ThreadsOpenAndCloseTheirOwnDevices) {
    const int code = ExitCodeOfChild([] {
        LibraryHost host("cameras=4,timing=fast");
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (uint32_t n = 0; n < 4; ++n) {
            threads.emplace_back([&, n] {
                for (int run = 0; run < 25; ++run) {
                    void* handle = nullptr;
                    if (host.api.Open_Cam(n, &handle) != 0 || UsePatientTimeouts(host, handle) != 0 ||
                        host.GetCameraType(handle) != 0 || host.api.Close_Cam(&handle) != 0) {
                        failed.fetch_add(1);
                    }
                }
            });
        }
        for (std::thread& t : threads) t.join();
        return failed.load() == 0 ? 0 : 10;
    });
    EXPECT_EQ(code, 0) << "128 + signal, -1 for a hang, or the step that failed";
}

// Open and close of the same device from several threads at once, which a host must not
// do: each call answers 0 or an error word, none crashes the host.
TEST(HostThreads, OpenAndCloseOfOneDeviceFromSeveralThreadsAnswerErrorWords) {
    const int code = ExitCodeOfChild([] {
        LibraryHost host("cameras=1,timing=fast");
        std::vector<std::thread> threads;
        std::atomic<int> strange{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int run = 0; run < 20; ++run) {
                    void* handle = nullptr;
                    const uint32_t opened = host.api.Open_Cam(0, &handle);
                    if (opened != 0 && opened != usb::kOpenOrMutex && opened != usb::kDeviceNotFound) strange++;
                    if (opened != 0) continue;
                    const uint32_t closed = host.api.Close_Cam(&handle);
                    if (closed != 0 && closed != usb::kDeviceNotFound) strange++;
                }
            });
        }
        for (std::thread& t : threads) t.join();
        return strange.load() == 0 ? 0 : 10;
    });
    EXPECT_EQ(code, 0) << "128 + signal, -1 for a hang, or the step that failed";
}

using tz3test::ThreadsOfThisProcess;

// Once the host has closed every camera no thread of the library runs on: the image
// threads, and the emulated bus's clock thread that realistic timing keeps busy, end by
// the last close.
TEST(HostThreads, NoLibraryThreadRemainsAfterTheLastClose) {
    const int code = ExitCodeOfChild([] {
        LibraryHost host("cameras=2,timing=realistic");
        // A first thread of the process's own, so that helpers a runtime starts with the
        // first thread (ThreadSanitizer's) are there before the count.
        std::thread([] {}).join();
        const std::size_t before = ThreadsOfThisProcess();
        void* handles[2] = {nullptr, nullptr};
        for (uint32_t n = 0; n < 2; ++n) {
            if (host.api.Open_Cam(n, &handles[n]) != 0 || UsePatientTimeouts(host, handles[n]) != 0 ||
                host.GetCameraType(handles[n]) != 0) {
                return 10;
            }
        }
        if (ThreadsOfThisProcess() <= before) return 11;
        for (void*& handle : handles) {
            if (host.api.Close_Cam(&handle) != 0) return 12;
        }
        return ThreadsOfThisProcess() == before ? 0 : 13;
    });
    EXPECT_EQ(code, 0) << "128 + signal, -1 for a hang, or the step that failed";
}

// Two threads call Get_Image_Queued on one camera, each with its own buffer and its own
// segment images: every call that answers 0 holds its own image, and nothing writes a
// buffer after its call returned.
TEST(HostThreads, OverlappingGetImageQueuedCallsKeepTheirPixels) {
    const int code = ExitCodeOfChild([] {
        LibraryHost host("cameras=1,timing=fast,image=64x48");
        void* handle = nullptr;
        if (host.api.Open_Cam(0, &handle) != 0) return 10;
        constexpr std::size_t kBytes = 64 * 48 * 2;
        std::atomic<int> wrongPixels{0}, lateWrites{0}, errors{0};
        auto reader = [&](uint32_t firstImage) {
            std::vector<uint8_t> buffer(kBytes);
            for (uint32_t k = 0; k < 40; ++k) {
                const uint32_t image = firstImage + 2 * (k % 8);
                std::fill(buffer.begin(), buffer.end(), 0xEE);
                const uint32_t result = host.api.Get_Image_Queued(handle, 0, 0, image, image, 0, buffer.data(), kBytes);
                if (result != 0) {
                    errors++;
                    continue;
                }
                if (imagetest::FirstDifference(buffer.data(), imagetest::UnpackedImage(image, kBytes)) != -1)
                    wrongPixels++;
                const std::vector<uint8_t> returned = buffer;
                std::this_thread::sleep_for(std::chrono::milliseconds(k % 4 == 0 ? 30 : 0));
                if (returned != buffer) lateWrites++;
            }
        };
        std::thread even(reader, 2), odd(reader, 3);
        even.join();
        odd.join();
        if (errors.load() != 0) return 11;
        if (wrongPixels.load() != 0) return 12;
        if (lateWrites.load() != 0) return 13;
        return host.api.Close_Cam(&handle) == 0 ? 0 : 14;
    });
    EXPECT_EQ(code, 0) << "128 + signal, -1 for a hang, or the step that failed";
}

// The error callback runs on the image thread; a host closes the camera from it.
struct CallbackClose {
    tz3test::Exports api;
    void* handle = nullptr;
    std::atomic<bool> asked{false};
    std::atomic<bool> done{false};
    std::atomic<uint32_t> result{0xFFFFFFFFu};
    std::atomic<long long> tookMs{-1};
};
CallbackClose g_callbackClose;

void CloseFromCallback(const char* text) {
    // The image thread's line about the refused image; not the greeting of the enable.
    if (std::strstr(text, "Send_Read_Images_from_Segment") == nullptr) return;
    if (g_callbackClose.asked.exchange(true)) return;
    const auto start = Clock::now();
    g_callbackClose.result.store(g_callbackClose.api.Close_Cam(&g_callbackClose.handle));
    g_callbackClose.tookMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    g_callbackClose.done.store(true);
}

// Who asks for the image whose error the callback hears: a queued buffer, or a host
// thread inside Get_Image_Queued, which the close must not wait for (it can end only
// after the callback has returned) and which ends with the image's error word.
enum class ImageAskedBy { QueuedBuffer, WaitingHostThread };

class ErrorCallback : public ::testing::TestWithParam<ImageAskedBy> {};

TEST_P(ErrorCallback, CloseCamFromTheCallbackReturnsAndClosesTheCamera) {
    const ImageAskedBy askedBy = GetParam();
    const int code = ExitCodeOfChild([askedBy] {
        // The camera refuses the segment image: the image thread logs an error.
        LibraryHost host("cameras=1,timing=fast,image=64x48,fault=0515@*:error=80001084");
        // On Windows the hosts run in the test's own process: a repeated run starts afresh.
        g_callbackClose.asked.store(false);
        g_callbackClose.done.store(false);
        g_callbackClose.result.store(0xFFFFFFFFu);
        g_callbackClose.tookMs.store(-1);
        g_callbackClose.api = host.api;
        if (host.api.Open_Cam(0, &g_callbackClose.handle) != 0) return 10;
        void* const handle = g_callbackClose.handle;
        host.api.Enable_Error_Messages(0x1 | 0x4, CloseFromCallback);
        void* event = Tz3_Create_Event();
        std::vector<uint8_t> buffer(6144);
        uint32_t status = 0;
        std::atomic<uint32_t> waited{0xFFFFFFFFu};
        std::thread waiter;
        if (askedBy == ImageAskedBy::QueuedBuffer) {
            if (host.api.Set_Image_Buffer(handle, event, 0, 1, 1, 0, buffer.data(), 6144, &status) != 0) return 11;
        } else {
            waiter = std::thread([&] { waited.store(host.api.Get_Image_Queued(handle, 0, 0, 1, 1, 0, buffer.data(), 6144)); });
        }
        for (int i = 0; i < 500 && !g_callbackClose.done.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (waiter.joinable()) waiter.join();
        if (!g_callbackClose.done.load()) return 12;
        if (g_callbackClose.result.load() != 0) return 13;
        if (g_callbackClose.tookMs.load() > 1000) return 14;
        // The waiting call hears what became of its image: the camera refused it.
        if (askedBy == ImageAskedBy::WaitingHostThread && (waited.load() == 0 || waited.load() == 0xFFFFFFFFu)) return 18;
        host.api.Enable_Error_Messages(0, nullptr);
        if (host.GetCameraType(handle) != usb::kDeviceNotFound) return 16;
        // The record is freed once the image thread is out: the device opens anew.
        void* again = nullptr;
        uint32_t reopened = 1;
        for (int i = 0; i < 200 && reopened != 0; ++i) {
            reopened = host.api.Open_Cam(0, &again);
            if (reopened != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (reopened != 0) return 15;
        Tz3_Close_Event(event);
        return host.api.Close_Cam(&again) == 0 ? 0 : 17;
    });
    EXPECT_EQ(code, 0) << "128 + signal, -1 for a hang, or the step that failed";
}

INSTANTIATE_TEST_SUITE_P(ImageAskedBy, ErrorCallback,
                         ::testing::Values(ImageAskedBy::QueuedBuffer, ImageAskedBy::WaitingHostThread),
                         [](const auto& param) {
                             return param.param == ImageAskedBy::QueuedBuffer ? "QueuedBuffer" : "WaitingHostThread";
                         });

#if !defined(_WIN32)
// A helper process started with fork: the handle it inherited answers an error word at
// once, it can open a camera of its own, and the parent's camera goes on answering.
TEST(Fork, TheChildGetsErrorWordsForInheritedHandlesAndMayOpenAnew) {
    const int code = ExitCodeOfChild([] {
        LibraryHost host("cameras=1,timing=fast");
        void* handle = nullptr;
        if (host.api.Open_Cam(0, &handle) != 0 || UsePatientTimeouts(host, handle) != 0) return 10;
        if (host.GetCameraType(handle) != 0) return 11;
        const pid_t child = fork();
        if (child == 0) {
            const auto start = Clock::now();
            void* inherited = handle;
            if (host.GetCameraType(inherited) != usb::kDeviceNotFound) _exit(20);
            if (host.api.Close_Cam(&inherited) != usb::kDeviceNotFound) _exit(21);
            if (Clock::now() - start > std::chrono::seconds(1)) _exit(22);
            void* own = nullptr;
            if (host.api.Open_Cam(0, &own) != 0 || UsePatientTimeouts(host, own) != 0 || host.GetCameraType(own) != 0)
                _exit(23);
            if (host.api.Close_Cam(&own) != 0) _exit(24);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status)) return 12;
        if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
        if (host.GetCameraType(handle) != 0) return 13;
        return host.api.Close_Cam(&handle) == 0 ? 0 : 14;
    });
    EXPECT_EQ(code, 0) << "128 + signal, -1 for a hang, or the step that failed";
}
#endif

}  // namespace
