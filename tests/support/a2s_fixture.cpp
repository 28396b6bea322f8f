#include "support/a2s_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

namespace zv::test {

namespace {

const std::string kHeader("\xFF\xFF\xFF\xFF", 4);
// The request includes the query string's terminating NUL. Anything after it in a datagram is
// taken as the client's challenge.
const std::string kRequest = kHeader + std::string("TSource Engine Query\0", 21);
const std::string kChallenge("\x12\x34\x56\x78", 4);

// Each string field ends in a NUL. The name starts after 6 bytes: the 4-byte header, 'I' and one
// more byte. So the 10-byte cut of malformed mode keeps only the name's first 4 characters.
std::string info_reply(const std::string& name) {
    std::string r = kHeader + "I";
    r += '\x11';
    for (const std::string& text :
         {name, std::string("Altis"), std::string("Arma3"), std::string("Arma 3")}) {
        r += text;
        r += '\0';
    }
    r += std::string("\x92\xA3", 2);                          // app id 107410 & 0xFFFF
    r += std::string("\x05\x40\x00", 3);                      // players, max players, bots
    r += "dl";                                                // dedicated, Linux
    r += std::string("\x00\x00", 2);                          // visibility, VAC
    r += std::string("2.18.152302\0", 12);                    // version
    r += std::string("\xA1\xF6\x08", 3);                      // extra data: game port 2294
    r += std::string("bt,r218\0", 8);                         // keywords
    r += std::string("\x92\xA3\x01\x00\x00\x00\x00\x00", 8);  // game id
    return r;
}

// Binds on loopback only. Port 0 lets the kernel choose. On failure the socket is closed before
// the throw, so no descriptor leaks.
int bind_udp(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot bind a UDP port of 127.0.0.1");
    }
    return fd;
}

// Needed after binding port 0, because only the kernel knows which port it assigned.
int bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

}  // namespace

A2sResponder::A2sResponder(Mode mode, int port, std::string name) : mode_(mode), name_(std::move(name)) {
    fd_ = bind_udp(port);
    port_ = bound_port(fd_);
    thread_ = std::thread([this] { serve(); });
}

A2sResponder::~A2sResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

void A2sResponder::serve() {
    const std::string reply = info_reply(name_);
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms poll timeout bounds how long the destructor's join waits after stop_ is set.
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        // A datagram longer than 1500 bytes is truncated to this buffer by recvfrom.
        char buf[1500];
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
        if (n <= 0) {
            continue;
        }
        const std::string_view got(buf, static_cast<std::size_t>(n));
        // Datagrams that do not start with the full request are ignored and are not counted in
        // requests().
        if (got.substr(0, kRequest.size()) != kRequest) {
            continue;
        }
        ++requests_;
        // A request counts as challenged only if exactly the 4 challenge bytes follow the request,
        // with nothing more.
        const bool with_challenge = got.substr(kRequest.size()) == kChallenge;
        challenged_ += with_challenge ? 1 : 0;
        std::string answer;
        switch (mode_) {
            case Mode::challenge:
                // An unchallenged request gets the header, 'A' and the challenge, which the client
                // must append to its next request.
                answer = with_challenge ? reply : kHeader + "A" + kChallenge;
                break;
            case Mode::plain:
                answer = reply;
                break;
            case Mode::malformed:
                answer = reply.substr(0, 10);
                break;
            // Skips sendto, but the request has already been counted above.
            case Mode::silent:
                continue;
        }
        ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
    }
}

// The port is free only as of the close. Nothing stops another socket from binding it afterwards.
int free_udp_port() {
    const int fd = bind_udp(0);
    const int port = bound_port(fd);
    ::close(fd);
    return port;
}

}  // namespace zv::test
