/*
 * Implements TcpClient and resolve_host with Winsock. ensure_winsock starts the library once
 * before the first socket or lookup. connect switches the socket to non-blocking mode and bounds
 * the handshake with select, while sends and receives first wait with WSAPoll. The SOCKET handle
 * is stored in socket_ as an integer and closed by the destructor.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "third_party/tcp_client.h"

namespace zv::third_party {

namespace {

void ensure_winsock() {
    // A function-local static is initialised exactly once even when several threads call in; the
    // startup result is stored but otherwise ignored.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

bool wait_for(SOCKET s, bool for_write, int timeout_ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = for_write ? POLLWRNORM : POLLRDNORM;
    // Both a time-out (0) and SOCKET_ERROR give false.
    return WSAPoll(&p, 1, timeout_ms) > 0;
}

}  // namespace

std::unique_ptr<TcpClient> TcpClient::connect(const std::string& host, int port, int timeout_ms,
                                              ConnectError& error) {
    ensure_winsock();
    error = ConnectError::other;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric hosts only, so names are not looked up here, and only the first address returned is
    // tried.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        return nullptr;
    }
    const SOCKET s = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        freeaddrinfo(found);
        return nullptr;
    }
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    int rc = ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
    freeaddrinfo(found);
    // WSAEWOULDBLOCK is how a non-blocking connect reports that the handshake is still in
    // progress.
    if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        // Windows ignores the first argument; a failed connect is signalled in the exception set
        // and a successful one in the writable set.
        const int n = select(0, nullptr, &writable, &failed, &tv);
        if (n == 0) {
            closesocket(s);
            error = ConnectError::timeout;
            return nullptr;
        }
        int so_error = 0;
        int len = sizeof so_error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
        // Either the exception set or a non-zero SO_ERROR means failure, and a refused connection
        // is told apart from other errors.
        if (FD_ISSET(s, &failed) || so_error != 0) {
            error = so_error == WSAECONNREFUSED ? ConnectError::refused : ConnectError::other;
            closesocket(s);
            return nullptr;
        }
        rc = 0;
    }
    if (rc != 0) {
        error = WSAGetLastError() == WSAECONNREFUSED ? ConnectError::refused : ConnectError::other;
        closesocket(s);
        return nullptr;
    }
    error = ConnectError::none;
    return std::unique_ptr<TcpClient>(new TcpClient(static_cast<std::intptr_t>(s)));
}

TcpClient::~TcpClient() { closesocket(static_cast<SOCKET>(socket_)); }

bool TcpClient::send_all(std::string_view data, int timeout_ms) {
    const SOCKET s = static_cast<SOCKET>(socket_);
    while (!data.empty()) {
        if (!wait_for(s, true, timeout_ms)) {
            return false;
        }
        // On WSAEWOULDBLOCK the loop waits again with a fresh timeout, so the whole send can take
        // longer than timeout_ms.
        const int n = ::send(s, data.data(), static_cast<int>(data.size()), 0);
        if (n == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEWOULDBLOCK) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> TcpClient::receive(int timeout_ms) {
    const SOCKET s = static_cast<SOCKET>(socket_);
    if (!wait_for(s, false, timeout_ms)) {
        return std::nullopt;
    }
    std::string buf(16384, '\0');
    const int n = ::recv(s, buf.data(), static_cast<int>(buf.size()), 0);
    // 0 means the peer closed the connection, which is reported like a time-out; recv is called
    // once, without retries.
    if (n <= 0) {
        return std::nullopt;
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::vector<std::string> resolve_host(const std::string& host) {
    ensure_winsock();
    std::vector<std::string> result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return result;
    }
    // Each address is converted back to numeric text, and those that fail conversion are skipped.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST) == 0) {
            result.emplace_back(text);
        }
    }
    freeaddrinfo(found);
    return result;
}

}  // namespace zv::third_party
