// Background tasks: a Para runs a registered task function in a child process
// (the launcher's own executable) and brings its progress, resolve and reject
// back to the user-interface thread. The parent polls the pipe every 0.1 s
// through the scheduler and calls the handlers from there.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/errors.h"
#include "utils/para/channel.h"
#include "utils/para/child_report.h"
#include "utils/para/connection_wrapper.h"
#include "utils/scheduler.h"

namespace zv::para {

// A misuse of a Para: sending after its end, running it twice.
class ParaError : public Error {
public:
    using Error::Error;
};

class Para : public std::enable_shared_from_this<Para> {
public:
    // Seconds between two polls, and the longest one poll waits for the end
    // of a child that has sent its final message.
    static constexpr double HANDLE_MESSAGES_INTERVAL = 0.1;
    static constexpr double JOIN_TIMEOUT_GRANULATION = 0.1;

    using ProgressHandler = std::function<void(const nlohmann::json& data, double percentage)>;
    using Handler = std::function<void(const nlohmann::json& data)>;
    // Handlers for then(); empty members are skipped.
    struct Then {
        Handler resolve;
        Handler reject;
        ProgressHandler progress;
    };

    // `func` names a registered task function; `args` (a JSON array) is
    // copied. `scheduler` defaults to default_scheduler(). Nothing runs yet.
    static std::shared_ptr<Para> create(std::string func, nlohmann::json args,
                                        std::string action_name, bool use_threads = false,
                                        Scheduler* scheduler = nullptr);

    ~Para();
    Para(const Para&) = delete;
    Para& operator=(const Para&) = delete;

    // Starts the child and the 0.1 s poll. Throws ParaError when called twice
    // or without a scheduler. A child that cannot be started (a missing
    // executable, one an antivirus blocks) does not throw: the task is
    // rejected on the first poll with start_failure_text as its `msg`.
    void run();

    // Registers each handler given, in the order resolve, reject, progress.
    Para& then(Handler resolve, Handler reject = {}, ProgressHandler progress = {});

    // Called with (data, percentage) for every progress message from now on.
    void add_progress_handler(ProgressHandler handler);
    // Called once with the final data; called at once as well when the task
    // has already ended that way.
    void add_resolve_handler(Handler handler);
    void add_reject_handler(Handler handler);

    // False once the state is "resolved" or "rejected".
    bool is_open() const;

    // Sends {command, params} to the child; `params` is left out when it is
    // null, false, 0 or empty. Throws ParaError after the task has ended.
    void send_message(const std::string& command, const nlohmann::json& params = nullptr);
    void request_termination();
    // Requests termination and forgets every handler: none of them runs.
    void request_termination_and_break_promises();

    // One poll: reads at most one message and acts on it (see the .cpp).
    // A handler that throws never runs again for this task: the final state
    // is set and the task closed before the first failure propagates. A
    // failing progress handler ends the task as rejected (the child is asked
    // to terminate, no other handler runs).
    void handle_messagequeue(double dt);

    const std::string& func() const { return func_; }
    const nlohmann::json& args() const { return args_; }
    const std::string& action_name() const { return action_name_; }
    bool use_threads() const { return use_threads_; }
    // "pending", "closingforresolve", "closingforreject", "resolved" or "rejected".
    const std::string& state() const { return state_; }
    const nlohmann::json& lastdata() const { return lastdata_; }
    const nlohmann::json& lastprogress() const { return lastprogress_; }
    // The child's process id while it is known; -1 in thread mode or before
    // run().
    int child_pid() const;

    struct ThreadChild;

private:
    Para(std::string func, nlohmann::json args, std::string action_name, bool use_threads,
         Scheduler* scheduler);

    void schedule_poll();
    bool child_ended(double timeout);
    void finish(const std::vector<Handler>& handlers, const char* final_state);
    void close_task();
    // Inside a catch block: logs the failure of a handler and keeps it in
    // `first` unless one is kept already.
    void note_handler_failure(std::exception_ptr& first);
    // Inside a catch block for a failed progress handler: ends the task.
    void end_after_progress_failure();
    void on_unexpected_end();

    std::string func_;
    nlohmann::json args_;
    std::string action_name_;
    bool use_threads_;
    Scheduler* scheduler_;
    std::string state_ = "pending";

    std::vector<ProgressHandler> progress_handler_;
    std::vector<Handler> resolve_handler_;
    std::vector<Handler> reject_handler_;
    nlohmann::json lastdata_;
    nlohmann::json lastprogress_;

    std::optional<MessageChannel> parent_conn_;
    std::shared_ptr<ChildProcess> process_;
    std::shared_ptr<ThreadChild> thread_;
    Scheduler::Handle poll_handle_ = 0;
    bool started_ = false;
};

// The message shown when a child ends without a final message.
std::string unexpected_termination_text(const std::string& action_name, int exit_code);
std::string unexpected_thread_termination_text(const std::string& action_name);
// The message of a task whose child could not be started.
std::string start_failure_text(const std::string& action_name, const std::filesystem::path& executable,
                               const std::system_error& failure);

// The way every task of the launcher starts: a Para running _protected_call
// with (func, action_name, args), with `then` registered, already running.
std::shared_ptr<Para> protected_para(const std::string& func, nlohmann::json args,
                                     const std::string& action_name,
                                     std::optional<Para::Then> then = std::nullopt,
                                     bool use_threads = false, Scheduler* scheduler = nullptr);

// The task function behind protected_para; `args` is [func, action_name,
// task arguments]. Any failure of the task, an unknown task name included,
// becomes one reject whose data holds only `details`.
void _protected_call(ConnectionWrapper& connection, const nlohmann::json& args);

// The "details" text of a reject for an unexpected failure in a task: the
// build line and the failure's stack trace, trailing white space removed.
std::string subprocess_error_details(const std::exception_ptr& failure);

// The executable started for children: the running one unless replaced
// (tests and benchmarks run children of the launcher from another program).
std::filesystem::path child_executable();
void set_child_executable(const std::filesystem::path& path);

// The log file children append to (their lines carry the task's name); empty
// makes them log to standard error.
void set_child_log_file(const std::filesystem::path& path);
std::filesystem::path child_log_file();

// The longest the launcher waits for its task children before it exits.
inline constexpr double CHILDREN_EXIT_TIMEOUT = 15.0;

// Blocks until every task child and thread this process started has ended,
// or `timeout` seconds have passed; never stops one. Logs the tasks it waits
// for and, when it gives up, those still running. True when all have ended.
// The launcher calls it before it exits.
bool wait_for_children(double timeout = CHILDREN_EXIT_TIMEOUT);
// Number of task children and threads still running or not yet reaped.
std::size_t running_children();

}  // namespace zv::para
