/*
 * Runs the server status task. query_servers validates every port, then feeds the unanswered
 * servers to a QueryPool whose worker threads each call query_server, which waits a random delay
 * and performs one A2S_INFO exchange through ask_info. Results return through the pool's result
 * queue to the task thread, which alone updates the answers and talks to the parent, polling it
 * for a terminate message between waits. Up to CONNECTIONS_ATTEMPTS passes retry the servers still
 * unanswered, and a final resolve turns the remaining unknowns into RESPONSE_DOWN.
 */
#include "third_party/steam_query.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "third_party/a2s.h"
#include "third_party/udp_client.h"
#include "utils/para/connection_wrapper.h"
#include "utils/para/task_registry.h"

namespace zv::third_party::steam_query {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often waits look at the cancel flag and the parent's messages.
constexpr milliseconds kSlice(50);
// Challenge answers accepted in one query; a server that keeps asking
// for a new one never answers.
constexpr int kMaxChallenges = 3;

// Truncates toward zero: MAX_SLEEP_TIMEOUT 0.5 gives 500 ms and CONNECTION_TIMEOUT 2.0 gives 2000
// ms.
milliseconds ms(double seconds) { return milliseconds(static_cast<long long>(seconds * 1000)); }

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// Sleeps `duration` in slices; false when `cancel` was set meanwhile.
bool sleep_unless_cancelled(milliseconds duration, const std::atomic<bool>* cancel) {
    const auto end = Clock::now() + duration;
    while (!cancelled(cancel)) {
        // The remaining time is recomputed each round, so the last slice is shortened: a 120 ms
        // sleep runs as 50, 50 and 20 ms.
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
        if (left <= milliseconds(0)) {
            return true;
        }
        std::this_thread::sleep_for(std::min(left, kSlice));
    }
    return false;
}

milliseconds random_delay() {
    // One engine per thread, so worker threads draw delays without sharing or locking a generator.
    thread_local std::mt19937 engine(std::random_device{}());
    // Both bounds are inclusive, so delays range from 0 to 500 ms.
    std::uniform_int_distribution<long long> spread(0, ms(MAX_SLEEP_TIMEOUT).count());
    return milliseconds(spread(engine));
}

// Why a query failed: summary is the short cause and details names the peer; query_server only
// logs both.
struct QueryFailure {
    std::string summary;
    std::string details;
};

// One A2S_INFO exchange with `host`:`port` within CONNECTION_TIMEOUT,
// answering a challenge by repeating the request with it. Empty on
// success.
std::optional<QueryFailure> ask_info(const std::string& host, int port, const std::atomic<bool>* cancel) {
    const std::string peer = fmt::format("{}:{}", host, port);
    UdpClient::Error error;
    auto client = UdpClient::open(host, port, error);
    if (!client) {
        return QueryFailure{error_text(error), fmt::format("cannot open a UDP socket to {}", peer)};
    }
    if (!client->send(a2s::info_request(), error)) {
        return QueryFailure{error_text(error), fmt::format("the request to {} could not be sent", peer)};
    }
    // One deadline covers the whole exchange, challenge round trips included.
    const auto deadline = Clock::now() + ms(CONNECTION_TIMEOUT);
    int challenges = 0;
    while (true) {
        if (cancelled(cancel)) {
            return QueryFailure{"cancelled", fmt::format("the query of {} was cancelled", peer)};
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left <= milliseconds(0)) {
            return QueryFailure{
                "time-out", fmt::format("no complete reply from {} within {} s", peer, CONNECTION_TIMEOUT)};
        }
        // Each receive waits at most one 50 ms slice, so the cancel flag is checked between them;
        // a receive time-out only loops back to the deadline check.
        const auto datagram = client->receive(static_cast<int>(std::min(left, kSlice).count()), error);
        if (!datagram) {
            if (error == UdpClient::Error::timeout) {
                continue;
            }
            return QueryFailure{error_text(error), fmt::format("receiving from {} failed", peer)};
        }
        const a2s::Reply reply = a2s::parse_reply(*datagram);
        switch (reply.kind) {
            case a2s::Reply::Kind::info:
                return std::nullopt;
            case a2s::Reply::Kind::challenge:
                // Three challenges are answered; the fourth ends the query, reporting a count of 4
                // in the details.
                if (++challenges > kMaxChallenges) {
                    return QueryFailure{
                        "malformed reply",
                        fmt::format("{} asked for a new challenge {} times", peer, challenges)};
                }
                if (!client->send(a2s::info_request(reply.challenge), error)) {
                    return QueryFailure{error_text(error),
                                        fmt::format("the challenged request to {} could not be sent", peer)};
                }
                // The deadline is not reset, so the challenged reply must still arrive within the
                // original CONNECTION_TIMEOUT.
                continue;
            case a2s::Reply::Kind::malformed:
                return QueryFailure{"malformed reply", fmt::format("{} sent {}", peer, reply.problem)};
        }
    }
}

// Worker threads running query_server; results come back in the order in
// which they finish.
class QueryPool {
public:
    using Result = std::pair<std::size_t, std::string>;

