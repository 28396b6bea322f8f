// The duplex byte pipe between a task's parent and its child, the child
// process itself, and the message layer on top of the pipe. The operating
// system parts live in channel_posix.cpp (socketpair, posix_spawn) and
// channel_win.cpp (two anonymous pipes, CreateProcessW).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "utils/para/frames.h"

namespace zv::para {

// One end of the pipe.
class Channel {
public:
    enum class ReadStatus { data, empty, closed };

    virtual ~Channel() = default;
    // Writes every byte, waiting while the pipe is full. False when the other
    // end is gone or the write fails otherwise.
    virtual bool write_all(std::string_view bytes) = 0;
    // Appends at most `max` bytes that are already waiting to `out` without
    // waiting. `closed` when the other end is gone (or this end was closed).
    virtual ReadStatus read_available(std::string& out, std::size_t max) = 0;
    // Waits up to `timeout` seconds until bytes (or the end) can be read.
    virtual bool wait_readable(double timeout) = 0;
    // Releases this end; later writes fail and reads report `closed`.
    virtual void close() = 0;
};

// A task child started from the launcher's executable.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual int pid() const = 0;
    // Waits up to `timeout` seconds for the end; true once it has ended. The
    // process is reaped by the first call that sees its end.
    virtual bool wait(double timeout) = 0;
    // The exit code once ended: the status given to exit(), or on POSIX the
    // negated number of the signal that ended it; on Windows the process's
    // exit code as a signed 32-bit number.
    virtual int exit_code() const = 0;
};

struct SpawnedChild {
    std::unique_ptr<Channel> parent_end;
    std::unique_ptr<ChildProcess> process;
};

// Starts `executable` with the hidden child switch; the child end of a new
// pipe is the only handle it inherits. Throws std::system_error on failure.
SpawnedChild spawn_child(const std::filesystem::path& executable);

// Both ends of a new pipe inside this process (thread mode).
std::pair<std::unique_ptr<Channel>, std::unique_ptr<Channel>> make_channel_pair();

// In a task child: the child end of the pipe handed over by spawn_child, or
// null when the command line or the process does not carry one.
std::unique_ptr<Channel> open_child_end(int argc, char** argv);

int current_process_id();

// Whether the process that started this one with spawn_child, `parent_pid`,
// is still running. A failure to find out counts as running.
bool parent_process_running(int parent_pid);

// Whole JSON messages over a Channel.
class MessageChannel {
public:
    enum class Status { message, empty, closed, malformed };

    explicit MessageChannel(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}

    // Sends one message; false when the pipe is broken.
    bool send(const nlohmann::json& message);
    // Sends bytes as they are, outside the framing (tests of the decoder).
    bool send_bytes(std::string_view bytes);
    // Takes one message without waiting. `malformed` once the stream broke
    // its framing (see error()); nothing is read after that.
    Status receive(nlohmann::json& message);
    // Reads what is waiting and tells whether a whole message (or a
    // malformed frame) is ready for receive().
    bool message_waiting();
    // Like receive() but waits up to `timeout` seconds for a message.
    Status receive_wait(nlohmann::json& message, double timeout);
    const std::string& error() const { return decoder_.error(); }
    void close();
    bool is_closed() const { return !channel_; }

private:
    // Reads waiting bytes until a frame is whole; false when the other end is
    // gone and nothing more can arrive.
    bool fill();

    std::unique_ptr<Channel> channel_;
    FrameDecoder decoder_;
    bool peer_closed_ = false;
};

}  // namespace zv::para
