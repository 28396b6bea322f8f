// A handle to a started program: whether it has ended, and its exit code.
#pragma once

#include <cstdint>
#include <optional>

namespace zv::platform {

class ProcessHandle {
public:
    // Takes ownership of a native handle: a process HANDLE on Windows, a
    // child's process id elsewhere.
    explicit ProcessHandle(std::intptr_t native);
    virtual ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // Waits at most `timeout_ms` milliseconds (0: not at all) for the program
    // to end; its exit code, or nullopt while it still runs. On POSIX a
    // program ended by a signal gives minus the signal number.
    std::optional<int> poll(int timeout_ms = 0);
    // Waits without limit; the exit code.
    int wait();

    // Absent until the program is known to have ended.
    const std::optional<int>& returncode() const { return returncode_; }
    std::uint32_t pid() const;

private:
    std::intptr_t native_;
    std::optional<int> returncode_;
};

}  // namespace zv::platform
