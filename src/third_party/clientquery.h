// TeamSpeak 3's ClientQuery: a line-based text interface of the running
// client on 127.0.0.1, asked which servers the client is connected to.
// Raw replies are never logged (they can carry a server password); the API
// key never appears in a log line.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "third_party/tcp_client.h"
#include "utils/errors.h"

namespace zv::third_party::clientquery {

inline constexpr const char* default_host = "127.0.0.1";
inline constexpr int default_port = 25639;
inline constexpr int connect_timeout_ms = 5000;
inline constexpr int io_timeout_ms = 2000;
// The bound on one whole exchange, from connect to the last reply.
inline constexpr std::chrono::seconds exchange_bound{12};

// A failure of one ClientQuery command.
class ClientQueryException : public zv::Error {
public:
    ClientQueryException(int code, std::string command, std::string message);
    std::string kind() const override { return "ClientQueryException"; }
    int code() const { return code_; }
    const std::string& command() const { return command_; }
    const std::string& client_message() const { return message_; }

private:
    int code_;
    std::string command_;
    std::string message_;
};

// A command as it may be logged: the value of "apikey=" masked.
std::string masked_command(std::string_view command);

// Whether `pieces` (a buffer split at "\n\r") form a complete reply: an
// error line among the finished pieces, or the greeting.
bool reply_complete(const std::vector<std::string>& pieces);

// Splits at every "\n\r".
std::vector<std::string> split_pieces(std::string_view buffer);

// The value of the first token "name=value" (tokens with exactly one "=").
std::optional<std::string> get_value(const std::vector<std::string>& tokens, std::string_view name);
std::vector<std::string> get_values(const std::vector<std::string>& tokens, std::string_view name);

// Splits at `separator`, dropping nothing.
std::vector<std::string> split(std::string_view text, char separator);

// Checks the last "error " piece: returns when its id is 0, throws
// ClientQueryException otherwise (code -1 when there is none or it is not
// a number).
void parse_error(const std::vector<std::string>& pieces, const std::string& command);

// One server the client is connected to, as the client reports it.
struct ConnectedServer {
    std::string ip;
    std::optional<std::string> port;
};

class ClientQuery {
public:
    // Opens the connection; false (and logged) when it cannot.
    bool connect(const std::string& host, int port);
    // Reads the greeting and authenticates when the client asks for it.
    // Returns false when authentication is needed and no key is given.
    bool init(const std::optional<std::string>& api_key);
    // Sends `cmd` and returns the reply's pieces; throws ClientQueryException.
    std::vector<std::string> run_command(const std::string& cmd);
    // Whether the client requires "auth" (its "help auth" succeeds).
    bool auth_call_present();
    void authenticate(const std::string& api_key);
    std::vector<ConnectedServer> get_servers_connected();

private:
    std::optional<std::vector<std::string>> receive();
    std::unique_ptr<TcpClient> connection_;
};

// What one exchange learnt.
struct QueryResult {
    std::vector<ConnectedServer> servers;
    // The client needed an API key and none was found.
    bool api_key_missing = false;
};

// Asks the client on host:port which servers it is connected to, on a
// thread of its own, waiting at most `exchange_bound`. Every failure is
// logged and gives an empty list.
QueryResult get_TS_servers_connected(const std::optional<std::string>& api_key,
                                     const std::string& host = default_host, int port = default_port);

}  // namespace zv::third_party::clientquery
