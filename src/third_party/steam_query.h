// The "query_servers" task: asks every game server of the metadata whether
// it is up (an A2S_INFO request on its game port plus one) and reports one
// short status text per server, in server order, while it works and when it
// is done. Up to POOL_PROCESSES queries run at once on worker threads; only
// the task's own thread touches the answers and the pipe.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "sync/server.h"
#include "utils/errors.h"

namespace zv::para {
class ConnectionWrapper;
}

namespace zv::third_party::steam_query {

// No answer yet; in progress reports every server not yet marked down.
inline constexpr const char* RESPONSE_UNKNOWN = "?/?";
// No answer after every attempt.
inline constexpr const char* RESPONSE_DOWN = "-/-";

// Passes over the servers still unanswered.
inline constexpr int CONNECTIONS_ATTEMPTS = 3;
// Seconds one query waits for a complete reply, challenge step included.
inline constexpr double CONNECTION_TIMEOUT = 2.0;
// Upper bound (seconds) of the random delay before each query, and the
// pause before a repeated pass.
inline constexpr double MAX_SLEEP_TIMEOUT = 0.5;
// Worker threads.
inline constexpr int POOL_PROCESSES = 10;

// A server whose port is not a whole number from 0 to 65534 (the query port
// is one more): the task rejects with this text before any query.
class InvalidServerPort : public Error {
public:
    explicit InvalidServerPort(const sync::Server& server);
};

// The port a server answers status queries on: its game port plus one.
// Throws InvalidServerPort.
int query_port(const sync::Server& server);

// Each empty answer shown as RESPONSE_UNKNOWN.
std::vector<std::string> format_response(const std::vector<std::string>& answers);
// Each RESPONSE_UNKNOWN shown as RESPONSE_DOWN.
std::vector<std::string> format_response_final(const std::vector<std::string>& answers);

// Takes at most one waiting message from the parent without waiting; a
// "terminate" sets `force_termination`. Other messages are dropped.
void handle_messages(para::ConnectionWrapper& message_queue, bool& force_termination);

// One query after a random delay of up to MAX_SLEEP_TIMEOUT: `server_id`
// with "" when a complete, well-formed reply came within CONNECTION_TIMEOUT,
// RESPONSE_UNKNOWN otherwise (the failure is only logged). `cancel`, when
// given and set, ends the wait early with RESPONSE_UNKNOWN. Throws
// InvalidServerPort.
std::pair<std::size_t, std::string> query_server(std::size_t server_id, const sync::Server& server,
                                                 const std::atomic<bool>* cancel = nullptr);

// The task function: progress {msg: "progress", server_data} at the start
// and after each answer, then one resolve {msg: "Done", server_data} with
// the final texts ("" answered, RESPONSE_DOWN not), also after a
// termination request. Rejects with InvalidServerPort's text when a port is
// not a whole number.
void query_servers(para::ConnectionWrapper& message_queue, const std::vector<sync::Server>& servers);

// Registers "query_servers" (arguments: the list of Server records).
void register_steam_query_tasks();

}  // namespace zv::third_party::steam_query
