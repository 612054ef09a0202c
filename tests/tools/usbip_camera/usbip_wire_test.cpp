// The USB/IP records against bytes written out by hand from the protocol's layout: a
// field in the wrong place or the wrong byte order shows here, before any kernel meets it.
#include <gtest/gtest.h>

#include <vector>

#include "tools/usbip_camera/usbip_wire.h"

namespace usbip {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

template <std::size_t N>
std::vector<uint8_t> Vec(const std::array<uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

TEST(UsbipWire, OperationHeaderIsVersionCodeStatusBigEndian) {
    EXPECT_EQ(Vec(EncodeOpHeader({kVersion, kOpRepImport, kOpRefused})), Bytes({0x01, 0x11, 0x00, 0x03, 0, 0, 0, 1}));
    const auto request = Bytes({0x01, 0x11, 0x80, 0x05, 0, 0, 0, 0});
    const OpHeader h = DecodeOpHeader(std::span<const uint8_t, kOpHeaderSize>(request.data(), kOpHeaderSize));
    EXPECT_EQ(h.version, 0x0111);
    EXPECT_EQ(h.code, kOpReqDevlist);
}

TEST(UsbipWire, DeviceRecordHasItsFieldsAtTheirOffsets) {
    DeviceRecord d;
    d.path = "/sys/x";
    d.busId = "1-2";
    d.busNumber = 1;
    d.deviceNumber = 3;
    d.speed = kSpeedHigh;
    d.vendor = 0x1209;
    d.product = 0xABCD;
    d.bcdDevice = 0x0100;
    d.deviceClass = 0xFF;
    d.configurationValue = 1;
    d.configurationCount = 1;
    d.interfaceCount = 1;
    std::vector<uint8_t> out;
    AppendDeviceRecord(out, d);
    AppendInterfaceRecord(out, {0xFF, 0x01, 0x02});
    ASSERT_EQ(out.size(), kDeviceRecordSize + kInterfaceRecordSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), "/sys/x");
    EXPECT_EQ(out[255], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + 256)), "1-2");
    const std::vector<uint8_t> tail(out.begin() + 288, out.end());
    EXPECT_EQ(tail, Bytes({0, 0, 0, 1,  0, 0, 0, 3,  0, 0, 0, 3,  0x12, 0x09, 0xAB, 0xCD, 0x01, 0x00,
                           0xFF, 0, 0, 1, 1, 1,  0xFF, 0x01, 0x02, 0}));
    const DeviceRecord back = DecodeDeviceRecord(std::span<const uint8_t, kDeviceRecordSize>(out.data(), kDeviceRecordSize));
    EXPECT_EQ(back.busId, "1-2");
    EXPECT_EQ(back.product, 0xABCD);
    EXPECT_EQ(back.deviceNumber, 3u);
}

TEST(UsbipWire, TooLongTextIsCutSoThatItsEndStays) {
    DeviceRecord d;
    d.busId = std::string(40, 'b');
    std::vector<uint8_t> out;
    AppendDeviceRecord(out, d);
    ASSERT_EQ(out.size(), kDeviceRecordSize);
    EXPECT_EQ(out[256 + 31], 0);
    EXPECT_EQ(out[256 + 30], 'b');
}

TEST(UsbipWire, BusIdWithoutItsEndIsRefused) {
    std::array<uint8_t, kBusIdSize> id{};
    id.fill('1');
    EXPECT_FALSE(DecodeBusId(id).has_value());
    id[3] = 0;
    EXPECT_EQ(DecodeBusId(id).value(), "111");
}

TEST(UsbipWire, SubmitCommandReadsEveryField) {
    // A control IN request of the kernel: GET_DESCRIPTOR(device), 64 bytes.
    const auto bytes = Bytes({0, 0, 0, 1,  0, 0, 0, 7,  0, 1, 0, 2,  0, 0, 0, 1,  0, 0, 0, 0,
                              0, 0, 2, 0,  0, 0, 0, 64,  0xFF, 0xFF, 0xFF, 0xFF,  0, 0, 0, 0,  0, 0, 0, 0,
                              0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00});
    const CmdSubmit c = DecodeCmdSubmit(std::span<const uint8_t, kUrbHeaderSize>(bytes.data(), kUrbHeaderSize));
    EXPECT_EQ(c.basic.command, kCmdSubmit);
    EXPECT_EQ(c.basic.seqnum, 7u);
    EXPECT_EQ(c.basic.devid, 0x00010002u);
    EXPECT_EQ(c.basic.direction, kDirIn);
    EXPECT_EQ(c.basic.endpoint, 0u);
    EXPECT_EQ(c.transferFlags, 0x200u);
    EXPECT_EQ(c.transferBufferLength, 64);
    EXPECT_EQ(c.startFrame, -1);
    EXPECT_EQ(c.setup[1], 0x06);
    EXPECT_EQ(c.setup[6], 0x40);
    EXPECT_EQ(Vec(EncodeCmdSubmit(c)), bytes);
}

TEST(UsbipWire, RepliesPutStatusAndLengthsAfterTheBasicHeader) {
    RetSubmit r;
    r.basic = {kRetSubmit, 9, 0, 0, 0};
    r.status = kStatusStall;
    r.actualLength = 0x1234;
    r.startFrame = 5;
    r.packetCount = 2;
    r.errorCount = 1;
    const auto want = Bytes({0, 0, 0, 3,  0, 0, 0, 9,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
                             0xFF, 0xFF, 0xFF, 0xE0,  0, 0, 0x12, 0x34,  0, 0, 0, 5,  0, 0, 0, 2,  0, 0, 0, 1,
                             0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Vec(EncodeRetSubmit(r)), want);
    EXPECT_EQ(DecodeRetSubmit(std::span<const uint8_t, kUrbHeaderSize>(want.data(), kUrbHeaderSize)).status,
              kStatusStall);

    const auto unlink = EncodeRetUnlink({{kRetUnlink, 10, 0, 0, 0}, kStatusUnlinked});
    EXPECT_EQ(std::vector<uint8_t>(unlink.begin() + 16, unlink.begin() + 24), Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x98}));
    const auto command = EncodeCmdUnlink({{kCmdUnlink, 11, 0x10002, 0, 0}, 9});
    EXPECT_EQ(DecodeCmdUnlink(command).unlinkSeqnum, 9u);
    EXPECT_EQ(std::vector<uint8_t>(command.begin() + 20, command.begin() + 24), Bytes({0, 0, 0, 9}));
}

TEST(UsbipWire, IsoPacketDescriptorIsOffsetLengthActualStatus) {
    std::vector<uint8_t> out;
    AppendIsoPacket(out, {1024, 1024, 512, kStatusOverflow});
    EXPECT_EQ(out, Bytes({0, 0, 4, 0,  0, 0, 4, 0,  0, 0, 2, 0,  0xFF, 0xFF, 0xFF, 0xB5}));
    const auto back = DecodeIsoPacket(std::span<const uint8_t, kIsoDescriptorSize>(out.data(), kIsoDescriptorSize));
    EXPECT_EQ(back.actualLength, 512u);
    EXPECT_EQ(back.status, kStatusOverflow);
}

}  // namespace
}  // namespace usbip
