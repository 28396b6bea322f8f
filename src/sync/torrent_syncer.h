// The "sync" task: brings mod directories to exactly the content of their
// torrents over BitTorrent, then seeds them. One TorrentSyncer owns one
// session for the task's lifetime and runs a loop about once per second that
// takes commands from the user interface, reports progress, pauses each
// finished torrent to flush it, cleans its directory and seeds it again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/mod.h"
#include "sync/torrent_syncer_session.h"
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
    int torrent = -1;  // index in the session, -1 before it is added
    TorrentStatus status;
    // The torrent's files, recorded by the post-download hook.
    std::vector<std::string> file_paths;
};

class TorrentSyncer {
public:
    // Seconds between two passes of the loop.
    static constexpr double update_interval = 1.0;

    // Creates the session with the launcher's settings and the speed limits
    // (KiB/s, 0 for none). The developer override "torrent_loopback_only"
    // keeps the session on 127.0.0.1 (tests).
    TorrentSyncer(para::ConnectionWrapper& connection, std::vector<Mod> mods, long long max_download_speed = 0,
                  long long max_upload_speed = 0);
    ~TorrentSyncer();

    // Lets only these IPv4 addresses be peers. Throws zv::Error("A bad IP
    // was passed as a whitelist filter!") for an address that cannot be one.
    void set_whitelist_filter(const std::vector<std::string>& addresses);

    // Runs the synchronisation (or, with `just_seed`, seeds until told to
    // stop); answers whether it succeeded. A failure has sent its reject.
    bool sync(bool just_seed);

    // Whether termination was requested (by the user interface or by a
    // failure).
    bool force_termination() const { return force_termination_; }

    const std::vector<SyncedMod>& mods() const { return mods_; }
    SyncSession& session() { return *session_; }

private:
    void prepare_torrent_params(SyncedMod& m, bool just_seed);
    std::string fetch_torrent(const Mod& mod);
    void fetch_statuses();
    void handle_messages();
    void apply_torrent_settings(const nlohmann::json& params);
    void log_session_progress();
    void log_torrent_progress(const SyncedMod& m) const;
    void pass_one_mod(SyncedMod& m, bool just_seed);
    bool finished_hook(SyncedMod& m);
    void save_resume_data(SyncedMod& m);
    bool syncing_finished() const;
    void wait_for_next_pass();
    void request_termination() { force_termination_ = true; }

    para::ConnectionWrapper& connection_;
    std::vector<SyncedMod> mods_;
    std::unique_ptr<SyncSession> session_;
    Eta eta_;
    bool force_termination_ = false;
    bool failed_ = false;
};

// The "sync" task function. `args`: [mods, max_download_speed,
// max_upload_speed, seed].
void _sync_all(para::ConnectionWrapper& connection, const nlohmann::json& args);

// Registers "sync" and "symlink_mod" in the task table.
void register_sync_tasks();

}  // namespace zv::sync
