// Finding copies of missing mods that the player already has elsewhere on the
// disk, by directory name only: by default in the Arma 3 directory, or in
// directories the player names. The finder only proposes; asking the player
// and copying or linking belong to the preparer, its only caller.
//
// Names are compared in their meaningful form, so that "@Isla Grande,
// Terrain" on the disk matches a mod called "@Isla_Grande_Terrain".
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/mod.h"

namespace zv::sync {

// The name case-folded, with every character removed that is not an ASCII
// letter, an ASCII digit or "@". Idempotent.
std::string keep_meaningful_data(std::string_view name);

// Whether a meaningful form says anything beyond "@": it holds at least one
// ASCII letter or digit. Names whose form does not (such as "@Мод") are not
// searched for, since they would match every such directory.
bool is_searchable_form(std::string_view form);

// A text-to-text table whose keys and values are held in meaningful form:
// every operation converts its key first, and every store converts the
// value as well.
class CaseInsensitiveDict {
public:
    CaseInsensitiveDict() = default;
    CaseInsensitiveDict(std::initializer_list<std::pair<std::string_view, std::string_view>> rows);

    void set(std::string_view key, std::string_view value);
    void update(const CaseInsensitiveDict& other);
    // The value stored under `key`, or nullptr.
    const std::string* find(std::string_view key) const;
    std::string get(std::string_view key, std::string_view default_value = {}) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Removes `key`; whether it was there.
    bool erase(std::string_view key);
    std::size_t size() const { return table_.size(); }
    const std::map<std::string, std::string>& items() const { return table_; }

private:
    std::map<std::string, std::string> table_;
};

// Folder names under which outside parties publish a mod (as found on the
// disk) mapped to the folder name the community's metadata uses for it.
extern const CaseInsensitiveDict MOD_MAPPING;

// The mods proposed for one requested name: full directory paths in the
// order they were found.
struct ModProposal {
    std::string name;
    std::vector<std::filesystem::path> locations;
};

// The result of a search: one entry per requested name that got at least one
// proposal, in the order the names were requested.
using FindResult = std::vector<ModProposal>;

nlohmann::json to_json_log(const FindResult& result);

// The Arma 3 directory, found as the game start finds it (the override,
// the launcher's directory, the registry, the Steam libraries). Throws
// third_party::ArmaNotInstalled.
std::filesystem::path arma_installation_path();

// The directories searched when the caller names none: the Arma 3 directory.
// Throws third_party::ArmaNotInstalled when Arma 3 is not found.
std::vector<std::filesystem::path> get_mod_locations();

// Decides whether a directory may be proposed as a mod copy (or be linked
// or copied as one): not the mods directory or one of its ancestors, not a
// root, the home directory or a reserved Steam or system name, and not the
// directory of any known mod, its link target or anything inside them. The
// tests run on the path as given and again on its real path, so that a link
// cannot lead around them; a path that cannot be resolved is refused.
class ProposalGuard {
public:
    ProposalGuard(std::filesystem::path mods_directory, std::vector<Mod> all_existing_mods);

    bool allows(const std::filesystem::path& dir) const;

private:
    std::filesystem::path mods_directory_;
    std::filesystem::path real_mods_directory_;
    std::vector<Mod> mods_;
    // Real paths of the known mods' directories that exist, case-folded.
    std::vector<std::string> real_mod_dirs_;
};

// Called for every directory the search visits; may throw to end the search
// (a task that has been told to stop).
using SearchHook = std::function<void()>;

// Walks each location once (top-down, through links, each physical
// directory once) and proposes, for each requested name, the directories
// whose name matches it directly or through MOD_MAPPING and that may hold a
// mod: not the mods directory or its ancestors, not a root, home or
// reserved name, not serving (or inside) any of `all_existing_mods`. A
// directory is proposed for at most one name (the first matching one) and
// once, even when reached through several links or locations. Without
// `locations`, get_mod_locations() supplies them. Changes nothing on disk.
FindResult find_mods(const std::filesystem::path& mods_directory, const std::vector<std::string>& names,
                     const std::vector<Mod>& all_existing_mods,
                     const std::optional<std::vector<std::filesystem::path>>& locations = std::nullopt,
                     const SearchHook& on_directory = {});

}  // namespace zv::sync
