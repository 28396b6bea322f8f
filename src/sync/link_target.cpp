/*
 * Judges a folder chosen as a mod's new location. The folder is resolved through its links, and
 * every path compared is made absolute and case-folded. check_link_target goes through its refusal
 * rules in a fixed order and returns at the first that applies. The order is: the mod already
 * lives there, path_can_be_a_mod, inside the mod's own directory, tied to another mod, a whole
 * protected tree, a protected folder or its ancestor. After these come the confirm case for a
 * non-empty folder with a foreign name, then accept. protected_folders gathers the folder lists
 * that check_link_target reads.
 */
#include "sync/link_target.h"

#include <algorithm>
#include <system_error>

#include <spdlog/spdlog.h>

#include "sync/finder.h"
#include "sync/manager_functions.h"
#include "third_party/steam.h"
#include "utils/fs_utils.h"
#include "utils/paths.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

// Absolute, normalised without resolving links, no trailing separator,
// case-folded.
std::string folded(const fs::path& path) {
    // Errors are not reported; fs::absolute then yields an empty path, which folds to an empty
    // string.
    std::error_code ec;
    fs::path p = fs::absolute(path, ec).lexically_normal();
    // Every trailing separator is cut, so "/a/b//" and "/a/b" fold alike; a root is kept.
    while (!p.has_filename() && p != p.root_path()) {
        p = p.parent_path();
    }
    return platform::casefold(paths::to_utf8(p));
}

bool same_or_below(const std::string& path, const std::string& dir) {
    // An empty directory string matches nothing, so a path whose folding failed never counts as
    // below anything.
    if (dir.empty() || path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) {
        return false;
    }
    if (path.size() == dir.size()) {
        return true;
    }
    const char next = path[dir.size()];
    // Only whole elements count: "/mods/@ab" is not below "/mods/@a". A directory that already
    // ends in a separator, such as a root, holds everything that starts with it.
    return next == '/' || next == static_cast<char>(fs::path::preferred_separator) ||
           dir.back() == '/' || dir.back() == static_cast<char>(fs::path::preferred_separator);
}

// The path with every link resolved, or the path itself when that fails.
fs::path real_or_same(const fs::path& path) {
    // Lets a mod or folder that does not exist, or cannot be resolved, still be compared by its
    // own path.
    try {
        return fs_utils::resolve_links(path);
    } catch (const std::system_error&) {
        return path;
    }
}

// False both for an empty folder and for one that cannot be listed.
bool has_entries(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    return !ec && it != fs::directory_iterator();
}

// Whether the folder's own name says it holds `mod` (directly, or through
// the names outside parties publish it under).
bool name_matches_mod(const fs::path& folder, const Mod& mod) {
    // Both names are reduced by keep_meaningful_data before comparing, and the folder's name is
    // also tried through MOD_MAPPING.
    const std::string wanted = keep_meaningful_data(mod.foldername);
    const std::string name = keep_meaningful_data(paths::to_utf8(folder.filename()));
    if (name == wanted) {
        return true;
    }
    const std::string* mapped = MOD_MAPPING.find(name);
    return mapped != nullptr && *mapped == wanted;
}

LinkTargetCheck verdict(LinkTargetVerdict kind, std::string reason, const fs::path& real) {
    return {kind, std::move(reason), real};
}

}  // namespace

ProtectedFolders protected_folders() {
    ProtectedFolders folders = system_protected_folders();
    // Each lookup has its own try, so a failed Steam lookup does not drop the game folder, and the
    // reverse.
    try {
        for (const fs::path& library : third_party::steam::find_steam_libraries()) {
            folders.with_ancestors.push_back(library);
        }
    } catch (const std::exception& e) {
        spdlog::info("ModList: No Steam libraries to protect: {}", e.what());
    }
    try {
        folders.with_ancestors.push_back(arma_installation_path());
    } catch (const std::exception& e) {
        spdlog::info("ModList: No game folder to protect: {}", e.what());
    }
    return folders;
}

