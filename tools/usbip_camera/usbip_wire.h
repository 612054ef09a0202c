#pragma once
// The USB/IP protocol's byte layouts (version 1.1.1, as the kernel's vhci-hcd and the
// usbip tools speak it): every field big-endian, every record of fixed size. The
// operations (device list, import) come first on a fresh connection; once a device is
// imported the connection carries URB commands (submit, unlink) and their replies.
// Encoding and decoding live here only; the server never touches the bytes itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace usbip {

inline constexpr uint16_t kVersion = 0x0111;
inline constexpr uint16_t kOpReqDevlist = 0x8005;
inline constexpr uint16_t kOpRepDevlist = 0x0005;
inline constexpr uint16_t kOpReqImport = 0x8003;
inline constexpr uint16_t kOpRepImport = 0x0003;
// Operation status: 0 done, 1 refused (the device is busy, gone or unknown).
inline constexpr uint32_t kOpOk = 0;
inline constexpr uint32_t kOpRefused = 1;

inline constexpr uint32_t kCmdSubmit = 0x00000001;
inline constexpr uint32_t kCmdUnlink = 0x00000002;
inline constexpr uint32_t kRetSubmit = 0x00000003;
inline constexpr uint32_t kRetUnlink = 0x00000004;
inline constexpr uint32_t kDirOut = 0;
inline constexpr uint32_t kDirIn = 1;

inline constexpr std::size_t kOpHeaderSize = 8;
inline constexpr std::size_t kBusIdSize = 32;
inline constexpr std::size_t kPathSize = 256;
inline constexpr std::size_t kDeviceRecordSize = 312;
inline constexpr std::size_t kInterfaceRecordSize = 4;
inline constexpr std::size_t kUrbHeaderSize = 48;
inline constexpr std::size_t kIsoDescriptorSize = 16;

// The kernel's speed numbers (enum usb_device_speed).
inline constexpr uint32_t kSpeedHigh = 3;

// Errors in a reply's status, as the kernel's negative errno values.
inline constexpr int32_t kStatusStall = -32;        // -EPIPE
inline constexpr int32_t kStatusNoDevice = -19;     // -ENODEV
inline constexpr int32_t kStatusUnlinked = -104;    // -ECONNRESET
inline constexpr int32_t kStatusShutdown = -108;    // -ESHUTDOWN
inline constexpr int32_t kStatusOverflow = -75;     // -EOVERFLOW

struct OpHeader {
    uint16_t version = kVersion;
    uint16_t code = 0;
    uint32_t status = 0;
};

// One exported device as the device list and the import reply describe it.
struct DeviceRecord {
    std::string path;    // sysfs-like path, at most 255 characters
    std::string busId;   // "1-1", at most 31 characters
    uint32_t busNumber = 0;
    uint32_t deviceNumber = 0;
    uint32_t speed = kSpeedHigh;
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t bcdDevice = 0;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    uint8_t configurationValue = 0;
    uint8_t configurationCount = 0;
    uint8_t interfaceCount = 0;
};

struct InterfaceRecord {
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
};

// The first 20 bytes every URB command and reply share.
struct UrbBasic {
    uint32_t command = 0;
    uint32_t seqnum = 0;
    uint32_t devid = 0;      // bus number << 16 | device number
    uint32_t direction = 0;  // kDirOut / kDirIn
    uint32_t endpoint = 0;   // the endpoint number without its direction bit
};

struct CmdSubmit {
    UrbBasic basic;
    uint32_t transferFlags = 0;
    int32_t transferBufferLength = 0;
    int32_t startFrame = 0;
    int32_t packetCount = 0;  // isochronous packets; 0 (or -1 from some peers) otherwise
    int32_t interval = 0;
    std::array<uint8_t, 8> setup{};
};

struct RetSubmit {
    UrbBasic basic;
    int32_t status = 0;
    int32_t actualLength = 0;
    int32_t startFrame = 0;
    int32_t packetCount = 0;
    int32_t errorCount = 0;
};

struct CmdUnlink {
    UrbBasic basic;
    uint32_t unlinkSeqnum = 0;
};

struct RetUnlink {
    UrbBasic basic;
    int32_t status = 0;
};

struct IsoPacketDescriptor {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t actualLength = 0;
    int32_t status = 0;
};

std::array<uint8_t, kOpHeaderSize> EncodeOpHeader(const OpHeader& header);
OpHeader DecodeOpHeader(std::span<const uint8_t, kOpHeaderSize> bytes);

// Appends the device's 312 bytes; the interface records follow in a device list only.
void AppendDeviceRecord(std::vector<uint8_t>& out, const DeviceRecord& device);
void AppendInterfaceRecord(std::vector<uint8_t>& out, const InterfaceRecord& interface);
// The bus id an import request names (the 32 bytes after its header); nothing when it is
// not NUL-terminated within them.
std::optional<std::string> DecodeBusId(std::span<const uint8_t, kBusIdSize> bytes);

// A URB header's 48 bytes: a command is a submit or an unlink, told by `basic.command`.
UrbBasic DecodeUrbBasic(std::span<const uint8_t, kUrbHeaderSize> bytes);
CmdSubmit DecodeCmdSubmit(std::span<const uint8_t, kUrbHeaderSize> bytes);
CmdUnlink DecodeCmdUnlink(std::span<const uint8_t, kUrbHeaderSize> bytes);
std::array<uint8_t, kUrbHeaderSize> EncodeRetSubmit(const RetSubmit& reply);
std::array<uint8_t, kUrbHeaderSize> EncodeRetUnlink(const RetUnlink& reply);
// Encodings of the commands too, for a client (the tests, the attach handshake).
std::array<uint8_t, kUrbHeaderSize> EncodeCmdSubmit(const CmdSubmit& command);
std::array<uint8_t, kUrbHeaderSize> EncodeCmdUnlink(const CmdUnlink& command);
RetSubmit DecodeRetSubmit(std::span<const uint8_t, kUrbHeaderSize> bytes);
RetUnlink DecodeRetUnlink(std::span<const uint8_t, kUrbHeaderSize> bytes);

IsoPacketDescriptor DecodeIsoPacket(std::span<const uint8_t, kIsoDescriptorSize> bytes);
void AppendIsoPacket(std::vector<uint8_t>& out, const IsoPacketDescriptor& packet);

// A device list reply's device record, read back (the tests, a client).
DeviceRecord DecodeDeviceRecord(std::span<const uint8_t, kDeviceRecordSize> bytes);

}  // namespace usbip
