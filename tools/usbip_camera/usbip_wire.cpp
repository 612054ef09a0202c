#include "tools/usbip_camera/usbip_wire.h"

#include <algorithm>

namespace usbip {
namespace {

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Append32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    out.insert(out.end(), b, b + 4);
}
void Append16(std::vector<uint8_t>& out, uint16_t v) {
    uint8_t b[2];
    Put16(b, v);
    out.insert(out.end(), b, b + 2);
}
// A NUL-padded text field of `size` bytes; longer text is cut so the NUL always fits.
void AppendText(std::vector<uint8_t>& out, const std::string& text, std::size_t size) {
    const std::size_t kept = std::min(text.size(), size - 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept));
    out.insert(out.end(), size - kept, 0);
}
std::string TextField(const uint8_t* p, std::size_t size) {
    const auto* end = std::find(p, p + size, 0);
    return std::string(p, end);
}

void PutBasic(uint8_t* p, const UrbBasic& basic) {
    Put32(p, basic.command);
    Put32(p + 4, basic.seqnum);
    Put32(p + 8, basic.devid);
    Put32(p + 12, basic.direction);
    Put32(p + 16, basic.endpoint);
}

}  // namespace

std::array<uint8_t, kOpHeaderSize> EncodeOpHeader(const OpHeader& header) {
    std::array<uint8_t, kOpHeaderSize> out{};
    Put16(out.data(), header.version);
    Put16(out.data() + 2, header.code);
    Put32(out.data() + 4, header.status);
    return out;
}

OpHeader DecodeOpHeader(std::span<const uint8_t, kOpHeaderSize> bytes) {
    return {Get16(bytes.data()), Get16(bytes.data() + 2), Get32(bytes.data() + 4)};
}

void AppendDeviceRecord(std::vector<uint8_t>& out, const DeviceRecord& device) {
    AppendText(out, device.path, kPathSize);
    AppendText(out, device.busId, kBusIdSize);
    Append32(out, device.busNumber);
    Append32(out, device.deviceNumber);
    Append32(out, device.speed);
    Append16(out, device.vendor);
    Append16(out, device.product);
    Append16(out, device.bcdDevice);
    out.insert(out.end(), {device.deviceClass, device.deviceSubClass, device.deviceProtocol,
                           device.configurationValue, device.configurationCount, device.interfaceCount});
}

DeviceRecord DecodeDeviceRecord(std::span<const uint8_t, kDeviceRecordSize> bytes) {
    const uint8_t* p = bytes.data();
    DeviceRecord d;
    d.path = TextField(p, kPathSize);
    d.busId = TextField(p + kPathSize, kBusIdSize);
    p += kPathSize + kBusIdSize;
    d.busNumber = Get32(p);
    d.deviceNumber = Get32(p + 4);
    d.speed = Get32(p + 8);
    d.vendor = Get16(p + 12);
    d.product = Get16(p + 14);
    d.bcdDevice = Get16(p + 16);
    d.deviceClass = p[18];
    d.deviceSubClass = p[19];
    d.deviceProtocol = p[20];
    d.configurationValue = p[21];
    d.configurationCount = p[22];
    d.interfaceCount = p[23];
    return d;
}

void AppendInterfaceRecord(std::vector<uint8_t>& out, const InterfaceRecord& interface) {
    out.insert(out.end(), {interface.interfaceClass, interface.interfaceSubClass, interface.interfaceProtocol, 0});
}

std::optional<std::string> DecodeBusId(std::span<const uint8_t, kBusIdSize> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    if (end == bytes.end()) return std::nullopt;
    return std::string(bytes.begin(), end);
}

UrbBasic DecodeUrbBasic(std::span<const uint8_t, kUrbHeaderSize> bytes) {
    const uint8_t* p = bytes.data();
    return {Get32(p), Get32(p + 4), Get32(p + 8), Get32(p + 12), Get32(p + 16)};
}

