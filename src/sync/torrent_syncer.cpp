#include "sync/torrent_syncer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <thread>

#include "sync/integrity.h"
#include "sync/manager_functions.h"
#include "sync/torrent_utils.h"
#include "utils/devmode.h"
#include "utils/download.h"
#include "utils/paths.h"
#include "utils/metadata_file.h"
#include "utils/para/connection_wrapper.h"
#include "utils/para/task_registry.h"

namespace zv::sync {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double torrent_download_timeout = 5.0;

json alerts_json(const std::vector<AlertRecord>& alerts) {
    json log = json::array();
    for (const auto& a : alerts) {
        log.push_back({{"message", a.message}, {"category", a.category}});
    }
    return log;
}

bool is_checking(TorrentState s) {
    return s == TorrentState::checking_files || s == TorrentState::checking_resume_data;
}

// Installs the TeamSpeak plugins a freshly synchronised mod ships. The
// plugin installer is not part of this build: there is nothing to install.
bool try_installing_teamspeak_plugins(para::ConnectionWrapper& /*connection*/, const SyncedMod& m) {
    spdlog::debug("TS: nothing to install for {}", m.mod.foldername);
    return true;
}

}  // namespace

int rate_limit_bytes(long long kib_per_second) {
    const long long kib = std::clamp<long long>(kib_per_second, 0, max_speed_kib);
    return static_cast<int>(kib * 1024);
}

TorrentSyncer::TorrentSyncer(para::ConnectionWrapper& connection, std::vector<Mod> mods,
                             long long max_download_speed, long long max_upload_speed)
    : connection_(connection) {
    for (auto& mod : mods) {
        SyncedMod m;
        m.mod = std::move(mod);
        mods_.push_back(std::move(m));
    }
    SessionOptions options;
    options.download_rate_limit = rate_limit_bytes(max_download_speed);
    options.upload_rate_limit = rate_limit_bytes(max_upload_speed);
    options.loopback_only = devmode().get("torrent_loopback_only", false) == true;
    session_ = std::make_unique<SyncSession>(options);
}

TorrentSyncer::~TorrentSyncer() = default;

void TorrentSyncer::set_whitelist_filter(const std::vector<std::string>& addresses) {
    try {
        session_->set_ip_whitelist(addresses);
    } catch (const BadAddressError&) {
        throw zv::Error("A bad IP was passed as a whitelist filter!");
    }
}

// ---------------------------------------------------------------------------
// Preparing the torrents

std::string TorrentSyncer::fetch_torrent(const Mod& mod) {
    const std::string url = mod.torrent_url.value_or("");
    spdlog::info("TorrentSyncer: Fetching torrent: {}", url);
    HttpResponse response;
    try {
        response = download_url("", url, torrent_download_timeout);
    } catch (const DownloadException& e) {
        throw PrepareParametersException(fmt::format("Downloading metadata: {}", e.what()));
    }
    if (response.status_code == 404) {
        throw PrepareParametersException(
            "Torrent file could not be downloaded from the master server.\n"
            "Reason: file not found on the server (HTTP 404).\n"
            "\n"
            "This may be because the mods are updated on the server right now.\n"
            "Please try again in a few minutes.\n");
    }
    if (response.status_code != 200) {
        throw PrepareParametersException(fmt::format(
            "Torrent file could not be downloaded from the master server.\n"
            "HTTP error code: {}\n"
            "\n"
            "Contact the master server owner to fix this issue.\n",
            response.status_code));
    }
    try {
        get_torrent_info_from_bytestring(response.body);
    } catch (const TorrentParseError& e) {
        const std::string text =
            fmt::format("Could not parse torrent metadata: {}\nContact the master server owner to fix this issue.\n",
                        e.what());
        spdlog::error("TorrentSyncer: {}", text);
        throw PrepareParametersException(text);
    }
    return response.body;
}

