/*
 * Provides POSIX test plumbing: a mkdtemp scratch directory removed recursively on destruction, a
 * polling wait, loopback port helpers and fork/exec of child processes. ChildProcess keeps the PID
 * until waitpid reaps the child, then records the wait status and sets the PID to -1. running(),
 * wait() and stop() all rely on that same reaping. run_command instead blocks, reading merged
 * stdout and stderr from a pipe until the child closes it.
 */
#include "support/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace zv::test {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "zv-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = tmpl;
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // Tests may leave read-only entries behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(root_, ec);
}

fs::path Sandbox::write(const fs::path& rel, const std::string& content) const {
    fs::path full = root_ / rel;
    fs::create_directories(full.parent_path());
    // An existing file is truncated, so the content replaces it.
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    return full;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
              std::chrono::milliseconds interval) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The predicate is checked before the deadline, so a zero timeout still gives one check.
        // For example, a 100 ms timeout with a 20 ms interval gives about six checks.
        if (predicate()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
}

int free_port() {
    // Binding port 0 makes the kernel choose an ephemeral port. The socket is closed before
    // returning, so the caller can bind that number itself.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool port_open(int port) {
    // A blocking connect on loopback is refused at once when nothing listens, so a false result
    // comes back quickly.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

namespace {
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int out_fd) {
    pid_t pid = fork();
    // In the child only: stdout and stderr go to the log, and the environment entries change the
    // child alone. execvp searches PATH, and exit code 127 marks a failed exec.
    if (pid == 0) {
        if (out_fd >= 0) {
            dup2(out_fd, 1);
            dup2(out_fd, 2);
            close(out_fd);
        }
        for (const auto& [k, v] : env) {
            setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}
}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, const fs::path& log_file) {
    int fd = -1;
    if (!log_file.empty()) {
        // O_APPEND makes a restarted process add to the log. O_CLOEXEC keeps the descriptor out of
        // later children, while the dup2 copies made in the child stay open across exec.
        fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    pid_ = spawn(argv, env, fd);
    // The parent's copy is closed right after the fork, and the child keeps its own.
    if (fd >= 0) {
        close(fd);
    }
    // fork returns a negative PID on failure.
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        stop();
    }
}

// A moved-from object gets PID -1, so its destructor does not stop the process.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), status_(other.status_) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Assigning over a live process stops that process first.
        if (pid_ > 0) {
            stop();
        }
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

bool ChildProcess::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs; once reaped, the status is stored and
    // the PID cleared.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = status;
        pid_ = -1;
        return false;
    }
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return status_;
    }
    // This polls running() every 10 ms, which is what reaps the child.
    bool ended = wait_for([this] { return !running(); }, timeout, std::chrono::milliseconds(10));
    return ended ? status_ : -1;
}

int ChildProcess::stop(int sig, std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return status_;
    }
    kill(pid_, sig);
    // When the child outlives the grace period, SIGKILL and a blocking waitpid make sure it is
    // reaped. By default that is SIGTERM, then up to 5000 ms.
    if (wait(grace) == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
        pid_ = -1;
    }
    return status_;
}

int run_command(const std::vector<std::string>& argv, std::string* output,
                const std::map<std::string, std::string>& env) {
    int fds[2];
    // The pipe is opened with O_CLOEXEC, so only the child's dup2 copies survive exec. After the
    // parent closes fds[1], read sees EOF once the child and anything inheriting its output have
    // exited.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        for (const auto& [k, v] : env) {
            setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The output is drained before waitpid, so a child writing more than the pipe buffer holds
    // cannot block forever.
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output != nullptr) {
        *output = out;
    }
    // A child killed by a signal gives -1; a failed exec exits with 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zv::test
