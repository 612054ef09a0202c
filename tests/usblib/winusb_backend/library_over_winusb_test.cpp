// The interface library's code over the WinUSB backend, with the stand-in system and
// the camera model beneath: the library opens the camera, finds its endpoints (aborting
// and resetting each), talks to it and takes images over bulk and isochronous pipes as
// it would from a camera bound to WinUSB.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camsim/image_source.h"
#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "tests/usblib/exports/library_host.h"
#include "tests/usblib/usb_camera/camera_descriptors.h"
#include "tests/usblib/usb_camera/camera_function.h"
#include "tests/usblib/winusb_backend/fake_winusb_system.h"
#include "usblib/device/backends/camera_ids.h"
#include "usblib/device/backends/sim/endpoint_layout.h"
#include "usblib/device/backends/winusb/winusb_bus.h"
#include "usblib/frame/library_load.h"
#include "usblib/include/tz3_usb.h"

namespace {

namespace layout = usbdev::sim;
namespace usb = protocol::usb;

class LibraryOverWinusbTest : public ::testing::Test {
protected:
    LibraryOverWinusbTest() {
        settings_.imageWidth = 64;
        settings_.imageHeight = 48;
    }
    void SetUp() override {
        setenv("TZ3_USB_DATA_DIR", folder_.path().string().c_str(), 1);
        tz3test::WriteFile(folder_.path() / "TZ3_Usb_param.ini", tz3test::LibraryHost::kLogEverything);
        tz3test::WriteFile(folder_.path() / "tz3_USB.log", "");
    }
    void TearDown() override {
        if (loaded_) tz3usb::LibraryUnload();
    }

    void PlugCamera() {
        cameras_.push_back(std::make_unique<usb_camera::CameraFunction>(0, settings_));
        const usbdev::UsbId id = usbdev::BuildTimeCameraId();
        system_.Plug({L"5&1b2c&0&1", id.vendor, id.product, true}, usb_camera::CameraDescriptors(id.vendor, id.product),
                     *cameras_.back());
    }
    void Load() {
        std::string error;
        auto bus = usbdev::MakeWinusbBus(&error, &system_.Calls());
        ASSERT_EQ(error, "");
        loaded_ = tz3usb::LibraryLoad(std::move(bus), error);
        ASSERT_TRUE(loaded_);
    }
    std::string Log() const { return tz3test::ReadFile(folder_.path() / "tz3_USB.log"); }

    static uint32_t GetCameraType(void* handle, uint32_t* serial = nullptr) {
        uint8_t command[5] = {};
        protocol::WriteU16(command, protocol::code::GET_CAMERA_TYPE);
        protocol::WriteU16(command + 2, 5);
        uint8_t response[23] = {};
        const uint32_t result = Control_Command(handle, command, sizeof command, response, sizeof response);
        if (serial != nullptr) *serial = protocol::ReadU32(response + 8);
        return result;
    }

    camsim::Settings settings_;
    std::vector<std::unique_ptr<usb_camera::CameraFunction>> cameras_;
    winusb_test::FakeWinusbSystem system_;
    tz3test::TempFolder folder_;
    bool loaded_ = false;
};

TEST_F(LibraryOverWinusbTest, OpensTalksAndClosesTheCamera) {
    PlugCamera();
    Load();
    EXPECT_EQ(Check_Device_Availability(0), 0u);
    EXPECT_EQ(Check_Device_Availability(1), usb::kDeviceNotFound);
    void* handle = nullptr;
    ASSERT_EQ(Open_Cam(0, &handle), 0u) << Log();
    uint32_t serial = 0;
    EXPECT_EQ(GetCameraType(handle, &serial), 0u);
    EXPECT_EQ(serial, settings_.serial);
    // Finding the endpoints cleared each telegram pipe.
    EXPECT_GE(system_.ResetPipeCount(0, layout::kControlIn), 1);
    EXPECT_GE(system_.AbortPipeCount(0, layout::kControlIn), 1);
    EXPECT_EQ(Close_Cam(&handle), 0u);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(Log().find("Open_Cam_Ext: HighSpeed Device recognized"), std::string::npos) << Log();
}

TEST_F(LibraryOverWinusbTest, WithoutACameraTheLibrarySaysDeviceNotFound) {
    Load();
    void* handle = nullptr;
    EXPECT_EQ(Open_Cam(0, &handle), usb::kDeviceNotFound);
    EXPECT_EQ(handle, nullptr);
}

class LibraryOverWinusbImageTest : public LibraryOverWinusbTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LibraryOverWinusbImageTest, AnImageArrivesThroughTheImageThread) {
    PlugCamera();
    Load();
    void* handle = nullptr;
    ASSERT_EQ(Open_Cam(0, &handle), 0u) << Log();
    uint32_t parameters[4] = {};
    ASSERT_EQ(Get_Transfer_Parameters(handle, parameters, sizeof parameters), 0u);
    parameters[3] = GetParam();  // 0: bulk image endpoint, 1: isochronous
    ASSERT_EQ(Set_Transfer_Parameters(handle, parameters, sizeof parameters), 0u);
    const uint32_t bytes = settings_.imageWidth * settings_.imageHeight * 2;
    std::vector<uint8_t> image(bytes);
    ASSERT_EQ(Get_Image_Queued(handle, 0, 0, 0, 0, 0, image.data(), bytes), 0u) << Log();
    for (uint32_t i = 0; i < bytes / 2; ++i) {
        ASSERT_EQ(protocol::ReadU16(image.data() + 2 * i), camsim::PatternPixel(i, 0)) << "pixel " << i;
    }
    // The image came over the endpoint the parameters chose.
    EXPECT_EQ(system_.IsochronousReads() > 0, GetParam() == 1);
    EXPECT_EQ(Close_Cam(&handle), 0u);
}

INSTANTIATE_TEST_SUITE_P(Endpoints, LibraryOverWinusbImageTest, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<uint32_t>& c) {
                             return std::string(c.param == 0 ? "Bulk" : "Isochronous");
                         });

}  // namespace
