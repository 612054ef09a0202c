// The programmer's CameraConnection bound by name to this library, on emulated cameras.
#include <gtest/gtest.h>

#include <cstdlib>

#include "programmer/library_binding/camera_connection.h"
#include "tests/usblib/exports/library_host.h"

namespace {

TEST(CameraConnectionWithLibrary, OpensCountsAndClosesEmulatedCameras) {
    tz3test::TempFolder folder;
    setenv("TZ3_USB_DATA_DIR", folder.path().string().c_str(), 1);
    setenv("TZ3_USB_SIM", tz3test::OnOwnBus("cameras=3,serial=500").c_str(), 1);
    vrdmon::CameraConnection connection;
    ASSERT_EQ(vrdmon::BindInterfaceLibrary(&connection.libraryModule), 0u);

    ASSERT_EQ(connection.OpenCamera(0, 0), 0u);
    EXPECT_EQ(connection.state, 1u);
    connection.connected = 1;
    uint16_t type1 = 0;
    uint16_t type2 = 0;
    uint32_t serial = 0;
    EXPECT_EQ(connection.SendGetCameraType(&type1, &type2, &serial), 0u);
    EXPECT_EQ(serial, 500u);
    EXPECT_EQ(connection.CloseCamera(), 0u);
    EXPECT_EQ(connection.cameraHandle, nullptr);

    EXPECT_EQ(connection.CountCameras(), 3);
    connection.CloseCamera();
    EXPECT_EQ(vrdmon::UnbindInterfaceLibrary(&connection.libraryModule), 0u);
}

}  // namespace
