/*
 * Turns a process started with the child switch into a task runner. It opens the pipe end named on
 * its command line and waits up to task_wait seconds for one JSON task. It then sets up logging
 * tagged with the task's action and calls the registered task function with a ConnectionWrapper
 * over that pipe. The wrapper's parent probe uses the task's parent_pid, so a running task can
 * notice that its parent has gone. Any failure before or during the task returns exit status 1; a
 * finished task returns 0 after a final log flush.
 */
#include "utils/para/child_entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "utils/build_id.h"
#include "utils/error_format.h"
#include "utils/logging.h"
#include "utils/para/channel.h"
#include "utils/para/connection_wrapper.h"
#include "utils/para/task_registry.h"
#include "utils/paths.h"

namespace zv::para {

namespace {

// Seconds a new child waits for its task before it gives up.
constexpr double task_wait = 60.0;

// Doubles each percent sign so the action name shows literally inside an spdlog pattern, where %
// starts a flag; for example "50% done" becomes "50%% done".
std::string escape_pattern(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return out;
}

// The child logs to the parent's log file (appending) or to standard error;
// every line names the task.
void configure_child_logging(const std::string& action_name, const std::string& log_file) {
    spdlog::sink_ptr sink;
    // An empty log_file means no file was given, and standard error is used.
    if (!log_file.empty()) {
        try {
            sink = logging::open_file_sink(paths::from_utf8(log_file));
        } catch (const spdlog::spdlog_ex& e) {
            // A file sink that cannot be opened falls back to standard error after this note, so a
            // bad log path never stops the task.
            std::fprintf(stderr, "Para: cannot open the log file: %s\n", e.what());
        }
    }
    if (!sink) {
        sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    }
    auto logger = std::make_shared<spdlog::logger>("task", sink);
    // fmt fills {} with the escaped name first and leaves the remaining % flags for spdlog; %P
    // adds the process id to every line.
    logger->set_pattern(fmt::format("[%Y-%m-%d %H:%M:%S.%e] [%l] [{} %P] %v", escape_pattern(action_name)));
    logger->set_level(spdlog::level::debug);
    // Each line is flushed as it is written, so the log file stays complete even when the process
    // ends without a final flush.
    logger->flush_on(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

// Yields an empty string when the key is missing or its value is not a string; for log_file that
// selects standard error.
std::string text_field(const nlohmann::json& task, const char* key) {
    auto it = task.find(key);
    return it != task.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool is_child_invocation(int argc, char** argv) {
    // Only the first argument is compared, so the switch must come directly after the program
    // name.
    return argc > 1 && std::strcmp(argv[1], child_switch) == 0;
}

int run_child(int argc, char** argv) {
    std::unique_ptr<Channel> end = open_child_end(argc, argv);
    // A null end means no usable task pipe came with the command line.
    if (!end) {
        std::fputs("Para: started as a task child without a task pipe\n", stderr);
        return 1;
    }
    MessageChannel channel(std::move(end));
    nlohmann::json task;
    // Any status other than a message (closed, malformed or nothing in time) ends the child before
    // logging is set up, so this note goes to standard error.
    if (channel.receive_wait(task, task_wait) != MessageChannel::Status::message) {
        std::fputs("Para: the task child received no task from its parent\n", stderr);
        return 1;
    }
    const std::string func = text_field(task, "func");
    const std::string action = text_field(task, "action");
    // Logging is configured before anything else logs, so every later line carries the action
    // name.
    configure_child_logging(action, text_field(task, "log_file"));
    // Failure reports of the task name the build.
    set_build_id_provider(build_id::get_git_sha1_auto);

    auto parent = task.find("parent_pid");
    // A missing or non-integer parent_pid becomes -1, which makes the probe below always report
    // the parent as running.
    const int parent_pid = parent != task.end() && parent->is_number_integer() ? parent->get<int>() : -1;
    // false selects process mode, so ConnectionWrapper::ping is active and consults this probe
    // when a ping stays unanswered.
    ConnectionWrapper connection(action, std::move(channel), false,
                                 [parent_pid] { return parent_pid < 0 || parent_process_running(parent_pid); });

    const TaskFunction* function = find_task(func);
    // The parent sees this child end without a final message and reports an unexpected end.
    if (!function) {
        spdlog::error("Para: no task function is registered as \"{}\"", func);
        return 1;
    }
    // Missing args become an empty array.
    auto args = task.find("args");
    try {
        (*function)(connection, args != task.end() ? *args : nlohmann::json::array());
    } catch (const std::exception& e) {
        // Exceptions that escape the task are logged and turned into exit status 1 instead of
        // leaving main.
        spdlog::error("Para: task {} failed: {}", action, e.what());
        return 1;
    } catch (...) {
        spdlog::error("Para: task {} failed", action);
        return 1;
    }
    spdlog::default_logger()->flush();
    return 0;
}

}  // namespace zv::para
