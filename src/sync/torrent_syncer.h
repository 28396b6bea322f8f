// The "sync" task: brings mod directories to exactly the content of their
// torrents over BitTorrent, then seeds them. One TorrentSyncer owns one
// session for the task's lifetime and runs a loop about once per second that
// takes commands from the user interface, reports progress, pauses each
// finished torrent to flush it, cleans its directory and seeds it again.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/mod.h"
#include "sync/torrent_syncer_session.h"
#include "sync/torrent_utils.h"
#include "utils/errors.h"
#include "utils/eta.h"

namespace zv::para {
class ConnectionWrapper;
}

namespace zv::sync {

// A mod's torrent could not be obtained; the text is for the player.
class PrepareParametersException : public zv::Error {
public:
    using zv::Error::Error;
    std::string kind() const override { return "PrepareParametersException"; }
};

// Speed limits are capped at this many KiB per second.
inline constexpr int max_speed_kib = 999999;

// A speed setting in KiB/s as libtorrent's limit in bytes per second.
int rate_limit_bytes(long long kib_per_second);

// What the syncer keeps beside each Mod record while it runs.
struct SyncedMod {
    Mod mod;
    bool finished_hook_ran = false;
    bool can_save_resume_data = false;
    std::optional<TorrentParams> params;
    std::shared_ptr<const libtorrent::torrent_info> info;
    int torrent = -1;  // index in the session, -1 before it is added
    TorrentStatus status;
    // The torrent's files, recorded by the post-download hook.
    std::vector<std::string> file_paths;
    // Left out of the synchronisation and marked dirty: a seed-only mod
    // whose files are not those its resume data describes, or files that
    // changed while the torrent was complete. Its torrent, if added, is
    // paused; nothing more is recorded for it.
    bool stopped = false;
    // Sizes and times of the files once the torrent is complete (after the
    // hook, or when a seed-only mod is prepared): any change from them
    // while seeding stops the mod. Empty before.
    std::vector<FileSizeEntry> complete_files;
    // The "file sizes" entry that resume data of the complete torrent
    // records: for a seed-only mod the one it was checked against, so that
    // seeding never moves what counts as correct.
    std::vector<FileSizeEntry> sizes_to_record;
    // When resume data was last stored, and the bytes done then; whether
    // libtorrent has been asked for resume data not yet stored, and the
    // bytes done when it was asked.
    std::chrono::steady_clock::time_point saved_at{};
    std::int64_t saved_done = 0;
    bool resume_requested = false;
    std::int64_t requested_done = 0;
};

class TorrentSyncer {
public:
    // Seconds between two passes of the loop.
    static constexpr double update_interval = 1.0;

    // Creates the session with the launcher's settings and the speed limits
    // (KiB/s, 0 for none). The developer override "torrent_loopback_only"
    // keeps the session on 127.0.0.1 (tests); "torrent_disk_io" ("posix"
    // or "mmap") picks the disk back-end (measurements). With
    // `verify_every_piece`, sync() ignores stored resume data and the quick
    // check: libtorrent checks every piece, and grown files are shortened.
    TorrentSyncer(para::ConnectionWrapper& connection, std::vector<Mod> mods, long long max_download_speed = 0,
                  long long max_upload_speed = 0, bool verify_every_piece = false);
    ~TorrentSyncer();

    // Lets only these IPv4 addresses be peers. Throws zv::Error("A bad IP
    // was passed as a whitelist filter!") for an address that cannot be one.
    void set_whitelist_filter(const std::vector<std::string>& addresses);

    // Runs the synchronisation (or, with `just_seed`, seeds until told to
    // stop); answers whether it succeeded. A failure has sent its reject;
    // nothing is sent after it.
    bool sync(bool just_seed);

    // Whether the reject has been sent.
    bool rejected() const { return rejected_; }

    // Work that "terminate" left running on its own thread (a torrent
    // download, a directory check) and that has not ended yet, in this
    // process.
    static int abandoned_work();

    // Whether termination was requested (by the user interface or by a
    // failure).
    bool force_termination() const { return force_termination_; }

    const std::vector<SyncedMod>& mods() const { return mods_; }
    SyncSession& session() { return *session_; }

    // Seconds between two saves of a downloading torrent's resume data, and
    // between two looks at the files of complete torrents.
    static constexpr double resume_save_interval = 30.0;
    // A torrent that finished this share of its bytes since the last save is
    // saved sooner, but not within this many seconds of it.
    static constexpr double resume_save_progress_share = 0.02;
    static constexpr double resume_save_min_interval = 2.0;

private:
    bool prepare_all(bool just_seed);
    template <class T>
    std::optional<T> run_serving_pipe(std::function<T(const std::atomic<bool>&)> job);
    void serve_pipe();
    void fetch_statuses();
    void handle_messages();
    void progress(const nlohmann::json& data, double percentage);
    void reject(const nlohmann::json& data);
    void apply_torrent_settings(const nlohmann::json& params);
    void log_session_progress();
    void log_torrent_progress(const SyncedMod& m) const;
    void pass_one_mod(SyncedMod& m, bool just_seed);
    bool finished_hook(SyncedMod& m);
    void stop_mod(SyncedMod& m, const std::string& why);
    void watch_complete_files();
    void save_progress(SyncedMod& m);
    bool save_resume_data(SyncedMod& m, const std::vector<FileSizeEntry>* sizes, double timeout_seconds);
    void store_resume_data(SyncedMod& m, const std::string& data, const std::vector<FileSizeEntry>* sizes);
    void save_at_end(SyncedMod& m);
    bool syncing_finished(bool just_seed) const;
    void wait_for_next_pass();
    void request_termination() { force_termination_ = true; }

    para::ConnectionWrapper& connection_;
    std::vector<SyncedMod> mods_;
    std::unique_ptr<SyncSession> session_;
    Eta eta_;
    bool force_termination_ = false;
    bool failed_ = false;
    bool rejected_ = false;
    bool verify_every_piece_ = false;
    std::shared_ptr<std::atomic<bool>> stop_work_ = std::make_shared<std::atomic<bool>>(false);
    std::chrono::steady_clock::time_point files_watched_at_{};
};

// The "sync" task function. `args`: [mods, max_download_speed,
// max_upload_speed, seed].
void _sync_all(para::ConnectionWrapper& connection, const nlohmann::json& args);

// The "verify_and_repair" task function: like "sync" (never seed-only),
// but every piece of every mod is checked whatever the resume data and the
// quick check say; files the torrents do not list are removed and damaged
// or missing pieces downloaded. `args`: [mods, max_download_speed,
// max_upload_speed].
void _verify_and_repair(para::ConnectionWrapper& connection, const nlohmann::json& args);

// Registers "sync", "verify_and_repair" and "symlink_mod" in the task table.
void register_sync_tasks();

}  // namespace zv::sync
