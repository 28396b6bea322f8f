/*
 * Talks to a TeamSpeak 3 client's ClientQuery port over TCP and extracts which servers it is
 * connected to. Replies arrive as pieces separated by "\n\r"; receive keeps reading until
 * reply_complete sees a finished "error " line or the greeting, then parse_error turns a non-zero
 * error id into ClientQueryException. A ClientQuery is used in order: connect, init (greeting,
 * then auth when asked for), then commands; a failed send or read drops connection_, after which
 * every command fails with code -2. get_TS_servers_connected runs that sequence on a detached
 * thread and gives up after exchange_bound.
 */
#include "third_party/clientquery.h"

#include <future>
#include <thread>

#include <spdlog/spdlog.h>

namespace zv::third_party::clientquery {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Searching resumes after the inserted text, so a `to` that contains `from` is not replaced again;
// "a\sb\sc" with "\s" to " " gives "a b c".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

ClientQueryException::ClientQueryException(int code, std::string command, std::string message)
    : zv::Error("Teamspeak command: '" + masked_command(command) + "' returned error " + std::to_string(code) + ": " +
                message),
      code_(code),
      command_(masked_command(command)),
      message_(std::move(message)) {}

// Keeps "apikey=" and replaces only its value, up to the next space, line break, "|" or the end,
// with "***": "auth apikey=abc x" becomes "auth apikey=*** x". Every occurrence is masked, and the
// search restarts after the key so the stars are not scanned.
std::string masked_command(std::string_view command) {
    std::string out(command);
    static constexpr std::string_view key = "apikey=";
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + key.size())) {
        std::size_t end = out.find_first_of(" \n\r|", at + key.size());
        if (end == std::string::npos) {
            end = out.size();
        }
        out.replace(at + key.size(), end - at - key.size(), "***");
    }
    return out;
}

// Always returns at least one piece; text after the last "\n\r" is the final piece, empty when the
// buffer ends with it, so "a\n\rb\n\r" gives "a", "b" and "".
std::vector<std::string> split_pieces(std::string_view buffer) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = buffer.find("\n\r", start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(buffer.substr(start));
            return pieces;
        }
        pieces.emplace_back(buffer.substr(start, at - start));
        start = at + 2;
    }
}

// The last piece is left out of the error search because it may still be arriving. The greeting
// counts as complete once its "selected schandlerid=" line is terminated, which makes it second to
// last.
bool reply_complete(const std::vector<std::string>& pieces) {
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (starts_with(pieces[i], "error ")) {
            return true;
        }
    }
    return pieces.size() >= 2 && pieces.front() == "TS3 Client" &&
           starts_with(pieces[pieces.size() - 2], "selected schandlerid=");
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Tokens with no "=" or more than one are ignored, so "msg=a=b" matches nothing; repeated names
// are all returned in token order.
std::vector<std::string> get_values(const std::vector<std::string>& tokens, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& token : tokens) {
        const std::size_t eq = token.find('=');
        if (eq == std::string::npos || token.find('=', eq + 1) != std::string::npos) {
            continue;
        }
        if (std::string_view(token).substr(0, eq) == name) {
            values.push_back(token.substr(eq + 1));
        }
    }
    return values;
}

std::optional<std::string> get_value(const std::vector<std::string>& tokens, std::string_view name) {
    auto values = get_values(tokens, name);
    if (values.empty()) {
        return std::nullopt;
    }
    return values.front();
}

// The last error line wins when there are several. Its text after "error " is split at spaces, so
// "error id=0 msg=ok" yields id 0 and returns quietly.
void parse_error(const std::vector<std::string>& pieces, const std::string& command) {
    const std::string* error_line = nullptr;
    for (const auto& piece : pieces) {
        if (starts_with(piece, "error ")) {
            error_line = &piece;
        }
    }
    if (error_line == nullptr) {
        throw ClientQueryException(-1, "<unknown>", "No error code in response from Teamspeak");
    }
    std::vector<std::string> tokens = split(std::string_view(*error_line).substr(6), ' ');
    const auto id_text = get_value(tokens, "id");
    const std::string message = replace_all(get_value(tokens, "msg").value_or(""), "\\s", " ");
    int id = -1;
    // At most nine digits keeps stoi from overflowing; a missing, signed or non-numeric id stays
    // -1 and throws.
    if (id_text && !id_text->empty() && id_text->size() <= 9 &&
        id_text->find_first_not_of("0123456789") == std::string::npos) {
        id = std::stoi(*id_text);
    }
    if (id == 0) {
        return;
    }
    spdlog::info("ClientQuery: id: {}, message: {}", id, message);
    throw ClientQueryException(id, command, message);
}

