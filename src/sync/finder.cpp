/*
 * Proposes existing directories on disk as copies of requested mods by comparing directory names
 * in a reduced form. keep_meaningful_data produces that form, CaseInsensitiveDict stores both keys
 * and values in it, and MOD_MAPPING uses it to translate outside folder names into the community's
 * names. find_mods walks each location and keeps the directories whose form matches a requested
 * name directly or through the mapping. Each match must pass a ProposalGuard and is deduplicated
 * by file identity before the results are grouped per name. ProposalGuard resolves links for the
 * mods directory and the known mods once at construction, and again for each candidate.
 */
#include "sync/finder.h"

#include <spdlog/spdlog.h>

#include <set>
#include <system_error>
#include <unordered_set>

#include "sync/manager_functions.h"
#include "third_party/arma.h"
#include "utils/fs_utils.h"
#include "utils/paths.h"
#include "utils/platform/file_identity.h"
#include "utils/platform/unicode_helpers.h"
#include "utils/walker.h"

namespace zv::sync {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Only lowercase letters are kept, so callers must fold case first.
bool is_kept_ascii(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@';
}

// The last component of a directory path; a trailing separator or a
// "dir/." form does not hide it.
fs::path last_component(const fs::path& path) {
    fs::path p = path.lexically_normal();
    // Normalising "mods/@x/." gives "mods/@x/" with an empty filename, so stepping to the parent
    // "mods/@x" yields "@x"; the loop stops once no relative part is left.
    while (!p.has_filename() && p.has_relative_path()) {
        p = p.parent_path();
    }
    return p.filename();
}

// Case-folded, absolute, normalised text of a path, without a trailing
// separator.
std::string folded_text(const fs::path& path) {
    fs::path p = path.lexically_normal();
    // The stripping matches last_component's, but it never strips a root, so "/" stays "/" rather
    // than becoming empty.
    while (!p.has_filename() && p != p.root_path() && p.has_relative_path()) {
        p = p.parent_path();
    }
    return platform::casefold(paths::to_utf8(p));
}

// The prefix must end on a whole component: "/a/bc" is not below "/a/b", because the next
// character has to be a separator.
bool same_or_below(const std::string& path, const std::string& dir) {
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) {
        return false;
    }
    if (path.size() == dir.size()) {
        return true;
    }
    const char next = path[dir.size()];
    return next == '/' || next == static_cast<char>(fs::path::preferred_separator);
}

