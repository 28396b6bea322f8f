#include "sync/quick_check.h"

#include <atomic>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/torrent_info.hpp>
#include <spdlog/spdlog.h>

#include "sync/integrity.h"
#include "sync/mod.h"
#include "sync/torrent_utils.h"
#include "utils/metadata_file.h"
#include "utils/paths.h"
#include "utils/tree_snapshot.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::sync {

namespace fs = std::filesystem;

constexpr char sep = static_cast<char>(fs::path::preferred_separator);

namespace {

// A file at least as large as recorded (the game may append to some), and
// modified from one second before to five minutes after the recorded time.
bool size_fits(std::int64_t found, std::int64_t recorded) { return found >= recorded; }
bool mtime_fits(std::int64_t found, std::int64_t recorded) { return mtime_within_window(found, recorded); }

// The v1 info-hash that bencoded resume data records, when it records one.
std::optional<lt::sha1_hash> recorded_info_hash(std::string_view resume) {
    lt::error_code ec;
    lt::bdecode_node node = lt::bdecode(lt::span<char const>(resume.data(), static_cast<std::ptrdiff_t>(resume.size())), ec);
    if (ec || node.type() != lt::bdecode_node::dict_t) {
        return std::nullopt;
    }
    lt::string_view hash = node.dict_find_string_value("info-hash");
    if (hash.size() != static_cast<std::size_t>(lt::sha1_hash::size())) {
        return std::nullopt;
    }
    lt::sha1_hash recorded(hash.data());
    return recorded.is_all_zeros() ? std::nullopt : std::optional<lt::sha1_hash>(recorded);
}

// The "file sizes" of resume data that belongs to a torrent of `file_count`
// files with the v1 info-hash `info_hash`; none, with the reason in `why`,
// when the record does not fit: not bencoding, no or a malformed "file
// sizes" entry, another number of files, or another torrent's info-hash.
std::optional<std::vector<FileSizeEntry>> fitting_file_sizes(std::string_view resume, std::size_t file_count,
                                                             const std::optional<lt::sha1_hash>& info_hash,
                                                             std::string& why) {
    std::vector<FileSizeEntry> sizes;
    try {
        sizes = read_file_sizes(resume);
    } catch (const ResumeDataError& e) {
        why = e.what();
        return std::nullopt;
    }
    if (sizes.size() != file_count) {
        why = fmt::format("it records {} files, the torrent has {}", sizes.size(), file_count);
        return std::nullopt;
    }
    std::optional<lt::sha1_hash> recorded = recorded_info_hash(resume);
    if (recorded && info_hash && *recorded != *info_hash) {
        why = "it belongs to another torrent";
        return std::nullopt;
    }
    return sizes;
}

// check_files_mtime_correct, taking the attributes from `snapshot` where it
// holds the file and from the file system elsewhere.
bool files_mtime_correct(const fs::path& base_directory, const std::vector<RecordedFile>& files,
                         const TreeSnapshot* snapshot) {
    FileStatter statter(base_directory);
    for (const auto& file : files) {
        std::error_code ec;
        std::optional<FileSizeEntry> found;
        if (const TreeSnapshot::Entry* entry = snapshot ? snapshot->find(file.path) : nullptr) {
            found = FileSizeEntry{entry->size, entry->mtime};
        } else {
            found = statter.size_and_time(file.path, ec);
        }
        if (!found) {
            spdlog::error("check_files_mtime_correct: Could not perform stat on {}", file.path);
            return false;
        }
        if (!size_fits(found->size, file.size)) {
            spdlog::debug("check_files_mtime_correct: Incorrect file size for {}", file.path);
            return false;
        }
        if (!mtime_fits(found->mtime, file.mtime)) {
            spdlog::info("check_files_mtime_correct: Incorrect modification time for {}", file.path);
            return false;
        }
    }
    return true;
}

// The mod's directory, walked on a thread of its own from the start of the
// check so that the walk overlaps reading and parsing the metadata.
class BackgroundSnapshot {
public:
    explicit BackgroundSnapshot(const Mod& mod) {
        if (!mod.parent_location || mod.foldername.empty() || is_whitelisted_name(mod.foldername) ||
            mod.foldername.find_first_of("/\\") != std::string::npos) {
            return;
        }
        fs::path top = *mod.parent_location / paths::from_utf8(mod.foldername);
        thread_ = std::thread([this, top] {
            try {
                snapshot_ = TreeSnapshot::take(top, [](std::string_view name) { return is_whitelisted_name(name); },
                                               cancel_);
            } catch (...) {
                snapshot_.reset();  // the checks then walk the tree themselves
            }
        });
    }
    ~BackgroundSnapshot() {
        cancel_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    BackgroundSnapshot(const BackgroundSnapshot&) = delete;
    BackgroundSnapshot& operator=(const BackgroundSnapshot&) = delete;

    const TreeSnapshot* get() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return snapshot_ ? &*snapshot_ : nullptr;
    }

private:
    std::atomic<bool> cancel_{false};
    std::optional<TreeSnapshot> snapshot_;
    std::thread thread_;
};

// The quick check of a plain torrent over a plain tree, from the bencoding
// and the snapshot alone: true only when the mod is surely complete. Every
// other case, and every answer of "not complete" with its log line, is left
// to the full check, which reaches the same answer for what this accepts.
bool plain_route_confirms(const Mod& mod, std::string_view content, MetadataFile& meta, BackgroundSnapshot& walk) {
    if (!mod.parent_location) {
        return false;
    }
    std::string info_hash;
    std::optional<std::vector<TorrentFile>> files = plain_torrent_files(content, &info_hash);
    if (!files) {
        return false;
    }
    std::vector<std::string> paths;
    paths.reserve(files->size());
    for (auto& file : *files) {
        paths.push_back(std::move(file.path));
    }
    std::optional<std::string> resume = meta.get_torrent_resume_data();
    if (!paths_rooted_at(paths, mod.foldername) || !resume) {
        return false;
    }
    std::string why;
    std::optional<std::vector<FileSizeEntry>> fitting =
        fitting_file_sizes(*resume, paths.size(), lt::sha1_hash(info_hash.data()), why);
    const TreeSnapshot* snapshot = walk.get();
    if (!fitting || snapshot == nullptr) {
        return false;
    }
    const std::vector<FileSizeEntry>& sizes = *fitting;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const TreeSnapshot::Entry* entry = snapshot->find(paths[i]);
        if (entry == nullptr || !size_fits(entry->size, sizes[i].size) || !mtime_fits(entry->mtime, sizes[i].mtime)) {
            return false;
        }
    }
    return snapshot_matches_exactly(*snapshot, paths) && are_ts_plugins_installed(paths);
}

}  // namespace

