/*
 * Implements TcpClient and resolve_host with POSIX sockets and poll. connect accepts only a
 * numeric address and uses a non-blocking socket, waiting for writability to bound the handshake.
 * Sends and receives then wait with poll before each system call. The descriptor is held in
 * socket_ as an integer and closed by the destructor.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "third_party/tcp_client.h"

namespace zv::third_party {

namespace {

// Retries on EINTR with the full timeout again, so a signal can stretch the wait; a time-out (0)
// or failure (-1) returns false.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

}  // namespace

std::unique_ptr<TcpClient> TcpClient::connect(const std::string& host, int port, int timeout_ms,
                                              ConnectError& error) {
    // Preset so every early return below reports other.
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
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        freeaddrinfo(found);
        return nullptr;
    }
    int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (rc != 0 && errno == EINPROGRESS) {
        if (!wait_for(fd, POLLOUT, timeout_ms)) {
            ::close(fd);
            error = ConnectError::timeout;
            return nullptr;
        }
        int so_error = 0;
        socklen_t len = sizeof so_error;
        // Once poll reports writable, SO_ERROR tells whether the handshake succeeded; it is copied
        // into errno so the refused check below serves both paths.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        rc = so_error == 0 ? 0 : -1;
        errno = so_error;
    }
    if (rc != 0) {
        error = errno == ECONNREFUSED ? ConnectError::refused : ConnectError::other;
        ::close(fd);
        return nullptr;
    }
    error = ConnectError::none;
    return std::unique_ptr<TcpClient>(new TcpClient(fd));
}

TcpClient::~TcpClient() { ::close(static_cast<int>(socket_)); }

bool TcpClient::send_all(std::string_view data, int timeout_ms) {
    const int fd = static_cast<int>(socket_);
    while (!data.empty()) {
        if (!wait_for(fd, POLLOUT, timeout_ms)) {
            return false;
        }
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
        // Each chunk gets a fresh timeout, so the whole send can take longer than timeout_ms.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> TcpClient::receive(int timeout_ms) {
    const int fd = static_cast<int>(socket_);
    if (!wait_for(fd, POLLIN, timeout_ms)) {
        return std::nullopt;
    }
    std::string buf(16384, '\0');
    ssize_t n;
    do {
        n = ::recv(fd, buf.data(), buf.size(), 0);
    } while (n < 0 && errno == EINTR);
    // 0 means the peer closed the connection, which is reported like a time-out.
    if (n <= 0) {
        return std::nullopt;
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::vector<std::string> resolve_host(const std::string& host) {
    std::vector<std::string> result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return result;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST];
        // Addresses that cannot be turned back into numeric text are skipped.
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
            result.emplace_back(text);
        }
    }
    freeaddrinfo(found);
    return result;
}

}  // namespace zv::third_party
