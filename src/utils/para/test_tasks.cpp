#include "utils/para/test_tasks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "utils/para/connection_wrapper.h"
#include "utils/para/task_registry.h"

namespace zv::para {

namespace {

using Json = nlohmann::json;

// How long a waiting test task runs at most before it gives up.
constexpr auto longest_wait = std::chrono::seconds(60);

Json arg(const Json& args, std::size_t index, Json fallback = nullptr) {
    return args.is_array() && args.size() > index ? args[index] : fallback;
}

// Resolves with its arguments: {msg: "echo", args}.
void test_echo(ConnectionWrapper& con, const Json& args) {
    con.resolve({{"msg", "echo"}, {"args", args}});
}

// Sends args[0] (default 3) progress messages and a resolve at once.
void test_burst(ConnectionWrapper& con, const Json& args) {
    int count = arg(args, 0, 3).get<int>();
    for (int i = 1; i <= count; ++i) {
        con.progress({{"msg", "step " + std::to_string(i)}}, static_cast<double>(i) / count);
    }
    con.resolve({{"msg", "done"}});
}

void test_resolve_then_reject(ConnectionWrapper& con, const Json&) {
    con.resolve({{"msg", "first"}});
    con.reject({{"msg", "second"}});
}

// Returns without a final message.
void test_silent(ConnectionWrapper&, const Json&) {}

// Ends the child with exit code args[0] and no final message.
void test_exit(ConnectionWrapper&, const Json& args) {
    spdlog::default_logger()->flush();
    std::fflush(nullptr);
    std::_Exit(arg(args, 0, 1).get<int>());
}

// Fails with args[0] as the message.
void test_throw(ConnectionWrapper&, const Json& args) {
    throw std::runtime_error(arg(args, 0, "test failure").get<std::string>());
}

// Reports every command as progress {received: command}; resolves on
// "terminate", ends when the pipe breaks.
void test_commands(ConnectionWrapper& con, const Json&) {
    con.progress({{"msg", "ready"}});
    auto deadline = std::chrono::steady_clock::now() + longest_wait;
    while (!con.broken_pipe() && std::chrono::steady_clock::now() < deadline) {
        Json message = con.receive_message();
        if (message.is_null()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        con.progress({{"received", message}});
        if (message.value("command", "") == "terminate") {
            con.resolve({{"msg", "terminated"}});
            return;
        }
    }
}

// Pings its parent until the pipe counts as broken, then resolves (which
// reaches nobody) and ends.
void test_ping_wait(ConnectionWrapper& con, const Json&) {
    auto deadline = std::chrono::steady_clock::now() + longest_wait;
    while (!con.broken_pipe() && std::chrono::steady_clock::now() < deadline) {
        con.ping();
        con.receive_message();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    con.resolve({{"msg", con.broken_pipe() ? "parent gone" : "gave up"}});
}

// Writes args[0] as raw bytes into the pipe, then waits for the parent to
// close it.
void test_garbage(ConnectionWrapper& con, const Json& args) {
    con.channel().send_bytes(arg(args, 0, "\xff\xff\xff\x7f{").get<std::string>());
    auto deadline = std::chrono::steady_clock::now() + longest_wait;
    while (!con.broken_pipe() && std::chrono::steady_clock::now() < deadline) {
        con.receive_message();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

void register_test_tasks() {
    register_task("test_echo", test_echo);
    register_task("test_burst", test_burst);
    register_task("test_resolve_then_reject", test_resolve_then_reject);
    register_task("test_silent", test_silent);
    register_task("test_exit", test_exit);
    register_task("test_throw", test_throw);
    register_task("test_commands", test_commands);
    register_task("test_ping_wait", test_ping_wait);
    register_task("test_garbage", test_garbage);
}

}  // namespace zv::para