bool check_files_mtime_correct(const fs::path& base_directory, const std::vector<RecordedFile>& files) {
    return files_mtime_correct(base_directory, files, nullptr);
}

bool snapshot_matches_exactly(const TreeSnapshot& snapshot, const std::vector<std::string>& paths) {
    // Every listed file must be in the snapshot under its exact path, each
    // once, and the snapshot may hold no other file and no directory that is
    // not an ancestor of a listed file. A snapshot has no two names in one
    // directory that differ only in letter case, so the exact matches are
    // also the only matches without regard to case. Lists with paths under
    // whitelisted names are left to the full comparison.
    std::vector<char> seen(snapshot.file_count());
    std::unordered_set<std::string_view> directories;
    std::string_view last_parent;
    for (const auto& path : paths) {
        const TreeSnapshot::Entry* entry = under_whitelisted_name(path) ? nullptr : snapshot.find(path);
        if (entry == nullptr || seen[entry->index]) {
            return false;
        }
        seen[entry->index] = 1;
        std::string_view view(path);
        std::size_t last = view.rfind(sep);
        std::string_view parent = view.substr(0, last);
        if (parent == last_parent) {
            continue;
        }
        last_parent = parent;
        // The ancestors below the top directory: every prefix ending before
        // a separator after the first.
        for (std::size_t pos = view.find(sep, view.find(sep) + 1); pos != std::string_view::npos && pos <= last;
             pos = view.find(sep, pos + 1)) {
            directories.insert(view.substr(0, pos));
        }
    }
    return paths.size() == snapshot.file_count() && directories.size() == snapshot.directory_count();
}