    // Threads start at once and block in work() until submit queues a job.
    explicit QueryPool(int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }
    // close also runs here, so the threads are joined even when the owner never called close; a
    // repeated close finds no joinable thread.
    ~QueryPool() { close(); }
    QueryPool(const QueryPool&) = delete;
    QueryPool& operator=(const QueryPool&) = delete;

    void submit(std::size_t id, const sync::Server& server) {
        {
            std::lock_guard lock(mutex_);
            jobs_.emplace_back(id, server);
        }
        jobs_ready_.notify_one();
    }

    // The next finished query within `timeout`.
    std::optional<Result> next(milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wake-ups; mutex_ is released while waiting so
        // workers can push results.
        if (!results_ready_.wait_for(lock, timeout, [&] { return !results_.empty(); })) {
            return std::nullopt;
        }
        Result r = std::move(results_.front());
        results_.pop_front();
        return r;
    }

    // Drops the queued queries, ends the running ones early and waits for
    // the threads.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            // Workers check closing_ before taking a job, so setting it and clearing the queue
            // under one lock means no queued job starts after close.
            jobs_.clear();
        }
        // The atomic flag reaches query_server calls already running, ending their delays and
        // receives within about one slice.
        cancel_ = true;
        jobs_ready_.notify_all();
        for (auto& t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
    }

private:
    void work() {
        while (true) {
            std::pair<std::size_t, sync::Server> job;
            {
                std::unique_lock lock(mutex_);
                jobs_ready_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
                if (closing_) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Preset to RESPONSE_UNKNOWN so a query that throws still yields a result; otherwise
            // the task thread's remaining count for the pass would never reach zero.
            Result result{job.first, RESPONSE_UNKNOWN};
            try {
                result = query_server(job.first, job.second, &cancel_);
            } catch (const std::exception& e) {
                spdlog::error("query_server: [{}] Exception encountered: {}", job.first, e.what());
            }
            {
                std::lock_guard lock(mutex_);
                results_.push_back(std::move(result));
            }
            results_ready_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable jobs_ready_;
    std::condition_variable results_ready_;
    std::deque<std::pair<std::size_t, sync::Server>> jobs_;
    std::deque<Result> results_;
    // Guarded by mutex_, unlike cancel_, which query_server reads without the lock.
    bool closing_ = false;
    std::atomic<bool> cancel_{false};
    std::vector<std::thread> threads_;
};

json report(const char* msg, const std::vector<std::string>& server_data) {
    return {{"msg", msg}, {"server_data", server_data}};
}

// Handles the parent's messages; a vanished parent counts as a termination
// request.
bool termination_wanted(para::ConnectionWrapper& message_queue, bool& force_termination) {
    // A broken pipe after the ping is treated like a terminate message and is logged only once,
    // because force_termination is then already set.
    handle_messages(message_queue, force_termination);
    message_queue.ping();
    if (message_queue.broken_pipe() && !force_termination) {
        spdlog::warn("query_servers: The parent process is gone");
        force_termination = true;
    }
    return force_termination;
}

}  // namespace

InvalidServerPort::InvalidServerPort(const sync::Server& server)
    : Error(fmt::format(
          "The game server \"{}\" has the port \"{}\", which is not a whole number from 0 to 65534.\n"
          "Its status cannot be queried. Please report this to the community's administrators.",
          server.name, server.port)) {}

int query_port(const sync::Server& server) {
    const std::string& text = server.port;
    // The digit check rejects a minus sign, which from_chars would accept, and the empty text;
    // from_chars then reports overflow and the end check catches leftovers.
    const bool digits =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    int port = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The cap is 65534 so the port plus one still fits 65535: "2302" gives 2303, while "65535" or
    // "99999999999" throws.
    if (!digits || ec != std::errc() || end != text.data() + text.size() || port > 65534) {
        throw InvalidServerPort(server);
    }
    return port + 1;
}

std::vector<std::string> format_response(const std::vector<std::string>& answers) {
    std::vector<std::string> out = answers;
    for (auto& a : out) {
        // An answered server ("") shows as RESPONSE_UNKNOWN during progress, the same as one still
        // pending.
        if (a.empty()) {
            a = RESPONSE_UNKNOWN;
        }
    }
    return out;
}

std::vector<std::string> format_response_final(const std::vector<std::string>& answers) {
    std::vector<std::string> out = answers;
    for (auto& a : out) {
        if (a == RESPONSE_UNKNOWN) {
            a = RESPONSE_DOWN;
        }
    }
    return out;
}

void handle_messages(para::ConnectionWrapper& message_queue, bool& force_termination) {
    const json message = message_queue.receive_message();
    // value() with a null default tolerates a missing command key; a non-object message or any
    // other command is ignored.
    if (message.is_object() && message.value("command", json()) == "terminate") {
        spdlog::info("query_servers wants termination");
        force_termination = true;
    }
}

std::pair<std::size_t, std::string> query_server(std::size_t server_id, const sync::Server& server,
                                                 const std::atomic<bool>* cancel) {
    // Validation comes before the delay, so an invalid port throws without waiting.
    const int port = query_port(server);
    if (!sleep_unless_cancelled(random_delay(), cancel)) {
        return {server_id, RESPONSE_UNKNOWN};
    }
    spdlog::info("query_server: [{}] Querying server {} at {}:{}", server_id, server.name, server.ip, port);
    if (const auto failure = ask_info(server.ip, port, cancel)) {
        spdlog::info("query_server: [{}] Exception encountered: {}", server_id, failure->summary);
        spdlog::info("query_server: [{}] Exception details: {}", server_id, failure->details);
        return {server_id, RESPONSE_UNKNOWN};
    }
    // The empty string marks success; format_response_final keeps it while format_response hides
    // it.
    return {server_id, ""};
}

void query_servers(para::ConnectionWrapper& message_queue, const std::vector<sync::Server>& servers) {
    bool force_termination = false;
    std::vector<std::string> shown;
    for (const auto& s : servers) {
        shown.push_back(s.to_string());
    }
    spdlog::info("query_servers: Querying servers: [{}]", fmt::join(shown, ", "));
    // Every port is checked before anything is sent, so one bad server rejects the whole task and
    // no progress is reported.
    try {
        for (const auto& s : servers) {
            query_port(s);
        }
    } catch (const InvalidServerPort& e) {
        spdlog::error("query_servers: {}", e.message());
        message_queue.reject({{"msg", e.message()}});
        return;
    }

    // Index i of answers belongs to servers[i]; the pool hands that index back with each result
    // because results arrive in finishing order.
    std::vector<std::string> answers(servers.size(), RESPONSE_UNKNOWN);
    QueryPool pool(POOL_PROCESSES);
    message_queue.progress(report("progress", format_response(answers)), 0);

    // With CONNECTIONS_ATTEMPTS 3, pass 0 queries every server and passes 1 and 2 query only those
    // still RESPONSE_UNKNOWN after a pause; the loop stops early once none is pending.
    for (int pass = 0; pass < CONNECTIONS_ATTEMPTS; ++pass) {
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (answers[i] == RESPONSE_UNKNOWN) {
                pending.push_back(i);
            }
        }
        if (pending.empty()) {
            break;
        }
        // The pause between passes polls the parent every slice, so a terminate request cuts it
        // short.
        if (pass > 0) {
            const auto end = Clock::now() + ms(MAX_SLEEP_TIMEOUT);
            while (Clock::now() < end && !termination_wanted(message_queue, force_termination)) {
                std::this_thread::sleep_for(kSlice);
            }
        }
        if (!force_termination) {
            for (const std::size_t i : pending) {
                pool.submit(i, servers[i]);
            }
        }
        // After a termination request nothing was submitted, so there is nothing to wait for.
        std::size_t remaining = force_termination ? 0 : pending.size();
        while (true) {
            // Checked before each wait, so a terminate request is noticed within about 100 ms even
            // while results are outstanding; queries still running are left to pool.close.
            if (termination_wanted(message_queue, force_termination)) {
                spdlog::info("query_servers: Received termination request. Stopping...");
                break;
            }
            if (remaining == 0) {
                break;
            }
            const auto result = pool.next(kSlice * 2);
            if (!result) {
                continue;
            }
            --remaining;
            // A server answered in this pass keeps "", so later passes skip it.
            answers[result->first] = result->second;
            spdlog::info("query_servers: Players: {}", result->second);
            message_queue.progress(report("progress", format_response(answers)), 0);
        }
        if (force_termination) {
            spdlog::info("query_servers: Received termination request. Stopping... (2)");
            break;
        }
    }
    // The resolve is sent before pool.close joins the workers, and also after termination, so the
    // parent always receives final texts; close then cancels queries still running.
    message_queue.resolve(report("Done", format_response_final(answers)));
    pool.close();
}

void register_steam_query_tasks() {
    para::register_task("query_servers", [](para::ConnectionWrapper& connection, const json& args) {
        // args.at(0) throws when no argument was given; the list is converted with nlohmann's get.
        query_servers(connection, args.at(0).get<std::vector<sync::Server>>());
    });
}

}  // namespace zv::third_party::steam_query
