/*
 * Implements UdpClient with POSIX sockets. open resolves the host, makes a datagram socket for the
 * first address found and connects it, so send and receive talk to that one peer only. Both retry
 * system calls interrupted by EINTR, and map ECONNREFUSED, which a connected socket reports after
 * the peer's port-unreachable answer, to Error::refused. The object owns the descriptor and closes
 * it in its destructor.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "third_party/udp_client.h"

namespace zv::third_party {

std::unique_ptr<UdpClient> UdpClient::open(const std::string& host, int port, Error& error) {
    // error is set before each stage, so an early return reports that stage: unresolved for the
    // lookup, other for socket or connect.
    error = Error::unresolved;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        return nullptr;
    }
    error = Error::other;
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        freeaddrinfo(found);
        return nullptr;
    }
    // Connected, the socket takes datagrams from that peer only and learns
    // of its closed port from the ICMP answer.
    const int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (rc != 0) {
        ::close(fd);
        return nullptr;
    }
    error = Error::none;
    return std::unique_ptr<UdpClient>(new UdpClient(fd));
}

UdpClient::~UdpClient() { ::close(static_cast<int>(socket_)); }

bool UdpClient::send(std::string_view datagram, Error& error) {
    const int fd = static_cast<int>(socket_);
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a failed send into an error return instead of a SIGPIPE signal.
        n = ::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno == ECONNREFUSED ? Error::refused : Error::other;
        return false;
    }
    error = Error::none;
    return true;
}

std::optional<std::string> UdpClient::receive(int timeout_ms, Error& error) {
    const int fd = static_cast<int>(socket_);
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        // Each EINTR retry starts the full timeout again; a negative timeout_ms waits without
        // limit.
        rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        error = Error::timeout;
        return std::nullopt;
    }
    if (rc < 0) {
        error = Error::other;
        return std::nullopt;
    }
    // 65536 bytes holds any UDP datagram. The string is cut to the received length, so an empty
    // datagram gives "" rather than nullopt.
    std::string buf(65536, '\0');
    ssize_t n;
    do {
        n = ::recv(fd, buf.data(), buf.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno == ECONNREFUSED ? Error::refused : Error::other;
        return std::nullopt;
    }
    buf.resize(static_cast<std::size_t>(n));
    error = Error::none;
    return buf;
}

}  // namespace zv::third_party