void TorrentSyncer::prepare_torrent_params(SyncedMod& m, bool just_seed) {
    const Mod& mod = m.mod;
    const std::string url = mod.torrent_url.value_or("");

    MetadataFile metadata(mod.foldername);
    metadata.read_data(true);
    metadata.set_force_creator_complete(false);
    if (!just_seed) {
        metadata.set_dirty(true);
    }
    if (metadata.get_torrent_url() != url) {
        metadata.set_torrent_resume_data("");
        metadata.set_torrent_content("");
        metadata.set_torrent_url(url);
    }
    metadata.write_data();

    std::optional<std::string> torrent = metadata.get_torrent_content();
    if (torrent) {
        try {
            get_torrent_info_from_bytestring(*torrent);
        } catch (const TorrentParseError& e) {
            spdlog::info("TorrentSyncer: could not parse torrent cached metadata: {}", e.what());
            torrent.reset();
        }
    }
    if (!torrent) {
        torrent = fetch_torrent(mod);
    }
    // The cleanup after the download removes whatever the torrent does not
    // name inside its top directory: a torrent of another folder must never
    // get that far.
    if (!paths_rooted_at(torrent_file_paths(*get_torrent_info_from_bytestring(*torrent)), mod.foldername)) {
        throw PrepareParametersException(
            fmt::format("The torrent of mod {} holds files outside its folder!\nContact the master server owner!",
                        mod.foldername));
    }

    TorrentParams params;
    params.save_path = mod.parent_location.value_or(fs::path());
    params.torrent = *torrent;
    params.just_seed = just_seed;
    metadata.set_torrent_content(*torrent);
    metadata.write_data();
    if (auto resume = metadata.get_torrent_resume_data()) {
        params.resume_data = *resume;
    }
    m.params = std::move(params);

    if (!just_seed) {
        prepare_mod_directory(mod.get_full_path());
    }
}

// ---------------------------------------------------------------------------
// The loop

void TorrentSyncer::fetch_statuses() {
    for (auto& m : mods_) {
        if (m.torrent >= 0) {
            m.status = session_->status(m.torrent);
        }
    }
}

void TorrentSyncer::apply_torrent_settings(const json& params) {
    std::optional<int> upload;
    std::optional<int> download;
    if (params.is_object()) {
        if (params.contains("max_upload_speed") && params["max_upload_speed"].is_number()) {
            upload = rate_limit_bytes(params["max_upload_speed"].get<long long>());
        }
        if (params.contains("max_download_speed") && params["max_download_speed"].is_number()) {
            download = rate_limit_bytes(params["max_download_speed"].get<long long>());
        }
    }
    session_->set_rate_limits(download, upload);
}

void TorrentSyncer::handle_messages() {
    const json message = connection_.receive_message();
    if (!message.is_object()) {
        return;
    }
    const std::string command = message.value("command", "");
    if (command == "terminate") {
        spdlog::info("TorrentSyncer wants termination");
        request_termination();
    } else if (command == "torrent_settings") {
        apply_torrent_settings(message.value("params", json()));
    }
}

void TorrentSyncer::log_session_progress() {
    const std::vector<AlertRecord> alerts = session_->pop_alerts();
    for (const auto& a : alerts) {
        spdlog::info("Alerts: Category: {}, Message: {}", a.category, a.message);
    }
    const json log = alerts_json(alerts);

    bool metadata_missing = false;
    bool checking = false;
    std::int64_t wanted = 0;
    std::int64_t done = 0;
    int download_rate = 0;
    int upload_rate = 0;
    std::int64_t total_uploaded = 0;
    int peers = 0;
    json unfinished = json::array();
    for (const auto& m : mods_) {
        const TorrentStatus& st = m.status;
        if (!st.valid) {
            continue;
        }
        metadata_missing = metadata_missing || !st.has_metadata;
        checking = checking || is_checking(st.state);
        wanted += st.total_wanted;
        done += st.total_wanted_done;
        download_rate += st.download_payload_rate;
        upload_rate += st.upload_payload_rate;
        total_uploaded += st.total_payload_upload;
        peers += st.num_peers;
        if (st.total_wanted_done < st.total_wanted) {
            unfinished.push_back(m.mod.foldername);
        }
    }
    if (metadata_missing) {
        connection_.progress({{"msg", "Downloading metadata..."}, {"log", log}}, 0.0);
        return;
    }
    if (wanted == 0) {
        wanted = 1;
    }
    const double fraction = static_cast<double>(done) / static_cast<double>(wanted);

    std::string msg;
    if (!unfinished.empty()) {
        const std::string action = checking ? "Checking missing pieces:" : "Syncing:";
        std::string eta_field;
        if (!checking) {
            const std::string eta = eta_.calculate_eta(download_rate, wanted, done);
            if (!eta.empty()) {
                eta_field = "ETA: " + eta;
            }
        }
        msg = fmt::format("{} {:0.2f}% complete ({:0.2f} KB/s) {}", action, std::min(fraction * 100.0, 99.99),
                          download_rate / 1024.0, eta_field);
        spdlog::info("Progress: {}", msg);
    } else if (upload_rate >= 1024) {
        msg = fmt::format("Ready to play. Seeding mods: {} connections ({:0.2f} KB/s). Total: {} MB", peers,
                          static_cast<double>(upload_rate / 1024), total_uploaded / (1024 * 1024));
    } else {
        msg = "Ready to play. Seeding mods...";
    }
    connection_.progress({{"msg", msg}, {"mods", unfinished}, {"log", log}}, fraction);
}

