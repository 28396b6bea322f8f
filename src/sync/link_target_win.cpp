/*
 * Builds the Windows protected-folder lists from environment variables and the user profile. The
 * system directory variables fill whole_trees, while the program, data and profile variables and
 * well-known folders inside the profile fill with_ancestors. Variables that are unset or empty are
 * skipped, so the lists hold only folders this machine names.
 */
#include "sync/link_target.h"

#include <cstdlib>
#include <string>

#include "utils/paths.h"

namespace zv::sync {

namespace {

// Reads a wide environment variable; unset and empty values both give an empty path, which callers
// treat as absent.
std::filesystem::path env_path(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value == nullptr || *value == L'\0' ? std::filesystem::path() : std::filesystem::path(value);
}

}  // namespace

ProtectedFolders system_protected_folders() {
    ProtectedFolders folders;
    // Both names are read, so the same directory may be listed twice when they agree.
    for (const wchar_t* tree : {L"SystemRoot", L"windir"}) {
        if (auto path = env_path(tree); !path.empty()) {
            folders.whole_trees.push_back(path);
        }
    }
    // The game itself usually lives below Program Files: only the folders
    // themselves (and their ancestors) are refused.
    for (const wchar_t* folder : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"ProgramData",
                                  L"CommonProgramFiles", L"APPDATA", L"LOCALAPPDATA", L"PUBLIC", L"OneDrive",
                                  L"USERPROFILE"}) {
        if (auto path = env_path(folder); !path.empty()) {
            folders.with_ancestors.push_back(path);
        }
    }
    const std::filesystem::path profile = paths::get_user_home_directory();
    if (!profile.empty()) {
        folders.with_ancestors.push_back(profile);
        // Folders below the profile are pushed by name even when they do not exist on this
        // machine.
        for (const wchar_t* known : {L"Desktop", L"Documents", L"Downloads", L"Music", L"Pictures", L"Videos",
                                     L"Saved Games", L"OneDrive", L"AppData", L"Favorites", L"Links", L"Contacts",
                                     L"Searches"}) {
            folders.with_ancestors.push_back(profile / known);
        }
    }
    return folders;
}

}  // namespace zv::sync
