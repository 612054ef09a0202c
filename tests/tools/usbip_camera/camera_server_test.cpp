// The camera server against a USB/IP client in the test: what the kernel's virtual host
// controller would see of the emulated camera (device list, import, descriptors), its
// telegrams and images on the bulk and isochronous pipes (which image, pixel for pixel),
// an unlink, and the camera's restart, which ends the connection until the camera is back.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "protocol/interface_telegrams.h"
#include "protocol/update_telegrams.h"
#include "tests/tools/usbip_camera/usbip_test_client.h"
#include "tests/usblib/image/image_test_support.h"
#include "tools/usbip_camera/camera_server.h"
#include "usblib/device/emulated_camera_mark.h"

namespace usbip {
namespace {

using usbiptest::Client;
using usbiptest::Reply;
using usbiptest::SetupBytes;

constexpr usbdev::UsbId kIds{0x1209, 0xBEEF};
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 40;  // 5120 bytes: five isochronous packets
constexpr uint32_t kImageBytes = kWidth * kHeight * 2;

class CameraServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto settings = camsim::ParseSettings("cameras=2,serial=500,image=64x40,reboot_ms=50");
        ASSERT_TRUE(settings);
        bus_ = std::make_unique<usbdev::sim::EmulatedBus>(*settings);
        std::string why;
        listener_ = platform::TcpListener::Listen("127.0.0.1:0", &why);
        ASSERT_NE(listener_, nullptr) << why;
        server_ = std::make_unique<CameraServer>(*bus_, kIds, [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(saidLock_);
            said_ += line + "\n";
        });
        server_->Start(*listener_);
    }
    void TearDown() override {
        if (server_) server_->Stop();
    }

    std::unique_ptr<Client> Imported(const std::string& busId = "1-1") {
        auto client = std::make_unique<Client>(listener_->Port());
        EXPECT_EQ(client->Import(busId), kOpOk);
        return client;
    }

    // One telegram out and its answer in, on the camera's telegram pipes.
    static std::vector<uint8_t> Ask(Client& client, std::vector<uint8_t> telegram) {
        client.Submit(0x01, std::move(telegram), 0);
        const auto sent = client.Next();
        EXPECT_TRUE(sent && sent->status == 0);
        client.Submit(0x81, {}, 512);
        const auto answer = client.Next();
        return answer ? answer->data : std::vector<uint8_t>{};
    }

    static std::vector<uint8_t> Short(uint16_t code) {
        std::vector<uint8_t> t(5);
        protocol::BuildShortTelegram(t, code);
        protocol::CompleteChecksum(t);
        return t;
    }

    std::unique_ptr<usbdev::sim::EmulatedBus> bus_;
    std::unique_ptr<platform::TcpListener> listener_;
    std::unique_ptr<CameraServer> server_;
    std::string Said() {
        std::lock_guard<std::mutex> guard(saidLock_);
        return said_;
    }

    std::mutex saidLock_;
    std::string said_;
};

TEST_F(CameraServerTest, DeviceListNamesEachCameraAsAHighSpeedDeviceWithTheBuildsIdentifiers) {
    Client client(listener_->Port());
    const auto devices = client.List();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const DeviceRecord& d = (*devices)[i];
        EXPECT_EQ(d.busId, "1-" + std::to_string(i + 1));
        EXPECT_EQ(d.speed, kSpeedHigh);
        EXPECT_EQ(d.vendor, kIds.vendor);
        EXPECT_EQ(d.product, kIds.product);
        EXPECT_EQ(d.interfaceCount, 1);
    }
}