void TorrentSyncer::log_torrent_progress(const SyncedMod& m) const {
    const TorrentStatus& st = m.status;
    if (st.progress >= 1.0) {
        return;
    }
    spdlog::info("Progress: [{}] {:.2f}% complete (down: {:.1f} kB/s up: {:.1f} kB/s connections: {}) {}",
                 m.mod.foldername, st.progress * 100.0, static_cast<double>(st.download_payload_rate / 1024),
                 static_cast<double>(st.upload_payload_rate / 1024), st.num_peers, state_name(st.state));
}

bool TorrentSyncer::finished_hook(SyncedMod& m) {
    if (!m.status.has_metadata) {
        spdlog::error("Finished_hook: torrent {} has no metadata!", m.mod.foldername);
        return false;
    }
    MetadataFile metadata(m.mod.foldername);
    metadata.read_data(false);
    m.file_paths = session_->file_paths(m.torrent);
    const bool clean = check_mod_directories(m.file_paths, m.mod.parent_location.value_or(fs::path()), "remove");
    if (!clean) {
        spdlog::error("Could not perform mod {} cleanup. Marking torrent as dirty.", m.mod.foldername);
        metadata.set_dirty(true);
        metadata.write_data();
        return false;
    }
    metadata.set_dirty(false);
    metadata.write_data();
    return true;
}

void TorrentSyncer::pass_one_mod(SyncedMod& m, bool /*just_seed*/) {
    const TorrentStatus& st = m.status;
    const std::string& name = m.mod.foldername;
    if (!st.valid) {
        spdlog::error("Sync: Torrent {} - torrent handle is invalid. Terminating", name);
        request_termination();
        return;
    }
    log_torrent_progress(m);
    if (!st.error.empty()) {
        spdlog::error("Sync: Torrent {} in error state. Terminating. Error string: {}", name, st.error);
        request_termination();
        return;
    }
    if (st.state == TorrentState::downloading || st.state == TorrentState::finished ||
        st.state == TorrentState::seeding) {
        m.can_save_resume_data = true;
    }
    if (force_termination_) {
        if (!st.paused) {
            spdlog::info("Sync: Pausing torrent {} for termination", name);
        }
        session_->pause(m.torrent);
    }
    if (!m.finished_hook_ran && st.is_seeding) {
        if (!st.paused) {
            spdlog::info("Sync: Pausing torrent {} for disk syncing", name);
        }
        session_->pause(m.torrent);
    }
    if (!m.finished_hook_ran && st.is_seeding && st.paused) {
        spdlog::info("Sync: Torrent {} paused. Running finished_hook", name);
        if (!finished_hook(m)) {
            const std::string text = fmt::format(
                "Could not perform mod {} cleanup. Make sure the files are not in use by another program.", name);
            connection_.reject({{"msg", text}});
            spdlog::error("Sync: {}", text);
            failed_ = true;
            request_termination();
        }
        m.finished_hook_ran = true;
        if (!force_termination_) {
            spdlog::info("Sync: Seeding {} again until all downloads are done.", name);
            session_->resume(m.torrent);
        }
    }
}

bool TorrentSyncer::syncing_finished() const {
    for (const auto& m : mods_) {
        const TorrentStatus& st = m.status;
        if (!st.valid || !st.error.empty()) {
            continue;
        }
        if (!st.paused || !(m.finished_hook_ran || force_termination_)) {
            return false;
        }
    }
    return true;
}

void TorrentSyncer::wait_for_next_pass() {
    // A state change (a torrent finished or paused) starts the next pass at
    // once instead of after the rest of the interval.
    session_->wait_for_alert(update_interval);
}

void TorrentSyncer::save_resume_data(SyncedMod& m) {
    if (!m.status.valid) {
        spdlog::error("save_resume_data: mod is not valid");
        return;
    }
    if (!m.status.has_metadata) {
        spdlog::error("save_resume_data: mod has no metadata");
        return;
    }
    if (!m.can_save_resume_data) {
        spdlog::error("save_resume_data: mod cannot save resume data");
        return;
    }
    spdlog::info("Sync: saving fast-resume metadata for mod {}", m.mod.foldername);
    std::optional<std::string> data = session_->save_resume_data(m.torrent);
    if (!data) {
        spdlog::error("Sync: libtorrent gave no fast-resume data for mod {}", m.mod.foldername);
        return;
    }
    // The quick completeness check reads the sizes and times of the files
    // from the resume data.
    const auto info = get_torrent_info_from_bytestring(m.params->torrent);
    const std::string with_sizes =
        add_file_sizes(*data, build_file_sizes(*info, m.mod.parent_location.value_or(fs::path())));
    MetadataFile metadata(m.mod.foldername);
    metadata.read_data(false);
    metadata.set_torrent_resume_data(with_sizes);
    metadata.write_data();
}

