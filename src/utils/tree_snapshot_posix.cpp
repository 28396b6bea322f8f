// The snapshot on POSIX: each directory is opened relative to its parent's
// descriptor, an entry's kind comes from the listing, and each file takes one
// fstatat by name.
#include "utils/tree_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "utils/platform/dir_listing_posix.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

constexpr int max_depth = 256;  // deeper than any mod; ends bind-mount loops

}  // namespace

class SnapshotBuilder {
public:
    SnapshotBuilder(TreeSnapshot& snapshot, const TreeSnapshot::Ignored& ignored, const std::atomic<bool>& cancel)
        : snapshot_(snapshot), ignored_(ignored), cancel_(cancel) {}

    // Lists the directory open as `fd` (taken over), whose path relative to
    // the top's parent is `relative`, and everything below it; false when
    // the tree is not plain.
    bool visit(int fd, std::string& relative, int depth) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return false;
        }
        std::vector<std::string> subdirs;
        bool plain = depth < max_depth && list(dir, relative, subdirs);
        const std::size_t length = relative.size();
        for (std::size_t i = 0; plain && i < subdirs.size(); ++i) {
            int child = ::openat(::dirfd(dir), subdirs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                plain = false;
                break;
            }
            relative.append(1, '/').append(subdirs[i]);
            plain = visit(child, relative, depth + 1);
            relative.resize(length);
        }
        ::closedir(dir);
        return plain;
    }

private:
    bool list(DIR* dir, const std::string& relative, std::vector<std::string>& subdirs) {
        auto& directory = snapshot_.directories_[relative];
        while (dirent* entry = platform::next_entry(dir)) {
            if (cancel_.load(std::memory_order_relaxed)) {
                return false;
            }
            const char* name = entry->d_name;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                return false;
            }
            std::string_view view(name);
            if (ignored_(view)) {
                continue;
            }
            if (entry->d_type == DT_DIR) {
                subdirs.emplace_back(view);
                continue;
            }
            struct stat st {};
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return false;
            }
            directory.files.emplace_back(std::string(view), TreeSnapshot::Entry{static_cast<std::int64_t>(st.st_size),
                                                                      static_cast<std::int64_t>(st.st_mtim.tv_sec)});
        }
        if (errno != 0) {
            return false;
        }
        return snapshot_.seal(directory, std::vector<std::string_view>(subdirs.begin(), subdirs.end()));
    }

    TreeSnapshot& snapshot_;
    const TreeSnapshot::Ignored& ignored_;
    const std::atomic<bool>& cancel_;
};

std::optional<TreeSnapshot> TreeSnapshot::take(const fs::path& top, const Ignored& ignored,
                                               const std::atomic<bool>& cancel) {
    if (!has_own_name(top)) {
        return std::nullopt;
    }
    // The top itself may be a link, as a path through it would follow it.
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    TreeSnapshot snapshot;
    std::string relative = top.filename().native();
    SnapshotBuilder builder(snapshot, ignored, cancel);
    if (!builder.visit(fd, relative, 0)) {
        return std::nullopt;
    }
    return snapshot;
}

}  // namespace zv
