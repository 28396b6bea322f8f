#include "sync/torrent_syncer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

#include "sync/integrity.h"
#include "sync/manager_functions.h"
#include "sync/mod_manager.h"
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

// Work started by run_serving_pipe that has not ended yet.
std::atomic<int> running_work{0};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool is_downloading(TorrentState s) {
    return s == TorrentState::downloading || s == TorrentState::finished || s == TorrentState::seeding;
}

void mark_dirty(const std::string& foldername) {
    MetadataFile metadata(foldername);
    metadata.read_data(true);
    metadata.set_dirty(true);
    metadata.write_data();
}

std::string fetch_torrent(const Mod& mod) {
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

// What preparing one mod yields.
struct PreparedMod {
    TorrentParams params;
    std::shared_ptr<const libtorrent::torrent_info> info;
    // Seed-only: the files no longer match the resume data (the mod has
    // been marked dirty and is not seeded).
    bool files_changed = false;
    // Seed-only: the files as they are now, and the "file sizes" entry the
    // resume data was checked against.
    std::vector<FileSizeEntry> complete_files;
    std::vector<FileSizeEntry> sizes_to_record;
};

// Prepares one mod's torrent parameters (a copy of its record; it may run
// on a thread of its own and be abandoned): marks the mod in its metadata
// file, gets its torrent, takes the stored resume data only when it still
// describes the files on disk, and makes the mod directory usable. Stops
// between steps once `stop` is set.
PreparedMod prepare_mod(const Mod& mod, bool just_seed, bool verify, const std::atomic<bool>& stop) {
    const std::string url = mod.torrent_url.value_or("");
    const fs::path save_path = mod.parent_location.value_or(fs::path());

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
    PreparedMod out;
    out.info = get_torrent_info_from_bytestring(*torrent);
    // The cleanup after the download removes whatever the torrent does not
    // name inside its top directory: a torrent of another folder must never
    // get that far.
    if (!paths_rooted_at(torrent_file_paths(*out.info), mod.foldername)) {
        throw PrepareParametersException(
            fmt::format("The torrent of mod {} holds files outside its folder!\nContact the master server owner!",
                        mod.foldername));
    }

    out.params.save_path = save_path;
    out.params.torrent = *torrent;
    out.params.just_seed = just_seed;
    metadata.set_torrent_content(*torrent);
    metadata.write_data();
    if (stop) {
        return out;
    }

    // libtorrent 2.0 takes resume data that says "complete" as long as every
    // file exists and is not smaller; the recorded sizes and times are what
    // tells a file changed since.
    if (auto resume = metadata.get_torrent_resume_data()) {
        if (verify) {
            spdlog::info("Sync: Verifying every piece of {}", mod.foldername);
        } else if (auto why = resume_data_mismatch(*resume, *out.info, save_path)) {
            spdlog::info("Sync: The resume data of {} does not match its files ({}); every piece is checked",
                         mod.foldername, *why);
            out.files_changed = just_seed;
        } else {
            out.params.resume_data = *resume;
            out.sizes_to_record = read_file_sizes(*resume);
        }
        // Resume data not used must not outlive what libtorrent is about to
        // write: files it recreates at full size, with fresh times, would
        // match the old claims after a crash.
        if (out.params.resume_data.empty() && !just_seed) {
            metadata.set_torrent_resume_data("");
            metadata.write_data();
        }
    }
    if (just_seed) {
        if (out.files_changed) {
            spdlog::info("Sync: {} changed since it was synchronised; it is not seeded", mod.foldername);
            metadata.set_dirty(true);
            metadata.write_data();
            return out;
        }
        out.complete_files = build_file_sizes(*out.info, save_path);
        if (out.sizes_to_record.empty()) {
            out.sizes_to_record = out.complete_files;
        }
        return out;
    }
    prepare_mod_directory(mod.get_full_path());
    if (!stop) {
        truncate_grown_files(*out.info, save_path);
    }
    return out;
}

}  // namespace