CmdSubmit DecodeCmdSubmit(std::span<const uint8_t, kUrbHeaderSize> bytes) {
    const uint8_t* p = bytes.data();
    CmdSubmit c;
    c.basic = DecodeUrbBasic(bytes);
    c.transferFlags = Get32(p + 20);
    c.transferBufferLength = static_cast<int32_t>(Get32(p + 24));
    c.startFrame = static_cast<int32_t>(Get32(p + 28));
    c.packetCount = static_cast<int32_t>(Get32(p + 32));
    c.interval = static_cast<int32_t>(Get32(p + 36));
    std::copy(p + 40, p + 48, c.setup.begin());
    return c;
}

std::array<uint8_t, kUrbHeaderSize> EncodeCmdSubmit(const CmdSubmit& c) {
    std::array<uint8_t, kUrbHeaderSize> out{};
    uint8_t* p = out.data();
    PutBasic(p, c.basic);
    Put32(p + 20, c.transferFlags);
    Put32(p + 24, static_cast<uint32_t>(c.transferBufferLength));
    Put32(p + 28, static_cast<uint32_t>(c.startFrame));
    Put32(p + 32, static_cast<uint32_t>(c.packetCount));
    Put32(p + 36, static_cast<uint32_t>(c.interval));
    std::copy(c.setup.begin(), c.setup.end(), p + 40);
    return out;
}

CmdUnlink DecodeCmdUnlink(std::span<const uint8_t, kUrbHeaderSize> bytes) {
    return {DecodeUrbBasic(bytes), Get32(bytes.data() + 20)};
}

std::array<uint8_t, kUrbHeaderSize> EncodeCmdUnlink(const CmdUnlink& c) {
    std::array<uint8_t, kUrbHeaderSize> out{};
    PutBasic(out.data(), c.basic);
    Put32(out.data() + 20, c.unlinkSeqnum);
    return out;
}

std::array<uint8_t, kUrbHeaderSize> EncodeRetSubmit(const RetSubmit& r) {
    std::array<uint8_t, kUrbHeaderSize> out{};
    uint8_t* p = out.data();
    PutBasic(p, r.basic);
    Put32(p + 20, static_cast<uint32_t>(r.status));
    Put32(p + 24, static_cast<uint32_t>(r.actualLength));
    Put32(p + 28, static_cast<uint32_t>(r.startFrame));
    Put32(p + 32, static_cast<uint32_t>(r.packetCount));
    Put32(p + 36, static_cast<uint32_t>(r.errorCount));
    return out;
}

RetSubmit DecodeRetSubmit(std::span<const uint8_t, kUrbHeaderSize> bytes) {
    const uint8_t* p = bytes.data();
    RetSubmit r;
    r.basic = DecodeUrbBasic(bytes);
    r.status = static_cast<int32_t>(Get32(p + 20));
    r.actualLength = static_cast<int32_t>(Get32(p + 24));
    r.startFrame = static_cast<int32_t>(Get32(p + 28));
    r.packetCount = static_cast<int32_t>(Get32(p + 32));
    r.errorCount = static_cast<int32_t>(Get32(p + 36));
    return r;
}

std::array<uint8_t, kUrbHeaderSize> EncodeRetUnlink(const RetUnlink& r) {
    std::array<uint8_t, kUrbHeaderSize> out{};
    PutBasic(out.data(), r.basic);
    Put32(out.data() + 20, static_cast<uint32_t>(r.status));
    return out;
}

RetUnlink DecodeRetUnlink(std::span<const uint8_t, kUrbHeaderSize> bytes) {
    return {DecodeUrbBasic(bytes), static_cast<int32_t>(Get32(bytes.data() + 20))};
}

IsoPacketDescriptor DecodeIsoPacket(std::span<const uint8_t, kIsoDescriptorSize> bytes) {
    const uint8_t* p = bytes.data();
    return {Get32(p), Get32(p + 4), Get32(p + 8), static_cast<int32_t>(Get32(p + 12))};
}

void AppendIsoPacket(std::vector<uint8_t>& out, const IsoPacketDescriptor& packet) {
    Append32(out, packet.offset);
    Append32(out, packet.length);
    Append32(out, packet.actualLength);
    Append32(out, static_cast<uint32_t>(packet.status));
}

}  // namespace usbip