bool TorrentSyncer::sync(bool just_seed) {
    connection_.progress({{"msg", "Downloading metadata..."}, {"log", json::array()}}, 0.0);

    for (auto& m : mods_) {
        try {
            prepare_torrent_params(m, just_seed);
        } catch (const PrepareParametersException& e) {
            connection_.reject({{"msg", e.what()}});
            return false;
        } catch (const AdminRequiredError& e) {
            connection_.reject({{"msg", e.what()}});
            return false;
        }
    }

    for (auto& m : mods_) {
        spdlog::info("Sync: Downloading {} to {}", m.mod.torrent_url.value_or(""),
                     paths::to_utf8(m.mod.parent_location.value_or(fs::path())));
        m.torrent = session_->add_torrent(*m.params);
    }
    fetch_statuses();
    eta_ = Eta();

    while (!syncing_finished()) {
        connection_.ping();
        if (connection_.broken_pipe() && !force_termination_) {
            spdlog::error("Sync: The launcher is gone. Terminating");
            request_termination();
        }
        handle_messages();
        log_session_progress();
        for (auto& m : mods_) {
            pass_one_mod(m, just_seed);
        }
        const bool all_hooks_ran =
            std::all_of(mods_.begin(), mods_.end(), [](const SyncedMod& m) { return m.finished_hook_ran; });
        if (all_hooks_ran && !just_seed) {
            spdlog::info("Sync: Pausing all torrents for syncing end.");
            for (auto& m : mods_) {
                if (m.status.valid) {
                    session_->pause(m.torrent);
                }
            }
        }
        wait_for_next_pass();
        fetch_statuses();
    }

    spdlog::info("Sync: Main loop exited");
    for (auto& m : mods_) {
        if (!m.status.valid) {
            connection_.reject({{"details", fmt::format("Mod {} torrent handle is invalid", m.mod.foldername)}});
            failed_ = true;
            continue;
        }
        save_resume_data(m);
        log_torrent_progress(m);
        if (!m.status.error.empty()) {
            connection_.reject(
                {{"details", fmt::format("An error occured: Libtorrent error: {}", m.status.error)}});
            failed_ = true;
        }
    }
    for (const auto& a : session_->pop_alerts()) {
        spdlog::info("Alerts: Category: {}, Message: {}", a.category, a.message);
    }
    return !failed_;
}

// ---------------------------------------------------------------------------
// The task

void _sync_all(para::ConnectionWrapper& connection, const json& args) {
    std::vector<Mod> mods = args.at(0).get<std::vector<Mod>>();
    const long long max_download_speed = args.size() > 1 && args[1].is_number() ? args[1].get<long long>() : 0;
    const long long max_upload_speed = args.size() > 2 && args[2].is_number() ? args[2].get<long long>() : 0;
    const bool seed = args.size() > 3 && args[3].is_boolean() && args[3].get<bool>();

    std::vector<std::string> mod_texts;
    for (const auto& m : mods) {
        mod_texts.push_back(m.to_string());
    }
    spdlog::info("sync_all called");
    spdlog::info("sync_all called with: Queue: {0} - Mods: {1} - Seed: {2}:", connection.action_name(),
                 fmt::join(mod_texts, ", "), bool_text(seed));

    TorrentSyncer syncer(connection, std::move(mods), max_download_speed, max_upload_speed);
    const json whitelist = devmode().get("ip_whitelist", json::array());
    if (whitelist.is_array() && !whitelist.empty()) {
        spdlog::info("_sync_all: Setting whitelist: {}", whitelist.dump());
        std::vector<std::string> addresses;
        for (const auto& a : whitelist) {
            if (!a.is_string()) {
                throw zv::Error("A bad IP was passed as a whitelist filter!");
            }
            addresses.push_back(a.get<std::string>());
        }
        syncer.set_whitelist_filter(addresses);
    }

    if (!syncer.sync(seed)) {
        return;
    }
    if (syncer.force_termination()) {
        connection.resolve({{"msg", "Syncing finished."}});
        return;
    }
    for (const auto& m : syncer.mods()) {
        if (m.mod.up_to_date == true || !m.finished_hook_ran) {
            continue;
        }
        if (!try_installing_teamspeak_plugins(connection, m)) {
            return;
        }
        spdlog::info("Mod synchronized {}", m.mod.foldername);
        connection.progress({{"msg", fmt::format("[{}] Mod synchronized.", m.mod.foldername)},
                             {"workaround_finished", m.mod.foldername}},
                            1.0);
    }
    connection.resolve({{"msg", "Downloading mods finished."}});
}

void register_sync_tasks() {
    para::register_task("sync", _sync_all);
    para::register_task("symlink_mod", _symlink_mod);
}

}  // namespace zv::sync
