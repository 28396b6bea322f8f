#include "sync/quick_check.h"

#include <fmt/format.h>
#include <libtorrent/torrent_info.hpp>
#include <spdlog/spdlog.h>

#include "sync/integrity.h"
#include "sync/mod.h"
#include "sync/torrent_utils.h"
#include "utils/metadata_file.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::sync {

namespace fs = std::filesystem;

bool check_files_mtime_correct(const fs::path& base_directory, const std::vector<RecordedFile>& files) {
    FileStatter statter(base_directory);
    for (const auto& file : files) {
        std::error_code ec;
        auto found = statter.stat(file.path, ec);
        if (!found) {
            spdlog::error("check_files_mtime_correct: Could not perform stat on {}", file.path);
            return false;
        }
        if (found->size < file.size) {
            spdlog::debug("check_files_mtime_correct: Incorrect file size for {}", file.path);
            return false;
        }
        if (found->mtime > file.mtime + 300 || found->mtime < file.mtime - 1) {
            spdlog::info("check_files_mtime_correct: Incorrect modification time for {}", file.path);
            return false;
        }
    }
    return true;
}

bool are_ts_plugins_installed(const std::vector<std::string>& /*files*/) { return true; }

bool is_complete_quick(const Mod& mod) {
    spdlog::info("Is_complete: Checking mod {} for completeness...", mod.foldername);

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
    std::shared_ptr<const lt::torrent_info> info;
    try {
        info = get_torrent_info_from_bytestring(*content);
    } catch (const TorrentParseError&) {
        spdlog::info("Is_complete: Could not parse torrent file content. Marking as not complete");
        return false;
    }
    std::vector<TorrentFile> files = torrent_files(*info);
    std::vector<std::string> paths = torrent_file_paths(*info);
    if (!paths_rooted_at(paths, mod.foldername) || !mod.parent_location) {
        spdlog::info("Is_complete: Could not parse torrent file content. Marking as not complete");
        return false;
    }

    std::optional<std::string> resume = meta.get_torrent_resume_data();
    if (!resume) {
        spdlog::info("Is_complete: Could not get resume data. Marking as not complete");
        return false;
    }
    std::vector<FileSizeEntry> sizes = read_file_sizes(*resume);
    if (sizes.size() != files.size()) {
        throw ResumeDataError(fmt::format("The resume data of {} records {} files, its torrent has {}",
                                          mod.foldername, sizes.size(), files.size()));
    }

    std::vector<RecordedFile> recorded;
    recorded.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].pad) {
            recorded.push_back({std::move(files[i].path), sizes[i].size, sizes[i].mtime});
        }
    }
    const fs::path& parent = *mod.parent_location;
    if (!check_files_mtime_correct(parent, recorded)) {
        spdlog::info("Is_complete: Some files seem to have been modified in the meantime. Marking as not complete");
        return false;
    }
    if (!check_mod_directories(paths, parent, "warn")) {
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
