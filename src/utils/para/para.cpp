/*
 * Runs a named task function as a child process or as a thread and follows it from the
 * user-interface thread. Para::run starts the child, sends it the task in process mode, and
 * schedules handle_messagequeue every HANDLE_MESSAGES_INTERVAL. Each poll reads at most one
 * message; a final message moves state_ to closingforresolve or closingforreject, and once the
 * child has ended, finish runs the handlers, sets resolved or rejected, and close_task releases
 * the pipe, the child and the poll. A process-wide children list keeps every started child until
 * it ends, so wait_for_children can wait for them. protected_para routes a task through
 * _protected_call, which turns any exception into a reject carrying details.
 */
#include "utils/para/para.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "utils/error_format.h"
#include "utils/para/task_registry.h"
#include "utils/paths.h"

namespace zv::para {

namespace {

// Either of these exit codes makes unexpected_termination_text append the advice text below.
constexpr int cpp_exception_code = -529697949;     // 0xE06D7363
constexpr int access_violation_code = -1073741819;  // 0xC0000005

constexpr const char* network_interfaces_advice =
    "This is probably a bug in Libtorrent that manifests itself\n"
    "if there are more than 6 network interfaces enabled on the system.\n\n"
    "To fix the issue, disable or remove unneeded interfaces until\n"
    "you have 6 or less interfaces enabled.\n\n"
    "Control Panel -> Network status and tasks -> Change adapter settings\n"
    "Then, right-click and disable unneeded interfaces.";

// Empty until set_child_executable is called; child_executable then falls back to the running
// executable.
std::filesystem::path& child_executable_override() {
    static std::filesystem::path path;
    return path;
}

// Empty means no log file; run then sends null as log_file and the child logs to standard error.
std::filesystem::path& child_log_path() {
    static std::filesystem::path path;
    return path;
}

// Whether `params` carries anything worth sending.
bool non_empty(const nlohmann::json& params) {
    // false, zero, "" and empty arrays or objects count as empty; for example params of 0 or false
    // are left out, so the child's message has no params key.
    switch (params.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return false;
        case nlohmann::json::value_t::boolean:
            return params.get<bool>();
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return params.get<double>() != 0.0;
        case nlohmann::json::value_t::string:
            return !params.get_ref<const std::string&>().empty();
        default:
            return !params.empty();
    }
}

std::string rstrip(std::string text) {
    auto end = text.find_last_not_of(" \t\r\n\f\v");
    // Text made only of whitespace becomes empty, because npos maps to erase(0).
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// Windows' system messages end with ". " and a line break.
std::string rstrip_period(std::string text) {
    text = rstrip(std::move(text));
    // Removes every trailing period, so "Access is denied. \r\n" becomes "Access is denied".
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

}  // namespace

// --- children still running --------------------------------------------------

// A task run as a thread of this process.
struct Para::ThreadChild {
    std::thread thread;
    // Set by the thread body as its last step, on every path.
    std::atomic<bool> done{false};

    // Joins on destruction, so dropping the last owner of a running thread waits for it;
    // wait_for_children detaches threads it gives up on so this does not block.
    ~ThreadChild() {
        if (thread.joinable()) {
            thread.join();
        }
    }
};

namespace {

struct RunningProcess {
    std::shared_ptr<ChildProcess> process;
    std::string action_name;
};

struct RunningThread {
    std::shared_ptr<Para::ThreadChild> thread;
    std::string action_name;
};

struct Children {
    std::vector<RunningProcess> processes;
    std::vector<RunningThread> threads;
};

// Every child started by this process, until wait_for_children() or
// running_children() sees it ended. Touched from the user-interface thread
// only.
Children& children() {
    static Children all;
    return all;
}

void forget_ended_children() {
    auto& all = children();
    // wait(0) checks without blocking and is true once the process has ended.
    std::erase_if(all.processes, [](const RunningProcess& p) { return p.process->wait(0); });
    // Dropping a finished thread's record joins it.
    std::erase_if(all.threads, [](const RunningThread& t) { return t.thread->done.load(); });
}

std::string still_running_text() {
    std::vector<std::string> names;
    for (const auto& p : children().processes) {
        names.push_back(fmt::format("{} (process {})", p.action_name, p.process->pid()));
    }
    for (const auto& t : children().threads) {
        names.push_back(fmt::format("{} (thread)", t.action_name));
    }
    return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

std::size_t running_children() {
    forget_ended_children();
    // Reaps ended children first, so the count covers only those still running.
    return children().processes.size() + children().threads.size();
}

bool wait_for_children(double timeout) {
    using clock = std::chrono::steady_clock;
    if (running_children() == 0) {
        return true;
    }
    spdlog::info("Para: waiting up to {} s for {} task children to end: {}", timeout, running_children(),
                 still_running_text());
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout);
    // Polls every 10 ms; each call to running_children also drops ended children from the list.
    while (running_children() > 0 && clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (running_children() == 0) {
        spdlog::info("Para: every task child has ended");
        return true;
    }
    // Never stopped: a task child ends by itself once it notices that its
    // parent is gone. Threads are let go (their records stay until they end,
    // so that nothing joins them at exit).
    spdlog::error("Para: gave up waiting after {} s; still running: {}", timeout, still_running_text());
    for (auto& t : children().threads) {
        if (t.thread->thread.joinable()) {
            t.thread->thread.detach();
        }
    }
    return false;
}

// --- settings for children --------------------------------------------------

std::filesystem::path child_executable() {
    const auto& path = child_executable_override();
    // An override set with set_child_executable wins over the running executable.
    return path.empty() ? paths::running_executable_path() : path;
}

void set_child_executable(const std::filesystem::path& path) { child_executable_override() = path; }

void set_child_log_file(const std::filesystem::path& path) { child_log_path() = path; }

std::filesystem::path child_log_file() { return child_log_path(); }

// --- texts ------------------------------------------------------------------

std::string unexpected_termination_text(const std::string& action_name, int exit_code) {
    std::string text =
        fmt::format("[{}] Child process terminated unexpectedly with code {}.", action_name, exit_code);
    // Only these two exit codes get the advice; any other code gives the one-line text.
    if (exit_code == cpp_exception_code || exit_code == access_violation_code) {
        text += "\n\n\n";
        text += network_interfaces_advice;
        text += "\n";
    }
    return text;
}

std::string unexpected_thread_termination_text(const std::string& action_name) {
    return fmt::format("[{}] Child thread terminated unexpectedly.", action_name);
}

std::string start_failure_text(const std::string& action_name, const std::filesystem::path& executable,
                               const std::system_error& failure) {
    // The system message loses its trailing periods and whitespace so it fits before the
    // sentence's own period.
    return fmt::format(
        "[{}] The launcher could not start a background task: {}.\n"
        "An antivirus program may be blocking the launcher. Allow {} in your antivirus "
        "(or reinstall the launcher) and try again.",
        action_name, rstrip_period(failure.code().message()), paths::to_utf8(executable));
}

std::string subprocess_error_details(const std::exception_ptr& failure) {
    // Trailing whitespace of the report is trimmed.
    return rstrip("An error occurred in a subprocess:\n" + crash_report(failure, "\n"));
}

// --- Para -------------------------------------------------------------------

std::shared_ptr<Para> Para::create(std::string func, nlohmann::json args, std::string action_name,
                                   bool use_threads, Scheduler* scheduler) {
    // Built into a shared_ptr because schedule_poll calls shared_from_this, which needs an
    // existing shared owner.
    return std::shared_ptr<Para>(
        new Para(std::move(func), std::move(args), std::move(action_name), use_threads, scheduler));
}

Para::Para(std::string func, nlohmann::json args, std::string action_name, bool use_threads,
           Scheduler* scheduler)
    : func_(std::move(func)),
      args_(std::move(args)),
      action_name_(std::move(action_name)),
      use_threads_(use_threads),
      scheduler_(scheduler) {}

Para::~Para() {
    // A child still running stays in the children list; nothing stops it.
    if (parent_conn_) {
        parent_conn_->close();
    }
}

// -1 in thread mode, before a process was spawned, and after close_task.
int Para::child_pid() const { return process_ ? process_->pid() : -1; }

void Para::run() {
    // A Para runs once; a second run throws.
    if (started_) {
        throw ParaError(fmt::format("Para: {} has already been started", action_name_));
    }
    if (!scheduler_) {
        scheduler_ = default_scheduler();
    }
    if (!scheduler_) {
        throw ParaError(fmt::format("Para: {} cannot run without a scheduler", action_name_));
    }
    // Set only after a scheduler was found, so a run that threw for lack of one can be repeated.
    started_ = true;
    spdlog::debug("Para: {} spawning new {}", action_name_, use_threads_ ? "thread" : "process");

    if (use_threads_) {
        auto [parent_end, child_end] = make_channel_pair();
        parent_conn_.emplace(std::move(parent_end));
        auto child = std::make_shared<ThreadChild>();
        // The thread keeps a raw pointer; the ThreadChild outlives the thread body because its
        // destructor joins before it is freed.
        ThreadChild* raw = child.get();
        child->thread = std::thread([raw, func = func_, args = args_, action = action_name_,
                                     end = std::move(child_end)]() mutable {
            try {
                ConnectionWrapper connection(action, MessageChannel(std::move(end)), true);
                const TaskFunction* task = find_task(func);
                if (task) {
                    (*task)(connection, args);
                } else {
                    spdlog::error("Para: no task function is registered as \"{}\"", func);
                }
            } catch (const std::exception& e) {
                spdlog::error("Para: the thread of {} failed: {}", action, e.what());
            } catch (...) {
                spdlog::error("Para: the thread of {} failed", action);
            }
            // Reached after success, an unknown func or an exception alike, so polls and
            // forget_ended_children always see the thread end.
            raw->done = true;
        });
        thread_ = child;
        children().threads.push_back({child, action_name_});
    } else {
        SpawnedChild spawned;
        try {
            // Failure to start the process arrives as std::system_error.
            spawned = spawn_child(child_executable());
        } catch (const std::system_error& e) {
            // Nothing runs: the task ends through its reject handlers on the
            // first poll, as it would for any child that rejects.
            const std::string text = start_failure_text(action_name_, child_executable(), e);
            spdlog::error("Para: {} ({})", text, e.what());
            lastdata_ = {{"msg", text}};
            state_ = "closingforreject";
            schedule_poll();
            return;
        }
        parent_conn_.emplace(std::move(spawned.parent_end));
        process_ = std::shared_ptr<ChildProcess>(std::move(spawned.process));
        // Recorded before the task is sent, so wait_for_children tracks the process even if the
        // send fails.
        children().processes.push_back({process_, action_name_});
        // These are the fields run_child reads: func, args, action, parent_pid and log_file.
        nlohmann::json task = {{"func", func_},
                               {"args", args_},
                               {"action", action_name_},
                               {"parent_pid", current_process_id()},
                               {"log_file", child_log_file().empty()
                                                ? nlohmann::json(nullptr)
                                                : nlohmann::json(paths::to_utf8(child_log_file()))}};
        // A child that died at once shows up in the first poll.
        parent_conn_->send(task);
    }
    schedule_poll();
}

void Para::schedule_poll() {
    std::shared_ptr<Para> self = shared_from_this();
    // The callback holds self, so the Para stays alive while its poll is scheduled; close_task
    // cancels the poll and so drops that reference.
    poll_handle_ = scheduler_->schedule_interval(
        [self](double dt) { self->handle_messagequeue(dt); }, HANDLE_MESSAGES_INTERVAL);
}

Para& Para::then(Handler resolve, Handler reject, ProgressHandler progress) {
    if (resolve) {
        add_resolve_handler(std::move(resolve));
    }
    if (reject) {
        add_reject_handler(std::move(reject));
    }
    if (progress) {
        add_progress_handler(std::move(progress));
    }
    return *this;
}

void Para::add_progress_handler(ProgressHandler handler) { progress_handler_.push_back(std::move(handler)); }

void Para::add_resolve_handler(Handler handler) {
    resolve_handler_.push_back(handler);
    // A handler added after the task resolved runs at once with the final data; it is stored as
    // well.
    if (state_ == "resolved") {
        handler(lastdata_);
    }
}

void Para::add_reject_handler(Handler handler) {
    reject_handler_.push_back(handler);
    if (state_ == "rejected") {
        handler(lastdata_);
    }
}

// The closing states still count as open; only resolved and rejected are ended.
bool Para::is_open() const { return state_ != "resolved" && state_ != "rejected"; }

void Para::send_message(const std::string& command, const nlohmann::json& params) {
    if (!is_open()) {
        throw ParaError(fmt::format("Para: {}: cannot send \"{}\" to a task that has ended",
                                    action_name_, command));
    }
    nlohmann::json message = {{"command", command}};
    if (non_empty(params)) {
        message["params"] = params;
    }
    // A child that has ended (or not started yet) simply does not read it.
    if (parent_conn_) {
        parent_conn_->send(message);
    }
}

void Para::request_termination() { send_message("terminate"); }

void Para::request_termination_and_break_promises() {
    // Clearing the handlers afterwards means any final message the child still sends reaches no
    // handler.
    request_termination();
    progress_handler_.clear();
    resolve_handler_.clear();
    reject_handler_.clear();
}

// A process is waited for up to timeout seconds and a thread is polled every 1 ms; with neither,
// as after a failed spawn or close_task, the child counts as ended, which lets a failed spawn
// reject on its first poll.
bool Para::child_ended(double timeout) {
    if (process_) {
        return process_->wait(timeout);
    }
    if (thread_) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (!thread_->done) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    return true;
}

void Para::finish(const std::vector<Handler>& handlers, const char* final_state) {
    // Handlers may add handlers while they run; those run too. A handler
    // that fails does not stop the others; the task is closed before the
    // first failure goes on, so that no later poll runs the handlers again.
    std::exception_ptr failure;
    // The size is re-read on every pass, so handlers appended during the loop run too; each is
    // copied first because push_back may move the vector's storage.
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        Handler handler = handlers[i];
        try {
            handler(lastdata_);
        } catch (...) {
            note_handler_failure(failure);
        }
    }
    // Set only after every handler ran, so a handler added during the loop joins the loop instead
    // of running at once.
    state_ = final_state;
    close_task();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Must be called inside a catch block: the bare throw rethrows the exception being handled to read
// its message.
void Para::note_handler_failure(std::exception_ptr& first) {
    std::string what = "an unknown failure";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    spdlog::error("Para: a handler of {} failed: {}", action_name_, what);
    if (!first) {
        // Only the first failure is kept; later ones are only logged.
        first = std::current_exception();
    }
}

void Para::close_task() {
    if (parent_conn_) {
        parent_conn_->close();
        parent_conn_.reset();
    }
    process_.reset();
    if (thread_ && thread_->thread.joinable()) {
        // Blocks until the thread body returns.
        thread_->thread.join();
    }
    thread_.reset();
    if (poll_handle_ != 0) {
        // Cleared before cancel, so a second close_task does not cancel again.
        Scheduler::Handle handle = poll_handle_;
        poll_handle_ = 0;
        scheduler_->cancel(handle);
    }
    spdlog::debug("Para: {} joined process", action_name_);
}

void Para::end_after_progress_failure() {
    std::exception_ptr failure;
    // Like note_handler_failure, this must run inside a catch block; it is called from the
    // progress handler's catch.
    note_handler_failure(failure);
    // The task cannot be followed any more: ask the child to stop, and end
    // the task here so that its next messages never reach a handler.
    const std::string text =
        fmt::format("[{}] The task was stopped because its progress could not be shown.", action_name_);
    if (parent_conn_) {
        // Sent directly, since the handlers are cleared and the task ends here regardless of what
        // the child answers.
        parent_conn_->send({{"command", "terminate"}});
    }
    progress_handler_.clear();
    resolve_handler_.clear();
    reject_handler_.clear();
    lastdata_ = {{"msg", text}};
    // Set directly rather than through finish, so no reject handler runs.
    state_ = "rejected";
    close_task();
}

void Para::on_unexpected_end() {
    // A process reports its exit code; a thread has none.
    std::string text = process_ ? unexpected_termination_text(action_name_, process_->exit_code())
                                : unexpected_thread_termination_text(action_name_);
    spdlog::error("Para: {}", text);
    lastdata_ = {{"msg", text}};
    finish(reject_handler_, "rejected");
}

void Para::handle_messagequeue(double /*dt*/) {
    // Waits at most JOIN_TIMEOUT_GRANULATION per poll, so the scheduler is blocked only briefly;
    // the handlers run once the child has ended.
    if (state_ == "closingforreject") {
        if (child_ended(JOIN_TIMEOUT_GRANULATION)) {
            finish(reject_handler_, "rejected");
        }
        return;
    }
    if (state_ == "closingforresolve") {
        if (child_ended(JOIN_TIMEOUT_GRANULATION)) {
            finish(resolve_handler_, "resolved");
        }
        return;
    }
    // An ended task or a closed pipe has nothing more to read.
    if (!is_open() || !parent_conn_) {
        return;
    }

    // Sampled before reading: whatever a finished child wrote is in the pipe
    // by now, so "ended and nothing to read" means it ended without a final
    // message.
    const bool ended = child_ended(0);
    nlohmann::json message;
    switch (parent_conn_->receive(message)) {
        case MessageChannel::Status::message:
            break;
        case MessageChannel::Status::malformed: {
            std::string text = fmt::format("[{}] Child process sent a malformed message: {}.",
                                           action_name_, parent_conn_->error());
            spdlog::error("Para: {}", text);
            lastdata_ = {{"msg", text}};
            lastprogress_ = nullptr;
            // Closing our end lets a child blocked on the pipe notice.
            parent_conn_->close();
            // The handlers wait in closingforreject until the child has ended.
            state_ = "closingforreject";
            return;
        }
        case MessageChannel::Status::empty:
        case MessageChannel::Status::closed:
            // Nothing to read while the child is still running just means the poll waits for the
            // next interval.
            if (ended) {
                on_unexpected_end();
            }
            return;
    }

    ChildReport report = read_child_report(message);
    switch (report.kind) {
        case ChildReport::Kind::progress:
            // The size is re-read each pass, so a progress handler added by another runs for this
            // same message.
            for (std::size_t i = 0; i < progress_handler_.size(); ++i) {
                ProgressHandler handler = progress_handler_[i];
                try {
                    handler(report.data, report.percentage);
                } catch (...) {
                    // end_after_progress_failure ends the task; the handler's exception then
                    // reaches the scheduler.
                    end_after_progress_failure();
                    throw;
                }
            }
            break;
        case ChildReport::Kind::resolve:
        case ChildReport::Kind::reject:
            // The final data is kept and the handlers wait in a closing state until the child has
            // ended.
            lastdata_ = std::move(report.data);
            lastprogress_ = std::move(message);
            state_ = report.kind == ChildReport::Kind::resolve ? "closingforresolve" : "closingforreject";
            break;
        case ChildReport::Kind::ping:
            // Answering a ping keeps the child's ConnectionWrapper from suspecting that the parent
            // is gone.
            parent_conn_->send({{"command", "__pong__"}});
            break;
        case ChildReport::Kind::other:
            break;
    }
}

// --- protected tasks ----------------------------------------------------------

std::shared_ptr<Para> protected_para(const std::string& func, nlohmann::json args,
                                     const std::string& action_name, std::optional<Para::Then> then,
                                     bool use_threads, Scheduler* scheduler) {
    // The real function, the action and the arguments travel as args [func, action, args], and
    // _protected_call unpacks them in the child.
    auto para = Para::create("_protected_call",
                             nlohmann::json::array({func, action_name, std::move(args)}),
                             action_name, use_threads, scheduler);
    if (then) {
        para->then(then->resolve, then->reject, then->progress);
    }
    para->run();
    return para;
}

void _protected_call(ConnectionWrapper& connection, const nlohmann::json& args) {
    // The action for the log lines comes from args[1] when it is a string; otherwise the wrapper's
    // name is used.
    const std::string action_name = args.size() > 1 && args[1].is_string()
                                        ? args[1].get<std::string>()
                                        : connection.action_name();
    spdlog::info("Para: Starting new thread/process for: {}", action_name);
    try {
        if (!args.is_array() || args.empty() || !args[0].is_string()) {
            throw ParaError("Para: _protected_call needs the name of a task function");
        }
        const std::string func = args[0].get<std::string>();
        const TaskFunction* task = find_task(func);
        if (!task) {
            throw ParaError(fmt::format("Para: no task function is registered as \"{}\"", func));
        }
        (*task)(connection, args.size() > 2 ? args[2] : nlohmann::json::array());
    } catch (...) {
        // Any failure, an unknown function included, becomes a reject with details; the task then
        // returns normally, so a process child exits with 0 and the parent sees a reject instead
        // of an unexpected end.
        std::string details = subprocess_error_details(std::current_exception());
        spdlog::error("Para: {}", details);
        connection.reject({{"details", details}});
    }
    spdlog::info("Para: Closing thread/process for: {}", action_name);
}

}  // namespace zv::para
