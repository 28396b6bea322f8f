// The owner of the current Mod and Server records on the user-interface
// thread. It remembers the player's server choice through the setting
// "selected_server" and starts every background task that works on mods;
// the records are replaced as a whole by what a check task sends back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/mod.h"
#include "sync/server.h"
#include "utils/data/model.h"
#include "utils/errors.h"
#include "utils/scheduler.h"

namespace zv::para {
class Para;
}

namespace zv::sync {

// A caller asked for the selected server before any choice was made, or
// selected from an empty list: a programming error.
class SelfProtectionError : public Error {
public:
    using Error::Error;
};

// select_server of a name that no server bears: "Unknown server: <name>".
class UnknownServerError : public Error {
public:
    explicit UnknownServerError(const std::string& name);
};

// Which records get_mods returns.
struct GetModsFlags {
    // Keep only mods that are not optional or are selected.
    bool only_selected = false;
    bool include_base = true;
    // The selected server's mods (ignored with include_all_servers).
    bool include_server = true;
    bool include_all_servers = false;
};

// `mods` with every record whose folder name (compared caselessly) an
// earlier one already bears left out, each logged: a mod listed in the base
// list and in the selected server shares one directory and one metadata
// file, and is synchronised once.
std::vector<Mod> unique_by_folder(std::vector<Mod> mods);

class ModManager {
public:
    // `settings` (the launcher's Settings) and `scheduler` (null: the
    // default one) must outlive the manager; the manager must outlive the
    // tasks it starts, whose handlers refer to it. With `use_threads` the
    // tasks run in threads of this process instead of child processes.
    explicit ModManager(data::Model& settings, Scheduler* scheduler = nullptr, bool use_threads = false);

    // Forgets every mod, server and the launcher record. The top-level
    // TeamSpeak links and BattlEye choice stay until the next check.
    void reset();

    // The manager's own records, in order: base mods, then the selected
    // server's (or every server's) mods; duplicates stay.
    std::vector<Mod*> get_mods(GetModsFlags flags = {});
    // Copies of the same records, as tasks receive them.
    std::vector<Mod> get_mod_copies(GetModsFlags flags = {});

    Mod* get_launcher() { return launcher_ ? &*launcher_ : nullptr; }
    std::vector<Server>& get_servers() { return servers_; }
    const nlohmann::json& teamspeak() const { return teamspeak_; }
    const std::optional<bool>& battleye() const { return battleye_; }

    // The server named by "selected_server": null (no server) gives null;
    // false throws SelfProtectionError; a name no server bears is replaced
    // in the setting by the first server's name and gives the first server.
    // Null as well while there are no servers.
    Server* get_selected_server();

    // Selects the server named `selection` (text), or no server (null).
    // Throws SelfProtectionError for false or an empty server list, and
    // UnknownServerError (all servers unmarked) for an unknown name.
    void select_server(const nlohmann::json& selection);

    // Selects the first server and returns its name; the list must not be
    // empty (SelfProtectionError otherwise).
    std::string select_first_server_available();

    // Replaces the records with those of a "checkmods" resolve.
    void take_over(const nlohmann::json& result);

    // The records "sync_all" hands to the sync task: get_mods with
    // only_selected plus the launcher record, each folder once; with `seed`
    // only complete ones.
    std::vector<Mod> mods_to_sync(bool seed);

    // Handles one progress message of a "sync" task: logs it and forces
    // complete every record of get_mods() whose folder is named by
    // `workaround_finished`.
    void on_sync_progress(const nlohmann::json& data);

    // Task starters; each returns the running task so that the caller can
    // add its own handlers.
    std::shared_ptr<para::Para> download_mod_description(bool dry_run = false);
    std::shared_ptr<para::Para> prepare_and_check(const nlohmann::json& data);
    std::shared_ptr<para::Para> sync_all(bool seed = false);
    std::shared_ptr<para::Para> sync_launcher(bool seed = false);
    // "verify_and_repair" of the mods sync_all(false) would synchronise:
    // every piece is checked, whatever the resume data says.
    std::shared_ptr<para::Para> verify_and_repair();
    std::shared_ptr<para::Para> prepare_all();
    std::shared_ptr<para::Para> make_torrent(const std::vector<Mod>& mods);
    std::shared_ptr<para::Para> query_servers(const nlohmann::json& arguments);

private:
    std::shared_ptr<para::Para> start(const std::string& func, nlohmann::json args, const std::string& action);
    std::shared_ptr<para::Para> start_sync(const std::vector<Mod>& mods, bool seed, const std::string& func = "sync");

    data::Model& settings_;
    Scheduler* scheduler_;
    bool use_threads_;
    std::vector<Mod> mods_;
    std::optional<Mod> launcher_;
    std::vector<Server> servers_;
    nlohmann::json teamspeak_;
    std::optional<bool> battleye_;
};

}  // namespace zv::sync
