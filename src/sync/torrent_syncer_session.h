// The BitTorrent session of the "sync" task: the one place that holds
// libtorrent's session and torrent handles. Torrents are addressed by the
// index add_torrent() returned; everything crosses this interface as plain
// values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::sync {

enum class TorrentState {
    checking_files,
    downloading_metadata,
    downloading,
    finished,
    seeding,
    checking_resume_data,
    unknown,
};

// "downloading", "seeding", ... as the progress log writes states.
std::string_view state_name(TorrentState state);

// One torrent's status, fetched once per pass of the syncer's loop.
struct TorrentStatus {
    bool valid = false;  // the handle still refers to a torrent
    bool has_metadata = false;
    TorrentState state = TorrentState::unknown;
    bool paused = false;
    bool is_seeding = false;
    bool auto_managed = false;
    bool upload_mode = false;
    std::string error;  // empty when the torrent has no error
    std::int64_t total_wanted = 0;
    std::int64_t total_wanted_done = 0;
    double progress = 0;  // 0 to 1
    int download_payload_rate = 0;  // bytes per second
    int upload_payload_rate = 0;
    std::int64_t total_payload_upload = 0;  // bytes, this session
    int num_peers = 0;
    // libtorrent has state that its last resume data does not hold.
    bool need_save_resume = false;
};

// An alert as the user interface's log receives it.
struct AlertRecord {
    std::string message;
    std::uint32_t category = 0;
};

struct SessionOptions {
    int download_rate_limit = 0;  // bytes per second, 0 for none
    int upload_rate_limit = 0;
    // Loopback only (tests): listen on 127.0.0.1, no DHT, local peer
    // discovery, UPnP or NAT-PMP, no uTP, several peers per address.
    bool loopback_only = false;
    // The disk back-end: plain reads and writes ("posix", the default) or
    // libtorrent's memory-mapped one ("mmap").
    std::string disk_io = "posix";
};

struct TorrentParams {
    std::filesystem::path save_path;
    std::string torrent;      // the bencoded .torrent
    std::string resume_data;  // bencoded fast-resume data, or empty
    // Seed only: added in upload mode and never auto-managed, since
    // libtorrent takes auto-managed torrents out of upload mode after a
    // while and they would start to download.
    bool just_seed = false;
};

// An address the IP filter does not accept.
class BadAddressError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class SyncSession {
public:
    // Starts the session with the launcher's settings.
    explicit SyncSession(const SessionOptions& options);
    ~SyncSession();
    SyncSession(const SyncSession&) = delete;
    SyncSession& operator=(const SyncSession&) = delete;

    // Blocks every peer address but `addresses` (IPv4 texts). Throws
    // BadAddressError for an address that cannot be parsed.
    void set_ip_whitelist(const std::vector<std::string>& addresses);

    // Adds a torrent (never paused) and answers its index. Throws
    // std::system_error when libtorrent refuses it (a duplicate, a torrent
    // that does not parse) and std::invalid_argument for unusable resume
    // data.
    int add_torrent(const TorrentParams& params);

    TorrentStatus status(int index) const;
    // Auto-management off, then pause.
    void pause(int index);
    // Auto-management on (never for a seed-only torrent), then resume.
    void resume(int index);
    // The torrent's file paths relative to its save path, in torrent order.
    std::vector<std::string> file_paths(int index) const;

    // Asks for the torrent's fast-resume data, with its written pieces
    // flushed, and waits for it (at most `timeout_seconds`); the bencoded
    // data, or nullopt when libtorrent could not give it. The data claims
    // only pieces that libtorrent has written to the files.
    std::optional<std::string> save_resume_data(int index, double timeout_seconds = 30.0);
    // The same without waiting: request_resume_data asks, and
    // take_resume_data answers nullopt until the answer to the last request
    // is there, then that answer (data, or nullopt when libtorrent could not
    // give it).
    void request_resume_data(int index);
    std::optional<std::optional<std::string>> take_resume_data(int index);

    // Every alert that arrived since the last call, in arrival order.
    std::vector<AlertRecord> pop_alerts();
    // Waits up to `seconds` until an alert is waiting to be popped.
    void wait_for_alert(double seconds);

    // New speed limits in bytes per second; absent ones stay.
    void set_rate_limits(std::optional<int> download, std::optional<int> upload);
    int download_rate_limit() const;
    int upload_rate_limit() const;

    // The effective settings, for logs and tests.
    std::string user_agent() const;
    std::string peer_fingerprint() const;
    std::string listen_interfaces() const;
    // The TCP port the session listens on (0 until it listens).
    int listen_port() const;

    // libtorrent's version text ("2.0.8.0").
    static std::string libtorrent_version();

    // The settings a session with `options` is created with, by libtorrent's
    // setting names ("user_agent", "enable_dht", ...), values as text
    // (booleans "true"/"false"). Creates no session.
    static std::map<std::string, std::string> describe_settings(const SessionOptions& options);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv::sync
