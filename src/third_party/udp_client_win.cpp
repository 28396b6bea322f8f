/*
 * Implements UdpClient with Winsock, following the POSIX version: Winsock is started once, the
 * host is resolved, and a datagram socket is connected to the first address. receive waits with
 * WSAPoll before recv. Winsock error codes pass through error_of, so a peer's closed port surfaces
 * as Error::refused. Interrupted calls are not retried here.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "third_party/udp_client.h"

namespace zv::third_party {

namespace {

// The function-local static runs WSAStartup once per process, even with concurrent callers. Its
// result is ignored; a failed start shows up as a failing socket call, which gives Error::other.
void ensure_winsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Windows reports a peer's closed UDP port (ICMP port unreachable) on the
// next receive as WSAECONNRESET.
UdpClient::Error error_of(int code) {
    return code == WSAECONNRESET || code == WSAECONNREFUSED ? UdpClient::Error::refused
                                                            : UdpClient::Error::other;
}

}  // namespace

std::unique_ptr<UdpClient> UdpClient::open(const std::string& host, int port, Error& error) {
    ensure_winsock();
    // As on POSIX, error names the stage that failed: unresolved for the lookup, other for socket
    // or connect.
    error = Error::unresolved;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        return nullptr;
    }
    error = Error::other;
    const SOCKET s = ::socket(found->ai_family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        freeaddrinfo(found);
        return nullptr;
    }
    const int rc = ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
    freeaddrinfo(found);
    if (rc != 0) {
        closesocket(s);
        return nullptr;
    }
    error = Error::none;
    return std::unique_ptr<UdpClient>(new UdpClient(static_cast<std::intptr_t>(s)));
}

// The handle is stored as intptr_t and cast back to SOCKET for each call.
UdpClient::~UdpClient() { closesocket(static_cast<SOCKET>(socket_)); }

bool UdpClient::send(std::string_view datagram, Error& error) {
    const SOCKET s = static_cast<SOCKET>(socket_);
    if (::send(s, datagram.data(), static_cast<int>(datagram.size()), 0) == SOCKET_ERROR) {
        error = error_of(WSAGetLastError());
        return false;
    }
    error = Error::none;
    return true;
}

std::optional<std::string> UdpClient::receive(int timeout_ms, Error& error) {
    const SOCKET s = static_cast<SOCKET>(socket_);
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    // POLLRDNORM waits for ordinary readable data; a 0 result is the timeout and SOCKET_ERROR
    // gives Error::other.
    const int rc = WSAPoll(&p, 1, timeout_ms);
    if (rc == 0) {
        error = Error::timeout;
        return std::nullopt;
    }
    if (rc == SOCKET_ERROR) {
        error = Error::other;
        return std::nullopt;
    }
    // The buffer holds any UDP datagram, then is resized to the received byte count.
    std::string buf(65536, '\0');
    const int n = ::recv(s, buf.data(), static_cast<int>(buf.size()), 0);
    if (n == SOCKET_ERROR) {
        error = error_of(WSAGetLastError());
        return std::nullopt;
    }
    buf.resize(static_cast<std::size_t>(n));
    error = Error::none;
    return buf;
}

}  // namespace zv::third_party
