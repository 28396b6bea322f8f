// A record of a plain directory tree taken in one walk: the size and
// modification time of every file, and how many files and directories it
// holds. Built for checks that need the whole tree's attributes at once, and
// on a thread of its own while other work goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zv {

class TreeSnapshot {
public:
    struct Entry {
        std::int64_t size = 0;
        std::int64_t mtime = 0;  // whole seconds since the epoch
        std::size_t index = 0;   // 0 .. file_count() - 1, one per file
    };

    // Names that the snapshot leaves out: a directory of such a name is not
    // entered, a file of such a name is not recorded or counted.
    using Ignored = std::function<bool(std::string_view name)>;

    // Walks the tree below `top`. Empty when the tree is not plain: it holds
    // a link, an entry of unknown kind, two names in one directory that differ
    // only in letter case, or a directory that cannot be opened or listed; or
    // when `cancel` became true during the walk. Such trees are left to
    // slower checks that handle every case. Always empty on systems where no
    // snapshot is implemented.
    static std::optional<TreeSnapshot> take(const std::filesystem::path& top, const Ignored& ignored,
                                            const std::atomic<bool>& cancel);

    // The file at `path`: relative to the top's parent, so beginning with the
    // top's own name, UTF-8 with the system's separators. Null when the
    // snapshot holds no file there (a directory is not a file). Lookups of
    // files of one directory in a row are the cheapest; they remember the
    // last directory, so one snapshot serves one thread at a time.
    const Entry* find(std::string_view path) const;

    std::size_t file_count() const { return file_count_; }
    std::size_t directory_count() const { return directories_.size() - 1; }  // below the top

private:
    struct Directory {
        std::vector<std::pair<std::string, Entry>> files;  // sorted by name
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    friend class SnapshotBuilder;

    // Whether `top` ends in a name of its own (not "." or ".."), which the
    // snapshot's paths begin with.
    static bool has_own_name(const std::filesystem::path& top);

    // Ends the listing of `directory`: sorts and numbers its files. False
    // when two of its names (files and `subdirectories`) are equal without
    // regard to letter case.
    bool seal(Directory& directory, const std::vector<std::string_view>& subdirectories);

    // Path relative to the top's parent -> its files.
    std::unordered_map<std::string, Directory, Hash, std::equal_to<>> directories_;
    std::size_t file_count_ = 0;
    mutable const Directory* last_directory_ = nullptr;
    mutable std::string last_path_;
};

}  // namespace zv
