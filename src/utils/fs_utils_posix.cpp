// POSIX side of the file-system helpers: removing a tree.
#include <filesystem>

#include "external/junctions.h"
#include "utils/fs_utils.h"

namespace zv::fs_utils {

namespace fs = std::filesystem;

namespace {

// Gives `path` (not following a link) its owner-write permission, which
// Windows needs to delete a read-only file or directory and POSIX needs to
// remove entries from a directory. A refusal is left for the removal itself
// to report.
void make_removable(const fs::path& path, const fs::file_status& status) {
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    }
}

}  // namespace

void remove_tree(const fs::path& path) {
    if (external::islink(path)) {
        external::remove_empty_dir_or_link(path);
        return;
    }
    const fs::file_status status = fs::symlink_status(path);
    make_removable(path, status);
    if (fs::is_directory(status)) {
        for (const auto& entry : fs::directory_iterator(path)) {
            remove_tree(entry.path());
        }
    }
    fs::remove(path);
}

}  // namespace zv::fs_utils