LinkTargetCheck check_link_target(const fs::path& chosen, const Mod& mod, const fs::path& mods_directory,
                                  const std::vector<Mod>& all_existing_mods, const ProtectedFolders& folders) {
    fs::path real;
    try {
        // A folder whose real path cannot be read is refused, and the path chosen is reported in
        // place of a real one.
        real = fs_utils::resolve_links(chosen);
    } catch (const std::system_error& e) {
        return verdict(LinkTargetVerdict::refuse, std::string("its real path cannot be read: ") + e.what(), chosen);
    }
    const std::string chosen_text = folded(chosen);
    const std::string real_text = folded(real);
    const std::string mod_text = folded(mod.get_full_path());
    const std::string mod_real_text = folded(real_or_same(mod.get_full_path()));

    // Compared by path as chosen, by the mod's resolved path and by both resolved, so reaching the
    // same folder through a link still counts as unchanged.
    if (chosen_text == mod_text || chosen_text == mod_real_text || real_text == mod_real_text) {
        return verdict(LinkTargetVerdict::unchanged, "the mod already lives there", real);
    }

    const fs::path real_mods_directory = real_or_same(mods_directory);
    // All four pairs of chosen or resolved folder and given or resolved mods directory must pass;
    // one failure refuses.
    for (const fs::path& candidate : {chosen, real}) {
        for (const fs::path& mods_dir : {mods_directory, real_mods_directory}) {
            if (!path_can_be_a_mod(candidate, mods_dir)) {
                return verdict(LinkTargetVerdict::refuse, "a folder that may not hold a mod", real);
            }
        }
    }

    // Inside the mod's own directory: relinking deletes the folder chosen.
    for (const std::string& own : {mod_text, mod_real_text}) {
        if (same_or_below(chosen_text, own) || same_or_below(real_text, own)) {
            return verdict(LinkTargetVerdict::refuse, "inside the mod's own directory", real);
        }
    }
    const std::string own_name = platform::casefold(mod.foldername);
    for (const Mod& other : all_existing_mods) {
        // The mod itself may be in the list; any entry whose folder name folds to the same name is
        // skipped.
        if (platform::casefold(other.foldername) == own_name) {
            continue;
        }
        // Another mod's folder is compared by its path and by its resolved path.
        const std::string other_text = folded(other.get_full_path());
        const std::string other_real = folded(real_or_same(other.get_full_path()));
        for (const std::string& candidate : {chosen_text, real_text}) {
            // The other mod's folder, inside it, or a folder that holds it.
            if (same_or_below(candidate, other_text) || same_or_below(candidate, other_real) ||
                same_or_below(other_real, candidate)) {
                return verdict(LinkTargetVerdict::refuse, "used by the mod " + other.foldername, real);
            }
        }
    }

    for (const fs::path& tree : folders.whole_trees) {
        // Only the resolved chosen folder is tested, and the protected tree is resolved as well;
        // empty entries are skipped.
        if (!tree.empty() && same_or_below(real_text, folded(real_or_same(tree)))) {
            return verdict(LinkTargetVerdict::refuse, "a system folder (" + paths::to_utf8(tree) + ")", real);
        }
    }
    for (const fs::path& folder : folders.with_ancestors) {
        if (folder.empty()) {
            continue;
        }
        const std::string protected_text = folded(folder);
        const std::string protected_real = folded(real_or_same(folder));
        // Refuses when the protected folder is the chosen folder or lies below it, so only folders
        // at or above it are refused. With Documents protected, Documents/Arma 3/@X passes, while
        // the home directory holding Documents is refused.
        if (same_or_below(protected_text, real_text) || same_or_below(protected_real, real_text)) {
            return verdict(LinkTargetVerdict::refuse, "a protected folder or one that holds it (" +
                                                          paths::to_utf8(folder) + ")",
                           real);
        }
    }

    // A non-empty folder is accepted straight away if either the resolved name or the chosen name
    // matches the mod; otherwise the player must confirm.
    if (has_entries(real) && !name_matches_mod(real, mod) && !name_matches_mod(chosen, mod)) {
        return verdict(LinkTargetVerdict::confirm, "a folder with other contents", real);
    }
    return verdict(LinkTargetVerdict::accept, {}, real);
}

}  // namespace zv::sync