int rate_limit_bytes(long long kib_per_second) {
    const long long kib = std::clamp<long long>(kib_per_second, 0, max_speed_kib);
    return static_cast<int>(kib * 1024);
}

TorrentSyncer::TorrentSyncer(para::ConnectionWrapper& connection, std::vector<Mod> mods,
                             long long max_download_speed, long long max_upload_speed, bool verify_every_piece)
    : connection_(connection), verify_every_piece_(verify_every_piece) {
    for (auto& mod : unique_by_folder(std::move(mods))) {
        SyncedMod m;
        m.mod = std::move(mod);
        mods_.push_back(std::move(m));
    }
    SessionOptions options;
    options.download_rate_limit = rate_limit_bytes(max_download_speed);
    options.upload_rate_limit = rate_limit_bytes(max_upload_speed);
    options.loopback_only = devmode().get("torrent_loopback_only", false) == true;
    // A verification reads every byte of the mods once: the memory-mapped
    // back-end hashes on every core (the POSIX one on the network thread
    // only), and the player asked for it. Measured with
    // bench/download_bench on 2 GiB: verify and repair took 0.50x the time
    // of sha1sum with mmap, 0.66x with POSIX.
    options.disk_io = verify_every_piece ? "mmap" : "posix";
    if (const json disk_io = devmode().get("torrent_disk_io"); disk_io.is_string()) {
        options.disk_io = disk_io.get<std::string>();
    }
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

int TorrentSyncer::abandoned_work() { return running_work.load(); }

template <class T>
std::optional<T> TorrentSyncer::run_serving_pipe(std::function<T(const std::atomic<bool>&)> job) {
    // The job runs on its own thread with its own copies, so that the
    // pipe is served meanwhile; when "terminate" comes first, it is left to
    // end by itself (it stops at its next step) and its result is dropped.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    ++running_work;
    std::thread([job = std::move(job), stop = stop_work_, promise] {
        // Counted out before the result is there, so that a finished job is
        // never taken for an abandoned one.
        try {
            T value = job(*stop);
            --running_work;
            promise->set_value(std::move(value));
        } catch (...) {
            --running_work;
            promise->set_exception(std::current_exception());
        }
    }).detach();
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        serve_pipe();
        if (force_termination_) {
            *stop_work_ = true;
            spdlog::info("Sync: Termination requested while preparing the torrents");
            return std::nullopt;
        }
    }
    return result.get();
}

