// The quick completeness check: whether a mod's directory holds exactly the
// release the master server names, decided from the per-mod metadata file,
// file sizes and times and one directory walk, without reading file content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zv {
class TreeSnapshot;
}

namespace zv::sync {

struct Mod;

// One file to test: its path relative to the base directory (UTF-8, system
// separators), the recorded size and modification time (whole seconds).
struct RecordedFile {
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
};

// True when every file exists (attributes read without following a link),
// is at least the recorded size, and was modified no earlier than one second
// before and no later than 300 seconds after the recorded time.
bool check_files_mtime_correct(const std::filesystem::path& base_directory, const std::vector<RecordedFile>& files);

// Whether `snapshot`, taken of a mod's top directory, holds exactly the files
// of `paths` (relative to the top's parent) and the directories that lead to
// them, so that check_mod_directories(paths, ..., "warn") would find nothing
// superfluous and nothing missing. False also when only that comparison can
// tell (paths under whitelisted names, paths listed twice).
bool snapshot_matches_exactly(const TreeSnapshot& snapshot, const std::vector<std::string>& paths);

// Whether every ".ts3_plugin" package among `files` is installed in
// TeamSpeak. Answers true until the TeamSpeak plugin check exists.
bool are_ts_plugins_installed(const std::vector<std::string>& files);

// The quick check of `mod`, with its "Is_complete: " log lines. Missing or
// unreadable state answers false, and so does resume data that does not fit
// the cached torrent (not bencoding, a missing or malformed "file sizes"
// entry, one without one element per file of the torrent, or another
// torrent's info-hash). Throws FishyPathError when the torrent names paths
// outside the mod's parent location.
bool is_complete_quick(const Mod& mod);

}  // namespace zv::sync
