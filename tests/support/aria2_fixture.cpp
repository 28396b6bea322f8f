/*
 * Builds aria2c command lines and starts each one as a ChildProcess. seed and download each take a
 * port, put loopback_args for that port first, add their own mode options, then extra_args, and
 * end with --dir and the torrent, so the torrent path is always the last argument. wait_exit_code
 * turns the raw wait status into one number.
 */
#include "support/aria2_fixture.h"

#include <sys/wait.h>

namespace zv::test {

namespace fs = std::filesystem;

std::vector<std::string> Aria2Peer::loopback_args(int listen_port) {
    return {"--enable-dht=false",
            "--enable-dht6=false",
            "--bt-enable-lpd=false",
            "--enable-peer-exchange=false",
            "--disable-ipv6=true",
            "--interface=127.0.0.1",
            "--listen-port=" + std::to_string(listen_port),
            "--file-allocation=none",
            "--summary-interval=0",
            "--console-log-level=notice",
            "--auto-save-interval=0",
            "--bt-save-metadata=false",
            "--rpc-save-upload-metadata=false"};
}

Aria2Peer::Aria2Peer(std::vector<std::string> argv, int port, const fs::path& log)
    : port_(port), process_(argv, {}, log) {}

Aria2Peer Aria2Peer::seed(const fs::path& torrent, const fs::path& parent, const fs::path& log,
                          const std::vector<std::string>& extra_args) {
    // This single port is both aria2c's listen port and the value port() later returns.
    int port = free_port();
    std::vector<std::string> argv = {"aria2c"};
    for (auto& a : loopback_args(port)) {
        argv.push_back(std::move(a));
    }
    // A seed ratio of 0 seeds without end.
    for (const auto& a : {"--seed-ratio=0.0", "--check-integrity=true", "--bt-seed-unverified=false"}) {
        // With integrity checking on and unverified seeding off, aria2c checks the files on disk
        // before seeding them.
        argv.emplace_back(a);
    }
    // Caller options go after the built-in ones, but before --dir and the torrent path.
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    argv.push_back("--dir=" + parent.string());
    argv.push_back(torrent.string());
    return Aria2Peer(argv, port, log);
}

Aria2Peer Aria2Peer::download(const fs::path& torrent, const fs::path& parent, const fs::path& log,
                              const std::vector<std::string>& extra_args) {
    int port = free_port();
    std::vector<std::string> argv = {"aria2c"};
    for (auto& a : loopback_args(port)) {
        argv.push_back(std::move(a));
    }
    // A seed time of 0 is what makes the downloader exit once it has the whole torrent, instead of
    // staying on to seed.
    argv.emplace_back("--seed-time=0");
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    argv.push_back("--dir=" + parent.string());
    argv.push_back(torrent.string());
    return Aria2Peer(argv, port, log);
}

int Aria2Peer::wait_exit_code(std::chrono::milliseconds timeout) {
    int status = process_.wait(timeout);
    if (status == -1) {
        return -1;
    }
    // A normal exit keeps its code. A death by signal becomes 128 plus the signal number, so
    // SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zv::test