bool TorrentSyncer::prepare_all(bool just_seed) {
    for (auto& m : mods_) {
        std::optional<PreparedMod> prepared;
        try {
            prepared = run_serving_pipe<PreparedMod>(
                [mod = m.mod, just_seed, verify = verify_every_piece_](const std::atomic<bool>& stop) {
                    return prepare_mod(mod, just_seed, verify, stop);
                });
        } catch (const PrepareParametersException& e) {
            reject({{"msg", e.what()}});
            return false;
        } catch (const AdminRequiredError& e) {
            reject({{"msg", e.what()}});
            return false;
        }
        if (!prepared) {
            return false;
        }
        m.params = std::move(prepared->params);
        m.info = std::move(prepared->info);
        m.stopped = prepared->files_changed;
        m.complete_files = std::move(prepared->complete_files);
        m.sizes_to_record = std::move(prepared->sizes_to_record);
    }
    return true;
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

void TorrentSyncer::progress(const json& data, double percentage) {
    // The parent reads nothing after a terminal message; a pipe it no
    // longer drains must not fill up and block this process.
    if (!rejected_) {
        connection_.progress(data, percentage);
    }
}

void TorrentSyncer::reject(const json& data) {
    if (rejected_) {
        spdlog::error("Sync: Not sent after the reject: {}", data.dump());
        return;
    }
    rejected_ = true;
    connection_.reject(data);
}

void TorrentSyncer::serve_pipe() {
    if (rejected_) {
        return;
    }
    connection_.ping();
    if (connection_.broken_pipe() && !force_termination_) {
        spdlog::error("Sync: The launcher is gone. Terminating");
        request_termination();
    }
    handle_messages();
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
        if (!st.valid || m.stopped) {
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
        progress({{"msg", "Downloading metadata..."}, {"log", log}}, 0.0);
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
    // The figures let the window show the rate, the amount left and the time left.
    progress({{"msg", msg},
              {"mods", unfinished},
              {"log", log},
              {"download_rate", download_rate},
              {"total_wanted", wanted},
              {"total_wanted_done", done}},
             fraction);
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
    // The torrent is paused, its files flushed: this is what seeding it
    // must leave unchanged.
    if (m.complete_files.empty()) {
        m.complete_files = build_file_sizes(*m.info, m.mod.parent_location.value_or(fs::path()));
        m.sizes_to_record = m.complete_files;
    }
    // The complete resume data goes into the same write that clears
    // `dirty`: a kill can never leave a clean mod beside resume data of
    // the download.
    if (m.can_save_resume_data) {
        if (std::optional<std::string> data = session_->save_resume_data(m.torrent, 30.0)) {
            metadata.set_torrent_resume_data(add_file_sizes(*data, m.sizes_to_record));
        }
    }
    metadata.set_dirty(false);
    metadata.write_data();
    return true;
}

void TorrentSyncer::stop_mod(SyncedMod& m, const std::string& why) {
    spdlog::error("Sync: Stopping {}: {}. Marking it as dirty", m.mod.foldername, why);
    m.stopped = true;
    if (m.torrent >= 0 && m.status.valid) {
        session_->pause(m.torrent);
    }
    mark_dirty(m.mod.foldername);
}

void TorrentSyncer::watch_complete_files() {
    if (seconds_since(files_watched_at_) < resume_save_interval) {
        return;
    }
    files_watched_at_ = std::chrono::steady_clock::now();
    for (auto& m : mods_) {
        if (m.stopped || m.complete_files.empty() || !m.info) {
            continue;
        }
        if (auto file = changed_file(*m.info, m.mod.parent_location.value_or(fs::path()), m.complete_files)) {
            stop_mod(m, fmt::format("{} changed while the mod was complete", *file));
        }
    }
}

void TorrentSyncer::save_progress(SyncedMod& m) {
    const TorrentStatus& st = m.status;
    if (m.resume_requested) {
        // Asked in an earlier pass: libtorrent answers once it has flushed.
        std::optional<std::optional<std::string>> answer = session_->take_resume_data(m.torrent);
        if (!answer) {
            return;
        }
        m.resume_requested = false;
        m.saved_at = std::chrono::steady_clock::now();
        if (!*answer) {
            spdlog::error("Sync: libtorrent gave no fast-resume data for mod {}", m.mod.foldername);
            return;
        }
        // A save that fails here is tried again later; the download goes on.
        try {
            store_resume_data(m, **answer, nullptr);
            m.saved_done = m.requested_done;
        } catch (const std::exception& e) {
            spdlog::error("Sync: Could not save the resume data of {}: {}", m.mod.foldername, e.what());
        }
        return;
    }
    if (m.finished_hook_ran || !m.can_save_resume_data || st.paused || st.state != TorrentState::downloading ||
        !st.need_save_resume || !st.has_metadata) {
        return;
    }
    const double since = seconds_since(m.saved_at);
    const double share =
        st.total_wanted > 0 ? static_cast<double>(st.total_wanted_done - m.saved_done) / st.total_wanted : 0.0;
    if (since >= resume_save_interval || (since >= resume_save_min_interval && share >= resume_save_progress_share)) {
        spdlog::info("Sync: saving fast-resume metadata for mod {}", m.mod.foldername);
        session_->request_resume_data(m.torrent);
        m.resume_requested = true;
        m.requested_done = st.total_wanted_done;
    }
}

void TorrentSyncer::pass_one_mod(SyncedMod& m, bool just_seed) {
    const TorrentStatus& st = m.status;
    const std::string& name = m.mod.foldername;
    if (m.stopped) {
        return;
    }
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
    if (is_downloading(st.state)) {
        m.can_save_resume_data = true;
    }
    // A seed-only torrent that libtorrent does not find complete would
    // wait in upload mode for pieces; it is not seeded instead.
    if (just_seed && is_downloading(st.state) && !st.is_seeding && st.has_metadata) {
        stop_mod(m, "its files are not complete");
        return;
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
            reject({{"msg", text}});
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

bool TorrentSyncer::syncing_finished(bool just_seed) const {
    // Seeding goes on until "terminate", even when no mod is left to seed:
    // the install screen would otherwise start the task again at once.
    if (just_seed && !force_termination_) {
        return false;
    }
    for (const auto& m : mods_) {
        const TorrentStatus& st = m.status;
        if (!st.valid || !st.error.empty()) {
            continue;
        }
        if (m.stopped) {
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

bool TorrentSyncer::save_resume_data(SyncedMod& m, const std::vector<FileSizeEntry>* sizes, double timeout_seconds) {
    if (!m.status.valid) {
        spdlog::error("save_resume_data: mod is not valid");
        return false;
    }
    if (!m.status.has_metadata) {
        spdlog::error("save_resume_data: mod has no metadata");
        return false;
    }
    if (!m.can_save_resume_data) {
        spdlog::error("save_resume_data: mod cannot save resume data");
        return false;
    }
    spdlog::info("Sync: saving fast-resume metadata for mod {}", m.mod.foldername);
    std::optional<std::string> data = session_->save_resume_data(m.torrent, timeout_seconds);
    if (!data) {
        spdlog::error("Sync: libtorrent gave no fast-resume data for mod {}", m.mod.foldername);
        return false;
    }
    store_resume_data(m, *data, sizes);
    return true;
}

void TorrentSyncer::store_resume_data(SyncedMod& m, const std::string& data, const std::vector<FileSizeEntry>* sizes) {
    // The quick completeness check and the next synchronisation read the
    // sizes and times of the files from the resume data. Read after
    // libtorrent wrote its data, they are no older than any piece it claims.
    const std::string with_sizes =
        add_file_sizes(data, sizes ? *sizes : build_file_sizes(*m.info, m.mod.parent_location.value_or(fs::path())));
    MetadataFile metadata(m.mod.foldername);
    metadata.read_data(false);
    metadata.set_torrent_resume_data(with_sizes);
    metadata.write_data();
}

void TorrentSyncer::save_at_end(SyncedMod& m) {
    if (m.stopped) {
        return;
    }
    if (m.complete_files.empty()) {
        save_resume_data(m, nullptr, 30.0);
        return;
    }
    if (auto file = changed_file(*m.info, m.mod.parent_location.value_or(fs::path()), m.complete_files)) {
        stop_mod(m, fmt::format("{} changed while the mod was complete", *file));
        return;
    }
    save_resume_data(m, &m.sizes_to_record, 30.0);
}

bool TorrentSyncer::sync(bool just_seed) {
    progress({{"msg", "Downloading metadata..."}, {"log", json::array()}}, 0.0);

    if (!prepare_all(just_seed)) {
        return !rejected_;
    }

    for (auto& m : mods_) {
        if (m.stopped) {
            continue;
        }
        spdlog::info("Sync: Downloading {} to {}", m.mod.torrent_url.value_or(""),
                     paths::to_utf8(m.mod.parent_location.value_or(fs::path())));
        m.torrent = session_->add_torrent(*m.params);
        m.saved_at = std::chrono::steady_clock::now();
    }
    fetch_statuses();
    eta_ = Eta();
    files_watched_at_ = std::chrono::steady_clock::now();

    while (!syncing_finished(just_seed)) {
        serve_pipe();
        log_session_progress();
        for (auto& m : mods_) {
            pass_one_mod(m, just_seed);
            if (!force_termination_ && !m.stopped && m.status.valid) {
                save_progress(m);
            }
        }
        watch_complete_files();
        const bool all_hooks_ran = std::all_of(mods_.begin(), mods_.end(), [](const SyncedMod& m) {
            return m.finished_hook_ran || m.stopped;
        });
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
        if (m.stopped) {
            continue;
        }
        if (!m.status.valid) {
            reject({{"details", fmt::format("Mod {} torrent handle is invalid", m.mod.foldername)}});
            failed_ = true;
            continue;
        }
        try {
            save_at_end(m);
        } catch (const std::exception& e) {
            // A later mod's resume data is still worth saving; the failure
            // is reported once all are done.
            spdlog::error("Sync: Could not save the resume data of {}: {}", m.mod.foldername, e.what());
            reject({{"details", fmt::format("Could not save the resume data of mod {}: {}", m.mod.foldername, e.what())}});
            failed_ = true;
        }
        log_torrent_progress(m);
        if (!m.status.error.empty()) {
            reject({{"details", fmt::format("An error occured: Libtorrent error: {}", m.status.error)}});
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

namespace {

// Runs the synchronisation and sends the task's final message.
void sync_and_report(para::ConnectionWrapper& connection, TorrentSyncer& syncer, bool seed) {
    if (!syncer.sync(seed)) {
        return;
    }
    if (syncer.force_termination()) {
        connection.resolve({{"msg", "Syncing finished."}});
        return;
    }
    for (const auto& m : syncer.mods()) {
        if (m.mod.up_to_date == true || !m.finished_hook_ran || m.stopped) {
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

// The body of "sync" and "verify_and_repair".
void run_syncer(para::ConnectionWrapper& connection, const json& args, bool seed, bool verify) {
    std::vector<Mod> mods = args.at(0).get<std::vector<Mod>>();
    const long long max_download_speed = args.size() > 1 && args[1].is_number() ? args[1].get<long long>() : 0;
    const long long max_upload_speed = args.size() > 2 && args[2].is_number() ? args[2].get<long long>() : 0;

    std::vector<std::string> mod_texts;
    for (const auto& m : mods) {
        mod_texts.push_back(m.to_string());
    }
    spdlog::info("sync_all called");
    spdlog::info("sync_all called with: Queue: {0} - Mods: {1} - Seed: {2}:", connection.action_name(),
                 fmt::join(mod_texts, ", "), bool_text(seed));
    {
        TorrentSyncer syncer(connection, std::move(mods), max_download_speed, max_upload_speed, verify);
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
        sync_and_report(connection, syncer, seed);
    }
    // A torrent download or directory check that "terminate" interrupted may
    // run for minutes more; the task has ended, and the launcher waits for
    // this process to end. What such work leaves behind is harmless: the
    // mod is marked dirty and every file it writes is replaced whole.
    if (!connection.use_threads() && TorrentSyncer::abandoned_work() > 0) {
        spdlog::info("Sync: Ending without waiting for the interrupted preparation");
        spdlog::default_logger()->flush();
        std::_Exit(0);
    }
}

}  // namespace

void _sync_all(para::ConnectionWrapper& connection, const json& args) {
    const bool seed = args.size() > 3 && args[3].is_boolean() && args[3].get<bool>();
    run_syncer(connection, args, seed, false);
}

void _verify_and_repair(para::ConnectionWrapper& connection, const json& args) {
    run_syncer(connection, args, false, true);
}

void register_sync_tasks() {
    para::register_task("sync", _sync_all);
    para::register_task("verify_and_repair", _verify_and_repair);
    para::register_task("symlink_mod", _symlink_mod);
}

}  // namespace zv::sync
