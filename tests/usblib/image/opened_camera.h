#pragma once
// A camera opened through libTz3_Usb.so, loaded by name with TZ3_USB_SIM settings of
// the test's own and a telegram trace, with generous time limits.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/usblib/exports/library_host.h"

namespace imagetest {

enum Parameter { kPacketsPerRequest, kClock, kClParamT, kAltSetting, kInterfaceParam, kParameterCount };
using Parameters = std::array<uint32_t, kParameterCount>;
constexpr int32_t kAllParameters = sizeof(Parameters);

// A camera opened through the library loaded with TZ3_USB_SIM = `sim` plus a trace.
class OpenedCamera {
public:
    explicit OpenedCamera(const std::string& sim)
        : host_((sim + ",trace=" + (traceFolder_.path() / "trace.txt").string()).c_str()) {
        if (host_.Loaded()) opened_ = api().Open_Cam(0, &handle_);
        // Limits far above what an image takes here: under a sanitizer on a busy machine,
        // and with other test processes sharing the device mutex, the defaults can run out.
        const std::array<uint32_t, 3> times{1000, 20000, 20000};
        if (opened_ == 0) opened_ = api().Set_Timeouts(handle_, times.data(), sizeof times);
    }
    ~OpenedCamera() {
        if (handle_ != nullptr) api().Close_Cam(&handle_);
    }
    OpenedCamera(const OpenedCamera&) = delete;
    OpenedCamera& operator=(const OpenedCamera&) = delete;

    bool Ready() const { return host_.Loaded() && opened_ == 0 && handle_ != nullptr; }
    const tz3test::Exports& api() const { return host_.api; }
    const tz3test::LibraryHost& host() const { return host_; }
    void* handle() const { return handle_; }
    // A host's answer to a lost camera: close the handle, open camera 0 anew.
    uint32_t Close() { return api().Close_Cam(&handle_); }
    uint32_t OpenAgain() { return api().Open_Cam(0, &handle_); }
    std::string Log() const { return host_.Log(); }
    std::filesystem::path Trace() const { return traceFolder_.path() / "trace.txt"; }

    Parameters Get() const {
        Parameters p{};
        EXPECT_EQ(api().Get_Transfer_Parameters(handle_, p.data(), kAllParameters), 0u);
        return p;
    }
    // Sets the parameters that `change` edits, over the values the library has now.
    template <typename Change>
    uint32_t Set(Change change, int32_t lengthBytes = kAllParameters) const {
        Parameters p = Get();
        change(p);
        return api().Set_Transfer_Parameters(handle_, p.data(), lengthBytes);
    }

private:
    tz3test::TempFolder traceFolder_;
    tz3test::LibraryHost host_;
    void* handle_ = nullptr;
    uint32_t opened_ = ~0u;
};

}  // namespace imagetest
