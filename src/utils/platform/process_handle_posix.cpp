/*
 * Tracks a child process by the pid held in native_, reaping it with waitpid and caching the
 * decoded status in returncode_, so later poll and wait calls return it without another waitpid.
 * poll checks without blocking, in 5 ms steps, until its deadline passes. wait blocks until the
 * child ends. The destructor hands a still-running child to a detached thread that reaps it.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "utils/platform/process_handle.h"

namespace zv::platform {

namespace {

// A normal exit gives its status, 3 for exit(3). Death by a signal gives the signal number
// negated, -9 for SIGKILL.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

}  // namespace

ProcessHandle::ProcessHandle(std::intptr_t native) : native_(native) {}

ProcessHandle::~ProcessHandle() {
    if (returncode_ || poll(0)) {
        return;
    }
    // The program keeps running; something must still reap it when it ends.
    const auto pid = static_cast<pid_t>(native_);
    std::thread([pid] {
        int status = 0;
        // Retries only when a signal interrupted the wait. A program that never ends keeps this
        // thread blocked for good.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::uint32_t ProcessHandle::pid() const { return static_cast<std::uint32_t>(native_); }

std::optional<int> ProcessHandle::poll(int timeout_ms) {
    if (returncode_) {
        return returncode_;
    }
    const auto pid = static_cast<pid_t>(native_);
    // With a timeout of 0 or below, the deadline has already passed, so the loop makes exactly one
    // check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            returncode_ = exit_code(status);
            return returncode_;
        }
        if (r < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ProcessHandle::wait() {
    if (returncode_) {
        return *returncode_;
    }
    int status = 0;
    pid_t r;
    while ((r = waitpid(static_cast<pid_t>(native_), &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) {
        throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    returncode_ = exit_code(status);
    return *returncode_;
}

}  // namespace zv::platform
