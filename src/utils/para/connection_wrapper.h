// The child's end of a task's pipe: what every task function receives as its
// first argument. Sending never fails for the caller; a broken pipe is logged
// and remembered in broken_pipe().
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/para/channel.h"

namespace zv::para {

class ConnectionWrapper {
public:
    // Seconds between two pings, and the longest wait for an answer before
    // the parent is looked for.
    static constexpr double PING_SEND_INTERVAL = 5.0;
    static constexpr double PING_MAX_TIMEOUT = 10.0;

    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;
    // Whether the parent process still exists.
    using ParentProbe = std::function<bool()>;

    // `parent_running` and `clock` default to the real ones (the process
    // that started this one, steady_clock).
    ConnectionWrapper(std::string action_name, MessageChannel con, bool use_threads,
                      ParentProbe parent_running = {}, Clock clock = {});

    ConnectionWrapper(const ConnectionWrapper&) = delete;
    ConnectionWrapper& operator=(const ConnectionWrapper&) = delete;

    // Reports intermediate progress: {action, status: "progress", data, percentage}.
    void progress(const nlohmann::json& data = nullptr, double percentage = 0.0);
    // Final success; the parent reads nothing after it.
    void resolve(const nlohmann::json& data = nullptr);
    // Final failure; by convention `data` holds `msg` (and `details` for
    // unexpected failures).
    void reject(const nlohmann::json& data = nullptr);

    // The next command from the parent, or null when none is waiting. Never
    // waits. Answers to pings are consumed here and never returned.
    nlohmann::json receive_message();

    // Sends a ping every PING_SEND_INTERVAL seconds; when one stays
    // unanswered for PING_MAX_TIMEOUT seconds and the parent process is gone,
    // sets broken_pipe(). Does nothing in thread mode.
    void ping();

    bool is_parent_running() const;

    const std::string& action_name() const { return action_name_; }
    bool broken_pipe() const { return broken_pipe_; }
    bool received_ping_response() const { return received_ping_response_; }
    bool use_threads() const { return use_threads_; }

    // The message layer underneath (tests that send raw bytes).
    MessageChannel& channel() { return con_; }

private:
    void send_message(const nlohmann::json& message);

    std::string action_name_;
    MessageChannel con_;
    bool broken_pipe_ = false;
    bool send_failure_logged_ = false;
    bool receive_failure_logged_ = false;
    bool received_ping_response_ = true;
    double ping_sent_at_ = 0.0;
    bool use_threads_ = false;
    ParentProbe parent_running_;
    Clock clock_;
};

}  // namespace zv::para