bool are_ts_plugins_installed(const std::vector<std::string>& /*files*/) { return true; }

bool is_complete_quick(const Mod& mod) {
    spdlog::info("Is_complete: Checking mod {} for completeness...", mod.foldername);

    BackgroundSnapshot walk(mod);
    MetadataFile meta(mod.foldername);
    try {
        meta.read_data(false);
    } catch (const std::exception&) {
        spdlog::info("Is_complete: Metadata file could not be read successfully. Marking as not complete");
        return false;
    }
    if (meta.get_force_creator_complete()) {
        spdlog::info("Is_complete: Torrent marked as (forced) complete by the creator. Treating as complete");
        return true;
    }
    if (meta.get_dirty()) {
        spdlog::info("Is_complete: Torrent marked as dirty (not completed successfully). Marking as not complete");
        return false;
    }
    if (meta.get_torrent_url() != mod.torrent_url.value_or("")) {
        spdlog::info("Is_complete: Torrent urls differ. Marking as not complete");
        return false;
    }

    std::optional<std::string> content = meta.get_torrent_content();
    if (!content) {
        spdlog::info("Is_complete: Could not get torrent file content. Marking as not complete");
        return false;
    }
    if (plain_route_confirms(mod, *content, meta, walk)) {
        return true;
    }
    std::shared_ptr<const lt::torrent_info> info;
    try {
        info = get_torrent_info_from_bytestring(*content);
    } catch (const TorrentParseError&) {
        spdlog::info("Is_complete: Could not parse torrent file content. Marking as not complete");
        return false;
    }
    std::vector<TorrentFile> files = torrent_files(*info);
    std::vector<std::string> paths = file_paths(files);
    if (!paths_rooted_at(paths, mod.foldername) || !mod.parent_location) {
        spdlog::info("Is_complete: Could not parse torrent file content. Marking as not complete");
        return false;
    }

    std::optional<std::string> resume = meta.get_torrent_resume_data();
    if (!resume) {
        spdlog::info("Is_complete: Could not get resume data. Marking as not complete");
        return false;
    }
    // A record that does not fit the torrent (a failed save beside a replaced
    // torrent, a damaged file) tells nothing about the files: the sync
    // rechecks them.
    std::string why;
    const std::optional<lt::sha1_hash> info_hash =
        info->info_hashes().has_v1() ? std::optional<lt::sha1_hash>(info->info_hashes().v1) : std::nullopt;
    std::optional<std::vector<FileSizeEntry>> fitting = fitting_file_sizes(*resume, files.size(), info_hash, why);
    if (!fitting) {
        spdlog::info("Is_complete: The resume data of {} does not fit its torrent: {}. Marking as not complete",
                     mod.foldername, why);
        return false;
    }
    const std::vector<FileSizeEntry>& sizes = *fitting;

    std::vector<RecordedFile> recorded;
    recorded.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].pad) {
            recorded.push_back({std::move(files[i].path), sizes[i].size, sizes[i].mtime});
        }
    }
    const fs::path& parent = *mod.parent_location;
    const TreeSnapshot* snapshot = walk.get();
    if (!files_mtime_correct(parent, recorded, snapshot)) {
        spdlog::info("Is_complete: Some files seem to have been modified in the meantime. Marking as not complete");
        return false;
    }
    // A plain tree that matches the list exactly needs no second walk;
    // anything else gets the full comparison and its log lines.
    bool directories_match = snapshot != nullptr && snapshot_matches_exactly(*snapshot, paths);
    if (!directories_match && !check_mod_directories(paths, parent, "warn")) {
        spdlog::info("Is_complete: Superfluous files in mod directory. Marking as not complete");
        return false;
    }
    if (!are_ts_plugins_installed(paths)) {
        spdlog::info("Is_complete: TS plugin out of date or not installed.");
        return false;
    }
    return true;
}

}  // namespace zv::sync
