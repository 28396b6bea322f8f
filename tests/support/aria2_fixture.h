// aria2c as the other BitTorrent client of a test: a seeder of files that are
// already on disk, or a downloader that exits once it has the whole torrent.
// It stays on 127.0.0.1: no DHT, no local peer discovery, no peer exchange,
// no IPv6, a listening port of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace zv::test {

class Aria2Peer {
public:
    // Verifies the files of `torrent` below `parent` and seeds them until
    // stopped. `log` receives aria2c's output.
    static Aria2Peer seed(const std::filesystem::path& torrent, const std::filesystem::path& parent,
                          const std::filesystem::path& log,
                          const std::vector<std::string>& extra_args = {});
    // Downloads `torrent` into `parent` and exits when done (no seeding).
    static Aria2Peer download(const std::filesystem::path& torrent,
                              const std::filesystem::path& parent, const std::filesystem::path& log,
                              const std::vector<std::string>& extra_args = {});

    Aria2Peer(Aria2Peer&&) = default;
    Aria2Peer& operator=(Aria2Peer&&) = default;

    int port() const { return port_; }
    ChildProcess& process() { return process_; }
    // Waits for aria2c to exit by itself; its exit code, or -1 on time-out.
    int wait_exit_code(std::chrono::milliseconds timeout);
    void stop() { process_.stop(); }

    // The options that keep aria2c on loopback with `listen_port`.
    static std::vector<std::string> loopback_args(int listen_port);

private:
    Aria2Peer(std::vector<std::string> argv, int port, const std::filesystem::path& log);

    int port_ = 0;
    ChildProcess process_;
};

}  // namespace zv::test
