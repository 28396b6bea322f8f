/*
 * Builds the POSIX protected-folder lists: fixed system directories go into whole_trees, and the
 * home directory with well-known folders below it goes into with_ancestors.
 */
#include "sync/link_target.h"

#include "utils/paths.h"

namespace zv::sync {

ProtectedFolders system_protected_folders() {
    ProtectedFolders folders;
    for (const char* tree : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc", "/run",
                             "/sbin", "/sys", "/usr", "/var"}) {
        folders.whole_trees.emplace_back(tree);
    }
    const std::filesystem::path home = paths::get_user_home_directory();
    // Without a known home directory only the system trees are returned.
    if (!home.empty()) {
        folders.with_ancestors.push_back(home);
        for (const char* known : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos", "Public",
                                  "Templates", ".config", ".local", ".local/share", ".cache"}) {
            // Each name is added whether or not that folder exists on this machine.
            folders.with_ancestors.push_back(home / known);
        }
    }
    return folders;
}

}  // namespace zv::sync
