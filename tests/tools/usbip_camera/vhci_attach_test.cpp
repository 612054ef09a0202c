// Handing a connection to the kernel's virtual host controller, against a folder that
// stands in for its sysfs files: which port is free, and what is written to attach.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/usbip_camera/vhci_attach.h"
#include "tools/usbip_camera/usbip_wire.h"

namespace usbip {
namespace {

TEST(VhciAttach, FreeHighSpeedPortIsTheFirstHighSpeedPortInStateFour) {
    struct Case {
        const char* status;
        std::optional<uint32_t> port;
    };
    const Case cases[] = {
        {"hub port sta spd dev      sockfd local_busid\n"
         "hs  0000 006 003 00010002 000005 1-1\n"
         "hs  0001 004 000 00000000 000000 0-0\n"
         "ss  0008 004 000 00000000 000000 0-0\n",
         1},
        {"hub port sta spd dev      sockfd local_busid\n"
         "hs  0000 006 003 00010002 000005 1-1\n"
         "ss  0008 004 000 00000000 000000 0-0\n",
         std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FreeHighSpeedPort(c.status), c.port) << c.status;
}

TEST(VhciAttach, WritesPortSocketDeviceAndSpeedToTheControllersAttachFile) {
    const auto folder = std::filesystem::temp_directory_path() / ("vhci-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "status") << "hub port sta spd dev      sockfd local_busid\n"
                                        "hs  0000 006 003 00010002 000005 1-1\n";
    std::ofstream(folder / "status.1") << "hub port sta spd dev      sockfd local_busid\n"
                                          "hs  0016 004 000 00000000 000000 0-0\n";
    std::string why;
    EXPECT_EQ(AttachToVhci(folder.string(), 7, 0x10003, kSpeedHigh, &why), 16u) << why;
    std::ifstream written(folder / "attach");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "16 7 65539 3");

    EXPECT_FALSE(AttachToVhci((folder / "absent").string(), 7, 1, kSpeedHigh, &why));
    EXPECT_NE(why.find("modprobe vhci-hcd"), std::string::npos) << why;
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace usbip