bool ClientQuery::connect(const std::string& host, int port) {
    TcpClient::ConnectError error = TcpClient::ConnectError::none;
    connection_ = TcpClient::connect(host, port, connect_timeout_ms, error);
    if (connection_) {
        return true;
    }
    switch (error) {
    case TcpClient::ConnectError::timeout:
        spdlog::info("ClientQuery: Connection refused! (timeout)");
        break;
    case TcpClient::ConnectError::refused:
        spdlog::info("ClientQuery: Connection refused!");
        break;
    default:
        spdlog::info("ClientQuery: Could not connect to {}:{}", host, port);
        break;
    }
    return false;
}

// One deadline of io_timeout_ms covers every read of a reply, each read given only the
// milliseconds left. The whole buffer is re-split after each read; a failed read or an expired
// deadline resets connection_ and yields nullopt.
std::optional<std::vector<std::string>> ClientQuery::receive() {
    if (!connection_) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(io_timeout_ms);
    std::string buffer;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        std::optional<std::string> data = left > 0 ? connection_->receive(static_cast<int>(left)) : std::nullopt;
        if (!data) {
            connection_.reset();
            return std::nullopt;
        }
        buffer += *data;
        auto pieces = split_pieces(buffer);
        if (reply_complete(pieces)) {
            return pieces;
        }
    }
}

// A failed send resets connection_, so receive yields nullopt and this throws code -2, as it does
// when there is no connection at all.
std::vector<std::string> ClientQuery::run_command(const std::string& cmd) {
    if (connection_ && !connection_->send_all(cmd + "\n", io_timeout_ms)) {
        connection_.reset();
    }
    const auto reply = receive();
    if (!reply) {
        throw ClientQueryException(-2, cmd, "Connection closed by Teamspeak client!");
    }
    parse_error(*reply, cmd);
    return *reply;
}

// Error 1538 answers false; any other ClientQueryException propagates.
bool ClientQuery::auth_call_present() {
    try {
        run_command("help auth");
        return true;
    } catch (const ClientQueryException& e) {
        if (e.code() == 1538) {
            return false;
        }
        throw;
    }
}

void ClientQuery::authenticate(const std::string& api_key) { run_command("auth apikey=" + api_key); }

// The greeting is read first so its lines are not taken as the first command's reply.
bool ClientQuery::init(const std::optional<std::string>& api_key) {
    if (!receive()) {
        throw ClientQueryException(-2, "<greeting>", "Connection closed by Teamspeak client!");
    }
    if (!auth_call_present()) {
        return true;
    }
    if (!api_key) {
        spdlog::warn("ClientQuery: Teamspeak clientquery requires api_key but it could not be found on disk");
        return false;
    }
    authenticate(*api_key);
    return true;
}

// The first reply line lists handlers separated by "|": "schandlerid=1|schandlerid=2" gives
// handlers 1 and 2; a non-numeric id throws.
std::vector<ConnectedServer> ClientQuery::get_servers_connected() {
    const auto reply = run_command("serverconnectionhandlerlist");
    std::vector<int> handlers;
    for (const auto& id : get_values(split(reply.front(), '|'), "schandlerid")) {
        if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) {
            throw ClientQueryException(-1, "serverconnectionhandlerlist", "schandlerid is not a number");
        }
        handlers.push_back(std::stoi(id));
    }
    std::vector<ConnectedServer> servers;
    // Each handler is selected with "use" before "serverconnectinfo"; a 1794 error skips that
    // handler, and a reply without "ip" adds nothing.
    for (const int handler : handlers) {
        try {
            run_command("use " + std::to_string(handler));
            const auto info = run_command("serverconnectinfo");
            const auto tokens = split(info.front(), ' ');
            if (auto ip = get_value(tokens, "ip")) {
                servers.push_back({*ip, get_value(tokens, "port")});
            }
        } catch (const ClientQueryException& e) {
            if (e.code() != 1794) {
                throw;
            }
        }
    }
    return servers;
}

// The task lives in a shared_ptr that the detached thread also holds, so it survives this function
// returning after exchange_bound; its late result is then discarded.
QueryResult get_TS_servers_connected(const std::optional<std::string>& api_key, const std::string& host, int port) {
    auto work = std::make_shared<std::packaged_task<QueryResult()>>([api_key, host, port] {
        QueryResult result;
        try {
            ClientQuery query;
            if (!query.connect(host, port)) {
                return result;
            }
            if (!query.init(api_key)) {
                result.api_key_missing = true;
                return result;
            }
            result.servers = query.get_servers_connected();
        } catch (const zv::Error& e) {
            spdlog::info("ClientQuery: {}", e.what());
        } catch (const std::exception& e) {
            spdlog::info("ClientQuery: unexpected failure: {}", e.what());
        }
        return result;
    });
    auto answer = work->get_future();
    std::thread([work] { (*work)(); }).detach();
    if (answer.wait_for(exchange_bound) != std::future_status::ready) {
        spdlog::info("ClientQuery: The Teamspeak client did not answer in time");
        return {};
    }
    return answer.get();
}

}  // namespace zv::third_party::clientquery