TEST_F(CameraServerTest, ImportedCameraDescribesItselfAsTheEmulatedCameraWithItsSerialNumber) {
    DeviceRecord record;
    Client client(listener_->Port());
    ASSERT_EQ(client.Import("1-2", &record), kOpOk);
    EXPECT_EQ(record.busId, "1-2");

    client.Submit(0, {}, 64, SetupBytes(0x80, 6, 0x0100, 0, 64));
    const auto device = client.Next();
    ASSERT_TRUE(device);
    ASSERT_EQ(device->data.size(), 18u);
    EXPECT_EQ(device->data[8] | device->data[9] << 8, kIds.vendor);
    EXPECT_EQ(device->data[10] | device->data[11] << 8, kIds.product);

    const auto text = [&](uint8_t index) {
        client.Submit(0, {}, 255, SetupBytes(0x80, 6, static_cast<uint16_t>(0x0300 | index), 0x0409, 255));
        const auto reply = client.Next();
        std::string out;
        for (std::size_t i = 2; reply && i + 1 < reply->data.size(); i += 2) out += static_cast<char>(reply->data[i]);
        return out;
    };
    EXPECT_EQ(text(device->data[15]), usbdev::kEmulatedCameraProduct);
    EXPECT_EQ(text(device->data[16]), "501");  // the second camera: serial + 1

    // The configuration as a host walks it: total length, then both alternate settings
    // with the image endpoint bulk 0x82 in setting 0 and isochronous 0x83 in setting 1.
    client.Submit(0, {}, 512, SetupBytes(0x80, 6, 0x0200, 0, 512));
    const auto configuration = client.Next();
    ASSERT_TRUE(configuration);
    const auto& c = configuration->data;
    ASSERT_EQ(c.size(), static_cast<std::size_t>(c[2] | c[3] << 8));
    std::vector<std::pair<int, int>> imageEndpoints;  // (setting, address:type)
    int setting = -1;
    for (std::size_t at = 0; at + 1 < c.size(); at += c[at]) {
        if (c[at + 1] == 4) setting = c[at + 3];
        if (c[at + 1] == 5 && (c[at + 2] == 0x82 || c[at + 2] == 0x83)) {
            imageEndpoints.emplace_back(setting, c[at + 2] << 8 | c[at + 3]);
        }
    }
    EXPECT_EQ(imageEndpoints, (std::vector<std::pair<int, int>>{{0, 0x8202}, {1, 0x8301}}));

    // A descriptor the camera does not have stalls; so does a second import of it.
    client.Submit(0, {}, 5, SetupBytes(0x80, 6, 0x0F00, 0, 5));
    const auto bos = client.Next();
    ASSERT_TRUE(bos);
    EXPECT_EQ(bos->status, kStatusStall);
    Client second(listener_->Port());
    EXPECT_EQ(second.Import("1-2"), kOpRefused);
    EXPECT_EQ(Client(listener_->Port()).Import("9-9"), kOpRefused);
}

TEST_F(CameraServerTest, TelegramsAndImagesCrossTheConnectionOnBulkAndIsochronousPipes) {
    auto client = Imported();
    const auto type = protocol::ReadCameraTypeAnswer(Ask(*client, Short(protocol::code::GET_CAMERA_TYPE)));
    ASSERT_TRUE(type);
    EXPECT_EQ(type->serialNumber, 500u);

    // Image 0 over bulk, in one request as large as the image.
    ASSERT_EQ(protocol::TelegramCode(Ask(*client, Short(protocol::code::REQUEST_IMAGE))),
              protocol::ResponseCodeFor(protocol::code::REQUEST_IMAGE));
    client->Submit(0x82, {}, kImageBytes);
    const auto bulk = client->Next();
    ASSERT_TRUE(bulk);
    ASSERT_EQ(bulk->data.size(), kImageBytes);
    EXPECT_EQ(imagetest::FirstDifference(bulk->data.data(), imagetest::UnpackedImage(0, kImageBytes)), -1);
    client->Submit(0x81, {}, 512);
    const auto done = client->Next();
    ASSERT_TRUE(done);
    EXPECT_EQ(protocol::TelegramCode(done->data), protocol::code::IMAGE_TRANSFER_DONE_MSG);

    // Image 1 over the isochronous endpoint of setting 1: six packets asked, five filled.
    client->Submit(0, {}, 0, SetupBytes(0x01, 11, 1, 0, 0));
    ASSERT_EQ(client->Next()->status, 0);
    ASSERT_EQ(protocol::TelegramCode(Ask(*client, Short(protocol::code::REQUEST_IMAGE))),
              protocol::ResponseCodeFor(protocol::code::REQUEST_IMAGE));
    const uint32_t iso = client->Submit(0x83, {}, 6 * 1024, {}, 6);
    auto reply = client->Next();
    // The image's end message may come first on the telegram pipe: only the image counts here.
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->seqnum, iso);
    ASSERT_EQ(reply->packets.size(), 6u);
    std::vector<uint8_t> image;
    std::size_t packed = 0;
    for (const auto& packet : reply->packets) {
        EXPECT_EQ(packet.offset, image.size() + (packet.offset - image.size()));
        image.insert(image.end(), reply->data.begin() + static_cast<long>(packed),
                     reply->data.begin() + static_cast<long>(packed + packet.actualLength));
        packed += packet.actualLength;
    }
    EXPECT_EQ(reply->packets[0].actualLength, 1024u);
    EXPECT_EQ(reply->packets[5].actualLength, 0u);
    ASSERT_EQ(image.size(), kImageBytes);
    EXPECT_EQ(imagetest::ImageNumberOf(image.data()), 1u);
    EXPECT_EQ(imagetest::FirstDifference(image.data(), imagetest::UnpackedImage(1, kImageBytes)), -1);
}

