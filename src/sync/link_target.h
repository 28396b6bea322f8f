// Which folder a mod's directory may be linked to. Once linked, the folder is
// the mod: every file in it is made writable and everything the mod's
// torrent does not name is deleted. So the chosen folder is judged by where
// it really is (every link on its path resolved), and folders whose loss
// would hurt the player are refused: the mods directory and its ancestors,
// roots, system folders, the user profile and its known folders, Steam
// library roots, the game's own folder, and the directories of other mods.
// A non-empty folder whose name does not look like the mod's is accepted
// only after the player confirms.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sync/mod.h"

namespace zv::sync {

struct ProtectedFolders {
    // Refused together with everything below them (the system's own files).
    std::vector<std::filesystem::path> whole_trees;
    // Refused, and so is every ancestor of them; folders below them may be
    // chosen (a mod kept in Documents\Arma 3\@X is fine, Documents is not).
    std::vector<std::filesystem::path> with_ancestors;
};

// The system's folders for this platform: on Windows the Windows directory
// (whole tree), Program Files, ProgramData, the profile, AppData and the
// profile's known folders; elsewhere /usr, /etc, /var and the other system
// trees, the home directory and its usual folders. Unset variables are
// skipped.
ProtectedFolders system_protected_folders();

// system_protected_folders() plus the Steam library roots and the game's
// folder, as far as they can be found (a failed lookup is logged and
// skipped).
ProtectedFolders protected_folders();

enum class LinkTargetVerdict {
    accept,     // link to it
    unchanged,  // the mod already lives there: nothing to do
    refuse,     // never linked; the player chooses again
    confirm,    // link only after the player confirmed the deletion warning
};

struct LinkTargetCheck {
    LinkTargetVerdict verdict = LinkTargetVerdict::refuse;
    // Why, for the log.
    std::string reason;
    // The chosen folder with every link resolved: the link's target.
    std::filesystem::path real_path;
};

// Judges `chosen` (an existing directory) as the new location of `mod`.
// `all_existing_mods` are the base mods and every server's mods; `mod`
// itself may be among them.
LinkTargetCheck check_link_target(const std::filesystem::path& chosen, const Mod& mod,
                                  const std::filesystem::path& mods_directory,
                                  const std::vector<Mod>& all_existing_mods, const ProtectedFolders& folders);

}  // namespace zv::sync
