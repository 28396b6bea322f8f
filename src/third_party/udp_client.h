// A connected UDP socket with time-outs, for the game servers' status
// queries: one peer, datagrams in and out, and the peer's "port
// unreachable" reported as a refusal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::third_party {

class UdpClient {
public:
    enum class Error { none, timeout, refused, unresolved, other };

    // A socket connected to `host` (a name or a numeric address) and
    // `port`; null with `error` set (unresolved, other) when it cannot be
    // made.
    static std::unique_ptr<UdpClient> open(const std::string& host, int port, Error& error);

    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    // Sends one datagram; false (with `error`) when it cannot be sent.
    bool send(std::string_view datagram, Error& error);
    // The next datagram from the peer that arrives within `timeout_ms`;
    // nullopt with `error` timeout, refused (the peer's port is closed) or
    // other.
    std::optional<std::string> receive(int timeout_ms, Error& error);

private:
    explicit UdpClient(std::intptr_t socket) : socket_(socket) {}
    std::intptr_t socket_;
};

// "time-out", "refused", "unresolvable address", "socket failure" or "".
const char* error_text(UdpClient::Error error);

}  // namespace zv::third_party
