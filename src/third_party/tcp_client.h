// A small blocking TCP client with time-outs, for local text protocols
// (TeamSpeak's ClientQuery), and host name resolution.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::third_party {

class TcpClient {
public:
    enum class ConnectError { none, timeout, refused, other };

    // Connects within `timeout_ms`; null with `error` set otherwise.
    static std::unique_ptr<TcpClient> connect(const std::string& host, int port, int timeout_ms,
                                              ConnectError& error);

    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Sends everything within `timeout_ms`; false on a time-out or failure.
    bool send_all(std::string_view data, int timeout_ms);
    // Up to 16384 bytes that arrive within `timeout_ms`; nullopt on a
    // time-out, a failure or a closed connection.
    std::optional<std::string> receive(int timeout_ms);

private:
    explicit TcpClient(std::intptr_t socket) : socket_(socket) {}
    std::intptr_t socket_;
};

// The numeric addresses `host` resolves to (itself when it is one); empty
// when it cannot be resolved.
std::vector<std::string> resolve_host(const std::string& host);

}  // namespace zv::third_party