// The path with every link on it resolved (junctions included); none when
// some element is missing or unreadable.
std::optional<fs::path> real_path(const fs::path& path) {
    try {
        return fs_utils::resolve_links(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

ProposalGuard::ProposalGuard(fs::path mods_directory, std::vector<Mod> all_existing_mods)
    : mods_directory_(std::move(mods_directory)), mods_(std::move(all_existing_mods)) {
    // A mods directory that cannot be resolved is compared by its given path, and known mods that
    // cannot be resolved are left out of real_mod_dirs_.
    real_mods_directory_ = real_path(mods_directory_).value_or(mods_directory_);
    for (const auto& mod : mods_) {
        if (auto real = real_path(mod.get_full_path())) {
            real_mod_dirs_.push_back(folded_text(*real));
        }
    }
}

bool ProposalGuard::allows(const fs::path& dir) const {
    if (!path_can_be_a_mod(dir, mods_directory_)) {
        return false;
    }
    if (auto owner = path_already_used_for_mod(dir, mods_)) {
        spdlog::info("Finder: {} already serves the mod {}", paths::to_utf8(dir), *owner);
        return false;
    }
    // The checks on the given path run first; only then are links resolved and the checks repeated
    // on the real path and against the real mods directory, so a link cannot route around them.
    const auto resolved = real_path(dir);
    if (!resolved) {
        spdlog::info("Finder: Skipping {}: its real path cannot be read", paths::to_utf8(dir));
        return false;
    }
    const fs::path& real = *resolved;
    if (!path_can_be_a_mod(real, real_mods_directory_) || !path_can_be_a_mod(dir, real_mods_directory_)) {
        return false;
    }
    const std::string real_text = folded_text(real);
    // A candidate whose real path equals or lies inside a known mod's real directory is refused.
    for (const auto& mod_dir : real_mod_dirs_) {
        if (same_or_below(real_text, mod_dir)) {
            spdlog::info("Finder: {} leads into the known mod directory {}", paths::to_utf8(dir), mod_dir);
            return false;
        }
    }
    return true;
}

std::string keep_meaningful_data(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    bool ascii = true;
    // A pure-ASCII name takes a fast path with plain A–Z lowering; any byte of 0x80 or above sends
    // the whole name through full case folding.
    for (unsigned char c : name) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        // For example, "@Isla Grande, Terrain" becomes "@islagrandeterrain", because spaces and
        // commas are dropped.
        for (unsigned char c : name) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<unsigned char>(c - 'A' + 'a');
            }
            if (is_kept_ascii(c)) {
                out.push_back(static_cast<char>(c));
            }
        }
        return out;
    }
    // Some non-ASCII letters fold to ASCII ones (the Kelvin sign to "k").
    for (unsigned char c : platform::casefold(name)) {
        if (is_kept_ascii(c)) {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// This returns true as soon as any character other than '@' appears, so "@" and the empty string
// are unsearchable.
bool is_searchable_form(std::string_view form) {
    for (char c : form) {
        if (c != '@') {
            return true;
        }
    }
    return false;
}

CaseInsensitiveDict::CaseInsensitiveDict(std::initializer_list<std::pair<std::string_view, std::string_view>> rows) {
    for (const auto& [key, value] : rows) {
        set(key, value);
    }
}

void CaseInsensitiveDict::set(std::string_view key, std::string_view value) {
    // Both key and value are reduced, so lookups compare reduced forms and get returns the reduced
    // value, not the text given.
    table_[keep_meaningful_data(key)] = keep_meaningful_data(value);
}

void CaseInsensitiveDict::update(const CaseInsensitiveDict& other) {
    for (const auto& [key, value] : other.table_) {
        // Keys from another table are already reduced, so they are copied without a second
        // conversion, and existing keys are overwritten.
        table_[key] = value;
    }
}

const std::string* CaseInsensitiveDict::find(std::string_view key) const {
    auto it = table_.find(keep_meaningful_data(key));
    return it == table_.end() ? nullptr : &it->second;
}

std::string CaseInsensitiveDict::get(std::string_view key, std::string_view default_value) const {
    const std::string* value = find(key);
    return value ? *value : std::string(default_value);
}

bool CaseInsensitiveDict::erase(std::string_view key) {
    return table_.erase(keep_meaningful_data(key)) > 0;
}

// The keys are disk names and the values metadata names, both stored reduced: "@rhs_afrf3" is held
// as "@rhsafrf3" and maps to "@rhsafrf".
const CaseInsensitiveDict MOD_MAPPING{
    {"@rhs_afrf3", "@RHSAFRF"},
    {"@rhs_usf3", "@RHSUSAF"},
    {"@EricJ_Taliban", "@TalibanFighters"},
    {"@The_Unsung_Vietnam_War_mod", "@Unsung"},
    // ACE3 and its two compatibility packs for the RHS factions above.
    {"@ace", "@ACE3"},
    {"@ace_compat_rhs_afrf3", "@ACE3_RHSAFRF_compat"},
    {"@ace_compat_rhs_usf3", "@ACE3_RHSUSAF_compat"},
};

json to_json_log(const FindResult& result) {
    json out = json::object();
    for (const auto& proposal : result) {
        json locations = json::array();
        for (const auto& location : proposal.locations) {
            locations.push_back(paths::to_utf8(location));
        }
        out[proposal.name] = std::move(locations);
    }
    return out;
}

fs::path arma_installation_path() { return third_party::Arma::get_installation_path(); }

std::vector<fs::path> get_mod_locations() {
    return {arma_installation_path()};
}

FindResult find_mods(const fs::path& mods_directory, const std::vector<std::string>& names,
                     const std::vector<Mod>& all_existing_mods, const std::optional<std::vector<fs::path>>& locations,
                     const SearchHook& on_directory) {
    // The forms to look for, per requested name; unsearchable forms are
    // left empty and never match.
    std::vector<std::string> forms;
    std::unordered_set<std::string> interesting;
    for (const auto& name : names) {
        std::string form = keep_meaningful_data(name);
        // An unsearchable name keeps an empty slot in forms, so indices still line up with names
        // and found.
        if (!is_searchable_form(form)) {
            spdlog::info("Finder: Not searching for {}: its name has no letters or digits to compare", name);
            form.clear();
        } else {
            interesting.insert(form);
        }
        forms.push_back(std::move(form));
    }
    // Mapped disk names join the interesting set, so a directory such as "@rhs_afrf3" passes the
    // quick filter and is then matched through its mapped form.
    for (const auto& [disk_form, metadata_form] : MOD_MAPPING.items()) {
        interesting.insert(disk_form);
    }
    spdlog::info("Finder: Searching for mods that have already been downloaded on disk: {}", json(names).dump());

    // Without given locations, get_mod_locations runs and may throw when Arma 3 is not found.
    const std::vector<fs::path> where = locations ? *locations : get_mod_locations();

    const ProposalGuard guard(mods_directory, all_existing_mods);
    std::vector<std::vector<fs::path>> found(names.size());
    // Directories already proposed, so that a copy reached again through a
    // link into another location is proposed once.
    std::set<platform::FileIdentity> proposed;

    // Names are tried in request order, so when two requested names share a form, a directory goes
    // only to the earlier one.
    auto first_matching_name = [&](const std::string& dir_form) -> std::optional<std::size_t> {
        const std::string* mapped = MOD_MAPPING.find(dir_form);
        for (std::size_t i = 0; i < forms.size(); ++i) {
            if (!forms[i].empty() && (forms[i] == dir_form || (mapped && *mapped == forms[i]))) {
                return i;
            }
        }
        return std::nullopt;
    };

    for (const auto& location : where) {
        spdlog::info("Finder: Trying {}", paths::to_utf8(location));
        Walker walker(location);
        while (WalkStep* step = walker.next()) {
            if (on_directory) {
                on_directory();
            }
            fs::path name = step->dirpath.filename();
            // A walk root given as "dir/" or "dir/." has no usable filename, so its last component
            // is used instead.
            if (name.empty() || name == "." || name == "..") {
                name = last_component(step->dirpath);
            }
            const std::string dir_form = keep_meaningful_data(paths::to_utf8(name));
            // The set lookup skips most directories before the linear search over names.
            if (!interesting.count(dir_form)) {
                continue;
            }
            const auto index = first_matching_name(dir_form);
            if (!index) {
                continue;
            }
            if (!guard.allows(step->dirpath)) {
                continue;
            }
            // A directory whose identity cannot be read is not deduplicated and can be proposed
            // more than once.
            if (auto identity = platform::file_identity(step->dirpath)) {
                if (!proposed.insert(*identity).second) {
                    continue;
                }
            }
            found[*index].push_back(step->dirpath);
        }
    }

    FindResult result;
    // Names with no proposal are dropped, and the rest keep their request order.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!found[i].empty()) {
            result.push_back({names[i], std::move(found[i])});
        }
    }
    spdlog::info("Finder: probable mods locations: {}", to_json_log(result).dump());
    return result;
}

}  // namespace zv::sync
