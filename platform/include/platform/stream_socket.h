#pragma once
// TCP byte streams for the programs that serve or reach a device over the network: a
// listener on one address, connected streams read and written whole, and a shutdown that
// wakes a thread blocked in a read or an accept. Built on POSIX only.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace platform {

class StreamSocket {
public:
    explicit StreamSocket(int descriptor) : descriptor_(descriptor) {}
    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Reads exactly `bytes.size()` bytes; false when the peer closed or the stream failed
    // or was shut down first.
    bool ReadExact(std::span<uint8_t> bytes);
    // Writes all of `bytes`; false when the stream failed or was shut down.
    bool WriteAll(std::span<const uint8_t> bytes);
    // Ends both directions: a read blocked in another thread returns false, the peer sees
    // the end of the stream. The descriptor stays open until the object goes.
    void Shutdown();
    // Turns off the small-packet delay: a request and its answer are small records that
    // must not wait for each other.
    void SendAtOnce();
    int NativeDescriptor() const { return descriptor_; }

private:
    int descriptor_;
};

class TcpListener {
public:
    // Listens on `address` ("127.0.0.1:3240"; port 0 picks a free one). nullptr and the
    // reason in `why` when the address is malformed or cannot be bound.
    static std::unique_ptr<TcpListener> Listen(const std::string& address, std::string* why);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // The next connection; nullptr once Close was called or the listener failed.
    std::unique_ptr<StreamSocket> Accept();
    // Wakes a thread blocked in Accept; later accepts return nullptr.
    void Close();
    uint16_t Port() const { return port_; }

private:
    TcpListener(int descriptor, uint16_t port) : descriptor_(descriptor), port_(port) {}
    int descriptor_;
    uint16_t port_;
};

// Connects to "host:port" (numeric IPv4 address); nullptr and the reason otherwise.
std::unique_ptr<StreamSocket> ConnectTcp(const std::string& address, std::string* why);

// Two connected streams in this process (tests).
std::pair<std::unique_ptr<StreamSocket>, std::unique_ptr<StreamSocket>> StreamSocketPair();

// Splits "host:port"; nothing when the form or the port is wrong.
std::optional<std::pair<std::string, uint16_t>> SplitHostPort(const std::string& address);
// Whether `address` is a numeric IPv4 address and a port ("127.0.0.1:3240").
bool IsIpv4Endpoint(const std::string& address);

}  // namespace platform
