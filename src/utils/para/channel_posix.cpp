// POSIX side of the task pipe: a Unix socketpair; the child end becomes file
// descriptor 3 of the child, the only descriptor of ours it inherits.
#include "utils/para/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "utils/para/child_entry.h"

// The current environment, handed unchanged to posix_spawn.
extern char** environ;

namespace zv::para {

namespace {

// The descriptor number at which the child finds its end; open_child_end looks there.
constexpr int child_fd = 3;

// Reads errno at once, so it must be called before anything else can change errno.
std::system_error os_failure(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

// Owns one socket descriptor; fd_ is -1 once closed, and every call checks it.
class SocketChannel final : public Channel {
public:
    explicit SocketChannel(int fd) : fd_(fd) {}
    ~SocketChannel() override { SocketChannel::close(); }

    bool write_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            if (fd_ < 0) {
                return false;
            }
            // MSG_NOSIGNAL turns a vanished peer into a failed send instead of a SIGPIPE that
            // would end the process. Short sends are finished by looping.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    ReadStatus read_available(std::string& out, std::size_t max) override {
        if (fd_ < 0) {
            return ReadStatus::closed;
        }
        std::size_t old = out.size();
        // Grows out first so recv writes straight into it, then trims it to what arrived.
        out.resize(old + max);
        for (;;) {
            // MSG_DONTWAIT makes this one read non-blocking without changing the descriptor's
            // mode.
            ssize_t n = ::recv(fd_, out.data() + old, max, MSG_DONTWAIT);
            if (n > 0) {
                out.resize(old + static_cast<std::size_t>(n));
                return ReadStatus::data;
            }
            out.resize(old);
            // Zero from recv means the peer has shut down its end.
            if (n == 0) {
                return ReadStatus::closed;
            }
            if (errno == EINTR) {
                out.resize(old + max);
                continue;
            }
            // Any error other than "nothing waiting" is reported as closed.
            return errno == EAGAIN || errno == EWOULDBLOCK ? ReadStatus::empty : ReadStatus::closed;
        }
    }

    bool wait_readable(double timeout) override {
        if (fd_ < 0) {
            return true;
        }
        pollfd p{fd_, POLLIN, 0};
        // Rounds up to whole milliseconds, so 0.0004 s waits 1 ms instead of returning at once;
        // negative timeouts become 0.
        int ms = static_cast<int>(std::ceil(std::max(0.0, timeout) * 1000));
        int r = ::poll(&p, 1, ms);
        // Both a timeout and a poll error give false. A closed descriptor gives true above, so
        // callers read and see closed.
        return r > 0;
    }

    void close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

class PosixChild final : public ChildProcess {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}

    int pid() const override { return static_cast<int>(pid_); }

    // Checks waitpid with WNOHANG once a millisecond until the deadline; a timeout of zero checks
    // once.
    bool wait(double timeout) override {
        if (ended_) {
            return true;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                ended_ = true;
                // For example, exit(3) gives 3 and an end by SIGKILL (9) gives -9.
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status)
                             : WIFSIGNALED(status) ? -WTERMSIG(status)
                                                   : -1;
                return true;
            }
            if (r < 0 && errno != EINTR) {
                // Reaped elsewhere (or not ours): it is gone, its code unknown.
                ended_ = true;
                exit_code_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int exit_code() const override { return exit_code_; }

private:
    pid_t pid_;
    bool ended_ = false;
    int exit_code_ = 0;
};

}  // namespace

SpawnedChild spawn_child(const std::filesystem::path& executable) {
    int sv[2];
    // SOCK_CLOEXEC keeps both ends out of any program started by exec. The child gets its end only
    // through the dup2 below, whose copy does not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        throw os_failure("socketpair");
    }
    auto parent_end = std::make_unique<SocketChannel>(sv[0]);
    int child_end = sv[1];
    if (child_end == child_fd) {
        // dup2 onto itself would keep close-on-exec set.
        int moved = ::fcntl(child_end, F_DUPFD_CLOEXEC, child_fd + 1);
        ::close(child_end);
        if (moved < 0) {
            throw os_failure("fcntl");
        }
        child_end = moved;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, child_end becomes descriptor 3; the original child_end and sv[0] are
    // close-on-exec and do not reach it.
    posix_spawn_file_actions_adddup2(&actions, child_end, child_fd);
    std::string exe = executable.string();
    std::string flag = child_switch;
    // The child's argv is the executable followed by the child switch. The strings are copied into
    // writable buffers because posix_spawn takes char* pointers.
    char* argv[] = {exe.data(), flag.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence rc.
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(child_end);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "posix_spawn " + exe);
    }
    return {std::move(parent_end), std::make_unique<PosixChild>(pid)};
}

std::pair<std::unique_ptr<Channel>, std::unique_ptr<Channel>> make_channel_pair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        throw os_failure("socketpair");
    }
    // Both ends stay in this process and are close-on-exec.
    return {std::make_unique<SocketChannel>(sv[0]), std::make_unique<SocketChannel>(sv[1])};
}

std::unique_ptr<Channel> open_child_end(int /*argc*/, char** /*argv*/) {
    struct stat st {};
    // The descriptor is taken only when it is a socket, so a process whose descriptor 3 is missing
    // or is some other file gets null.
    if (::fstat(child_fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return nullptr;
    }
    // Programs the task starts must not hold the pipe open.
    ::fcntl(child_fd, F_SETFD, FD_CLOEXEC);
    return std::make_unique<SocketChannel>(child_fd);
}

int current_process_id() { return static_cast<int>(::getpid()); }

bool parent_process_running(int parent_pid) {
    // An orphan is adopted by another process, so the parent is gone as soon
    // as our parent id changes.
    return static_cast<int>(::getppid()) == parent_pid;
}

}  // namespace zv::para
