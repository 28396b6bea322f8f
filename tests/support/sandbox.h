// Shared test fixtures: a scratch directory removed on exit, a bounded wait,
// free loopback ports and child processes stopped by PID.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zv::test {

// A fresh directory under the system's temporary directory, removed with
// everything below it when the object goes away.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return root_ / rel; }

    // Writes `content` to `rel` (parents created) and returns the full path.
    std::filesystem::path write(const std::filesystem::path& rel, const std::string& content) const;

private:
    std::filesystem::path root_;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Polls `predicate` every `interval` until it holds or `timeout` passes.
// Returns whether it held.
bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
              std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int free_port();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool port_open(int port);

// A child process started by a test. The destructor sends SIGTERM (then
// SIGKILL after a grace period) and reaps it.
class ChildProcess {
public:
    ChildProcess() = default;
    // Starts `argv` with extra environment entries; stdout and stderr go to
    // `log_file` when given.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {},
                 const std::filesystem::path& log_file = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    int pid() const { return pid_; }
    bool running();
    // Sends `signal` and waits for the exit; returns the wait status.
    int stop(int signal = 15, std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
    // Waits for the process to end by itself; returns the wait status, or -1
    // on time-out (the process keeps running).
    int wait(std::chrono::milliseconds timeout);

private:
    int pid_ = -1;
    int status_ = -1;
};

// Runs a command to completion; returns its exit code (-1 when it could not
// start) and fills `output` with stdout and stderr together when given.
int run_command(const std::vector<std::string>& argv, std::string* output = nullptr,
                const std::map<std::string, std::string>& env = {});

}  // namespace zv::test
