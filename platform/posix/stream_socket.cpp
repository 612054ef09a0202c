#include "platform/stream_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool FillAddress(const std::string& address, sockaddr_in& out, std::string* why) {
    const auto parts = SplitHostPort(address);
    out = {};
    out.sin_family = AF_INET;
    if (!parts || inet_pton(AF_INET, parts->first.c_str(), &out.sin_addr) != 1) {
        if (why) *why = "not an address of the form 127.0.0.1:3240: \"" + address + "\"";
        return false;
    }
    out.sin_port = htons(parts->second);
    return true;
}

// A TCP socket for `address`, filled into `where`; -1 and the reason otherwise.
int NewTcpSocket(const std::string& address, sockaddr_in& where, std::string* why) {
    if (!FillAddress(address, where, why)) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 && why) *why = Reason("socket");
    return fd;
}

}  // namespace

std::optional<std::pair<std::string, uint16_t>> SplitHostPort(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return std::nullopt;
    const std::string port = address.substr(colon + 1);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned long number = std::stoul(port);
    if (number > 65535) return std::nullopt;
    return std::make_pair(address.substr(0, colon), static_cast<uint16_t>(number));
}

bool IsIpv4Endpoint(const std::string& address) {
    sockaddr_in where{};
    return FillAddress(address, where, nullptr);
}

StreamSocket::~StreamSocket() { ::close(descriptor_); }

bool StreamSocket::ReadExact(std::span<uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::recv(descriptor_, bytes.data() + done, bytes.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool StreamSocket::WriteAll(std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a peer that went away is an error to report, not a signal that ends
        // the program.
        const ssize_t n = ::send(descriptor_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

void StreamSocket::Shutdown() { ::shutdown(descriptor_, SHUT_RDWR); }

void StreamSocket::SendAtOnce() {
    const int on = 1;
    ::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::unique_ptr<TcpListener> TcpListener::Listen(const std::string& address, std::string* why) {
    sockaddr_in where{};
    const int fd = NewTcpSocket(address, where, why);
    if (fd < 0) return nullptr;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 8) != 0) {
        if (why) *why = Reason(("cannot listen on " + address).c_str());
        ::close(fd);
        return nullptr;
    }
    socklen_t length = sizeof where;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    return std::unique_ptr<TcpListener>(new TcpListener(fd, ntohs(where.sin_port)));
}

TcpListener::~TcpListener() { ::close(descriptor_); }

std::unique_ptr<StreamSocket> TcpListener::Accept() {
    for (;;) {
        const int fd = ::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return std::make_unique<StreamSocket>(fd);
        if (errno != EINTR && errno != ECONNABORTED) return nullptr;
    }
}

// shutdown on a listening socket makes a blocked accept return with EINVAL on Linux.
void TcpListener::Close() { ::shutdown(descriptor_, SHUT_RDWR); }

std::unique_ptr<StreamSocket> ConnectTcp(const std::string& address, std::string* why) {
    sockaddr_in where{};
    const int fd = NewTcpSocket(address, where, why);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        if (why) *why = Reason(("cannot connect to " + address).c_str());
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<StreamSocket>(fd);
}

std::pair<std::unique_ptr<StreamSocket>, std::unique_ptr<StreamSocket>> StreamSocketPair() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    return {std::make_unique<StreamSocket>(fds[0]), std::make_unique<StreamSocket>(fds[1])};
}

}  // namespace platform
