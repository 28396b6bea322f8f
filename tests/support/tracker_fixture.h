// opentracker on 127.0.0.1 for BitTorrent tests, and v1 torrents made with
// mktorrent. Debian's opentracker serves only whitelisted info-hashes; the
// fixture keeps that whitelist and reloads it with SIGHUP.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace zv::test {

class TrackerFixture {
public:
    // Starts opentracker on a free port (TCP and UDP) of 127.0.0.1, serving
    // `info_hashes` (40 hex digits each). Throws when it does not come up.
    explicit TrackerFixture(const std::vector<std::string>& info_hashes = {});
    ~TrackerFixture();
    TrackerFixture(const TrackerFixture&) = delete;
    TrackerFixture& operator=(const TrackerFixture&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/announce"
    std::string announce_url() const;

    // Adds an info-hash to the whitelist, reloads it and waits until the
    // tracker accepts announces for it.
    void allow(const std::string& info_hash_hex);

    // Number of seeders and of downloaders the tracker knows for a torrent
    // (from its scrape answer); 0 for torrents it has not seen.
    int seeders(const std::string& info_hash_hex) const;
    int leechers(const std::string& info_hash_hex) const;

private:
    void write_whitelist() const;
    bool accepts(const std::string& info_hash_hex) const;

    Sandbox dir_;
    std::filesystem::path root_;
    std::vector<std::string> hashes_;
    int port_ = 0;
    ChildProcess process_;
};

// A server on 127.0.0.1 that never answers: connections are accepted
// (through the listen backlog) and then left waiting.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// The info-hash of a torrent file as 40 lowercase hex digits (read with
// `aria2c -S`). Throws when the file is not a torrent.
std::string torrent_info_hash(const std::filesystem::path& torrent);

// Makes a BitTorrent v1 torrent of `target` (a directory or a file) with
// mktorrent and returns `output`. `piece_log2` is the piece size as a power of
// two (mktorrent's -l).
std::filesystem::path make_v1_torrent(const std::filesystem::path& target,
                                      const std::filesystem::path& output,
                                      const std::vector<std::string>& announces,
                                      const std::vector<std::string>& web_seeds = {},
                                      int piece_log2 = 16);

// An HTTP GET of `path_and_query` on 127.0.0.1:port; the whole answer
// (status line, headers and body), empty when the connection fails.
std::string http_get_loopback(int port, const std::string& path_and_query);

}  // namespace zv::test
