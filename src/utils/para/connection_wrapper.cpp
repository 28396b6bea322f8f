/*
 * Gives a task function its side of the pipe. progress, resolve and reject wrap data into status
 * messages, receive_message returns commands from the parent, and ping keeps a heartbeat in
 * process mode. Failures on the channel set broken_pipe_ instead of throwing, and the send and
 * receive paths each log their first failure only. ping_sent_at_ and received_ping_response_ are
 * shared: ping sends a ping and clears the flag, and only receive_message sets it again when a
 * __pong__ arrives, so a task must keep calling receive_message for its pings to count as
 * answered.
 */
#include "utils/para/connection_wrapper.h"

#include <chrono>

#include <spdlog/spdlog.h>

namespace zv::para {

namespace {

double steady_seconds() {
    using namespace std::chrono;
    // Seconds since steady_clock's epoch; only differences between readings are used.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ConnectionWrapper::ConnectionWrapper(std::string action_name, MessageChannel con,
                                     bool use_threads, ParentProbe parent_running, Clock clock)
    : action_name_(std::move(action_name)),
      con_(std::move(con)),
      use_threads_(use_threads),
      parent_running_(std::move(parent_running)),
      clock_(clock ? std::move(clock) : Clock(steady_seconds)) {
    // received_ping_response_ starts true, so the first ping goes out once PING_SEND_INTERVAL has
    // passed since construction.
    ping_sent_at_ = clock_();
}

void ConnectionWrapper::send_message(const nlohmann::json& message) {
    if (!con_.send(message)) {
        // Logged once: a task may go on sending long after its parent left.
        if (!send_failure_logged_) {
            spdlog::error(
                "ConnectionWrapper: _send_message({}): Broken pipe! The remote process has probably "
                "terminated.",
                action_name_);
            send_failure_logged_ = true;
        }
        // Set on every failed send, including those whose log line was suppressed.
        broken_pipe_ = true;
    }
}

void ConnectionWrapper::progress(const nlohmann::json& data, double percentage) {
    send_message({{"action", action_name_},
                  {"status", "progress"},
                  {"data", data},
                  {"percentage", percentage}});
}

void ConnectionWrapper::resolve(const nlohmann::json& data) {
    send_message({{"action", action_name_}, {"status", "resolve"}, {"data", data}});
}

void ConnectionWrapper::reject(const nlohmann::json& data) {
    send_message({{"action", action_name_}, {"status", "reject"}, {"data", data}});
}

nlohmann::json ConnectionWrapper::receive_message() {
    for (;;) {
        nlohmann::json message;
        switch (con_.receive(message)) {
            case MessageChannel::Status::empty:
                // Nothing waiting: return null at once.
                return nullptr;
            case MessageChannel::Status::closed:
            // A malformed frame is treated like a closed pipe, since the decoder yields nothing
            // after it.
            case MessageChannel::Status::malformed:
                // Logged once: a task may keep polling for commands.
                if (!receive_failure_logged_) {
                    spdlog::error(
                        "ConnectionWrapper: receive_message: Broken pipe! The remote process has "
                        "probably terminated.");
                    receive_failure_logged_ = true;
                }
                broken_pipe_ = true;
                return nullptr;
            case MessageChannel::Status::message:
                break;
        }
        auto command = message.find("command");
        // A pong is swallowed and reading goes on, so one call may consume several pongs before it
        // returns a real command or null.
        if (command != message.end() && *command == "__pong__") {
            spdlog::debug("Received pong!");
            received_ping_response_ = true;
            continue;
        }
        return message;
    }
}

void ConnectionWrapper::ping() {
    // In thread mode the parent is this same process, so there is nothing to probe.
    if (use_threads_) {
        return;
    }
    const double now = clock_();
    // With the defaults, a ping sent at t=100 and still unanswered at t=110.5 is overdue (10.5 >
    // 10), and only then is the parent probed; if it is still running, nothing is marked and the
    // wait goes on.
    if (!received_ping_response_ && now - ping_sent_at_ > PING_MAX_TIMEOUT) {
        if (!is_parent_running()) {
            spdlog::error(
                "ConnectionWrapper: receive_message: Broken pipe! The remote process has not "
                "answered the ping request.");
            broken_pipe_ = true;
            spdlog::debug("Ping timeout!");
            return;
        }
    }
    // No new ping while one is outstanding, nor within 5 seconds of the last; with a pong received
    // and the last ping at t=100, a call at t=105 sends nothing and one at t=105.1 sends.
    if (!received_ping_response_ || now - ping_sent_at_ <= PING_SEND_INTERVAL) {
        return;
    }
    send_message({{"action", action_name_}, {"status", "__ping__"}});
    spdlog::debug("Sending ping!");
    ping_sent_at_ = now;
    // Stays false until receive_message reads the parent's __pong__.
    received_ping_response_ = false;
}

bool ConnectionWrapper::is_parent_running() const {
    // Without a probe the parent counts as running, so an unanswered ping never sets broken_pipe_.
    return parent_running_ ? parent_running_() : true;
}

}  // namespace zv::para
