#pragma once
// A USB/IP client for the tests, speaking the protocol as the kernel's vhci-hcd does: the
// device list and the import on a fresh connection, then URB submits and unlinks with
// their replies read back in whatever order they come.
#include <sys/socket.h>
#include <sys/time.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/stream_socket.h"
#include "tools/usbip_camera/usbip_wire.h"

namespace usbiptest {

using namespace usbip;

struct Reply {
    uint32_t command = 0;  // kRetSubmit or kRetUnlink
    uint32_t seqnum = 0;
    int32_t status = 0;
    std::vector<uint8_t> data;                // IN data, packed for isochronous requests
    std::vector<IsoPacketDescriptor> packets; // isochronous requests only
};

class Client {
public:
    explicit Client(uint16_t port) {
        std::string why;
        socket_ = platform::ConnectTcp("127.0.0.1:" + std::to_string(port), &why);
        if (socket_) {
            // A server that never answers fails the test instead of hanging it.
            timeval limit{5, 0};
            setsockopt(socket_->NativeDescriptor(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
    }
    bool Connected() const { return socket_ != nullptr; }

    std::optional<std::vector<DeviceRecord>> List() {
        const auto header = EncodeOpHeader({kVersion, kOpReqDevlist, 0});
        std::array<uint8_t, kOpHeaderSize> reply{};
        std::array<uint8_t, 4> count{};
        if (!socket_->WriteAll(header) || !socket_->ReadExact(reply) || !socket_->ReadExact(count)) return std::nullopt;
        std::vector<DeviceRecord> devices;
        for (uint32_t n = static_cast<uint32_t>(count[0] << 24 | count[1] << 16 | count[2] << 8 | count[3]); n > 0; --n) {
            std::array<uint8_t, kDeviceRecordSize> record{};
            if (!socket_->ReadExact(record)) return std::nullopt;
            devices.push_back(DecodeDeviceRecord(record));
            std::vector<uint8_t> interfaces(devices.back().interfaceCount * kInterfaceRecordSize);
            if (!socket_->ReadExact(interfaces)) return std::nullopt;
        }
        return devices;
    }

    // The import's status (kOpOk, kOpRefused); nothing when the connection failed.
    std::optional<uint32_t> Import(const std::string& busId, DeviceRecord* record = nullptr) {
        std::vector<uint8_t> request(kOpHeaderSize + kBusIdSize, 0);
        const auto header = EncodeOpHeader({kVersion, kOpReqImport, 0});
        std::copy(header.begin(), header.end(), request.begin());
        std::copy(busId.begin(), busId.end(), request.begin() + kOpHeaderSize);
        std::array<uint8_t, kOpHeaderSize> reply{};
        if (!socket_->WriteAll(request) || !socket_->ReadExact(reply)) return std::nullopt;
        const uint32_t status = DecodeOpHeader(reply).status;
        if (status == kOpOk) {
            std::array<uint8_t, kDeviceRecordSize> bytes{};
            if (!socket_->ReadExact(bytes)) return std::nullopt;
            if (record) *record = DecodeDeviceRecord(bytes);
        }
        return status;
    }

    uint32_t Submit(uint8_t endpoint, std::vector<uint8_t> outData, uint32_t inLength,
                    const std::array<uint8_t, 8>& setup = {}, uint32_t isoPackets = 0, uint32_t isoPacketSize = 1024) {
        const bool in = (endpoint & 0x80) != 0 || (endpoint == 0 && (setup[0] & 0x80) != 0);
        CmdSubmit c;
        c.basic = {kCmdSubmit, ++seqnum_, 0x10002, in ? kDirIn : kDirOut, endpoint & 0x0Fu};
        c.transferBufferLength = static_cast<int32_t>(in ? inLength : outData.size());
        c.packetCount = static_cast<int32_t>(isoPackets);
        c.setup = setup;
        std::vector<uint8_t> bytes;
        const auto header = EncodeCmdSubmit(c);
        bytes.insert(bytes.end(), header.begin(), header.end());
        if (!in) bytes.insert(bytes.end(), outData.begin(), outData.end());
        for (uint32_t i = 0; i < isoPackets; ++i) AppendIsoPacket(bytes, {i * isoPacketSize, isoPacketSize, 0, 0});
        submitted_[c.basic.seqnum] = {in, isoPackets};
        socket_->WriteAll(bytes);
        return c.basic.seqnum;
    }

    uint32_t Unlink(uint32_t seqnum) {
        const auto bytes = EncodeCmdUnlink({{kCmdUnlink, ++seqnum_, 0x10002, 0, 0}, seqnum});
        socket_->WriteAll(bytes);
        return seqnum_;
    }

    void SendRaw(const std::vector<uint8_t>& bytes) { socket_->WriteAll(bytes); }

    // The next reply; nothing when the connection ended (or nothing came in 5 s).
    std::optional<Reply> Next() {
        std::array<uint8_t, kUrbHeaderSize> header{};
        if (!socket_->ReadExact(header)) return std::nullopt;
        Reply reply;
        const UrbBasic basic = DecodeUrbBasic(header);
        reply.command = basic.command;
        reply.seqnum = basic.seqnum;
        if (basic.command == kRetUnlink) {
            reply.status = DecodeRetUnlink(header).status;
            return reply;
        }
        const RetSubmit r = DecodeRetSubmit(header);
        reply.status = r.status;
        const auto [in, packets] = submitted_[basic.seqnum];
        if (in) {
            reply.data.resize(static_cast<std::size_t>(r.actualLength));
            if (!socket_->ReadExact(reply.data)) return std::nullopt;
        }
        for (uint32_t i = 0; i < packets; ++i) {
            std::array<uint8_t, kIsoDescriptorSize> d{};
            if (!socket_->ReadExact(d)) return std::nullopt;
            reply.packets.push_back(DecodeIsoPacket(d));
        }
        return reply;
    }

    // Whether the server has closed the connection (a read meets its end).
    // A read that times out is not an end.
    bool ClosedByServer() {
        uint8_t byte = 0;
        return ::recv(socket_->NativeDescriptor(), &byte, 1, 0) == 0;
    }

private:
    std::unique_ptr<platform::StreamSocket> socket_;
    uint32_t seqnum_ = 0;
    std::map<uint32_t, std::pair<bool, uint32_t>> submitted_;
};

inline std::array<uint8_t, 8> SetupBytes(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
    return {type, request, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(index),
            static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
}

}  // namespace usbiptest