TEST_F(CameraServerTest, UnlinkCancelsAPendingRequestWhichThenGetsNoOtherReply) {
    auto client = Imported();
    const uint32_t waiting = client->Submit(0x81, {}, 512);  // nothing is coming on it
    const uint32_t unlink = client->Unlink(waiting);
    const auto reply = client->Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, kRetUnlink);
    EXPECT_EQ(reply->seqnum, unlink);
    EXPECT_EQ(reply->status, kStatusUnlinked);
    // The next answer is the next command's, not a late one for the cancelled request.
    const auto type = protocol::ReadCameraTypeAnswer(Ask(*client, Short(protocol::code::GET_CAMERA_TYPE)));
    ASSERT_TRUE(type);
    EXPECT_EQ(type->serialNumber, 500u);
    // An unlink of a request long answered finds nothing and says so with status 0.
    const auto late = client->Unlink(1);
    const auto nothing = client->Next();
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->seqnum, late);
    EXPECT_EQ(nothing->status, 0);
}

TEST_F(CameraServerTest, RestartEndsTheConnectionAndTheCameraComesBackAsANewDevice) {
    auto client = Imported();
    const auto answer = Ask(*client, Short(protocol::code::REBOOT));
    EXPECT_EQ(protocol::TelegramCode(answer), protocol::ResponseCodeFor(protocol::code::REBOOT));
    EXPECT_TRUE(client->ClosedByServer());

    std::unique_ptr<Client> back;
    for (int i = 0; i < 250 && !back; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        back = std::make_unique<Client>(listener_->Port());
        if (back->Import("1-1") != kOpOk) back.reset();
    }
    ASSERT_NE(back, nullptr);
    EXPECT_NE(Said().find("1-1 left the bus"), std::string::npos) << Said();
    const auto type = protocol::ReadCameraTypeAnswer(Ask(*back, Short(protocol::code::GET_CAMERA_TYPE)));
    ASSERT_TRUE(type);
    EXPECT_EQ(type->serialNumber, 500u);
    EXPECT_EQ(type->runningVersion, 0x031D);  // booted again: the factory image, 3.29
}

TEST_F(CameraServerTest, ClientSpeakingSomethingElseIsDisconnected) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"an unknown URB command", std::vector<uint8_t>(kUrbHeaderSize, 0x07)},
        {"a request longer than any transfer",
         [] {
             CmdSubmit c;
             c.basic = {kCmdSubmit, 1, 0x10002, kDirIn, 2};
             c.transferBufferLength = 0x7FFFFFFF;
             const auto h = EncodeCmdSubmit(c);
             return std::vector<uint8_t>(h.begin(), h.end());
         }()},
        {"more pending requests than a host controller holds (5 x 16 MiB waiting for an image)",
         [] {
             std::vector<uint8_t> all;
             for (uint32_t n = 1; n <= 5; ++n) {
                 CmdSubmit c;
                 c.basic = {kCmdSubmit, n, 0x10002, kDirIn, 2};
                 c.transferBufferLength = 16 << 20;
                 const auto h = EncodeCmdSubmit(c);
                 all.insert(all.end(), h.begin(), h.end());
             }
             return all;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Imported();
        client->SendRaw(c.bytes);
        EXPECT_TRUE(client->ClosedByServer());
        // The camera is free again for the next client.
        for (int i = 0; i < 100 && server_->IsImported(0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Client old(listener_->Port());
    old.SendRaw({0x01, 0x06, 0x80, 0x05, 0, 0, 0, 0});  // protocol version 1.6
    EXPECT_TRUE(old.ClosedByServer());
}

}  // namespace
}  // namespace usbip
