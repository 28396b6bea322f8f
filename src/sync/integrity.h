// Comparison of a mod's directory tree with its torrent's file list, and the
// guarded cleanup that deletes what the torrent does not name.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "utils/errors.h"

namespace zv::sync {

// Names never reported, removed or required (exact letter case).
inline constexpr std::array<std::string_view, 3> WHITELIST_NAME = {"tfr.ts3_plugin", ".synqinfo", ".sync"};
// With WHITELIST_NAME, what newly created torrents leave out.
inline constexpr std::string_view WHITELIST_EXTENSION = ".zsync";

// A deletion or an entry that would reach outside the directory it must stay
// in. Not an operating-system failure: it is never turned into a false answer.
class FishyPathError : public Error {
public:
    FishyPathError(std::string_view action, const std::filesystem::path& target,
                   const std::filesystem::path& base);
};

// check_mod_directories was asked for an action it does not know.
class UnknownActionError : public Error {
public:
    explicit UnknownActionError(std::string_view action);
};

// The three sets of a file list: files, every ancestor directory of a file,
// and the first components. Paths are UTF-8 and use the system's separator.
struct FilesList {
    std::set<std::string> files;
    std::set<std::string> dirs;
    std::set<std::string> top_dirs;
};

FilesList parse_files_list(const std::vector<std::string>& files_list);

// Drops every path that ends with a separator and a whitelisted name, or
// holds a separator, a whitelisted name and a separator.
std::set<std::string> filter_out_whitelisted(const std::set<std::string>& paths);

// True when `path` ends with a separator and a name of WHITELIST_NAME, or
// ends with WHITELIST_EXTENSION.
bool is_whitelisted(std::string_view path);

// Whether `name` is one of WHITELIST_NAME, exactly.
bool is_whitelisted_name(std::string_view name);

// Whether `path` names, or lies below, an element that is one of
// WHITELIST_NAME: what filter_out_whitelisted leaves out.
bool under_whitelisted_name(std::string_view path);

// Relative path (UTF-8) -> raw 20-byte SHA-1 digest the file must have.
using Checksums = std::map<std::string, std::string>;

// Compares the trees below `base_directory` named by the first components of
// `files_list` with the list. `on_superfluous` decides what happens to an
// entry the list does not name: "warn" answers false, "remove" deletes it
// (guarded), "ignore" leaves it; any other action throws UnknownActionError.
// Relative paths are compared case-insensitively. Answers true when the tree
// matches (after removals). Operating-system failures answer false;
// FishyPathError passes to the caller, as does a list that names a path
// outside its own top directory.
bool check_mod_directories(const std::vector<std::string>& files_list,
                           const std::filesystem::path& base_directory,
                           std::string_view on_superfluous = "warn",
                           const std::optional<Checksums>& checksums = std::nullopt);

// Throws FishyPathError(action, target, base) unless `target` is `base` or
// lies below it, both made absolute and normalised without resolving links.
void check_inside(std::string_view action, const std::filesystem::path& target,
                  const std::filesystem::path& base);

// Deletes `target`, which must lie inside `base` (check_inside with
// "remove"), and whose parent must also physically lie inside `base` once
// links, junctions included, are resolved (fs_utils::resolve_links), so that
// nothing reached through a link that leads out of `base` is ever deleted.
// A file or a link is removed itself, never what a link points to; a real
// directory is removed with its whole tree, links inside removed as links
// (fs_utils::remove_tree). Operating-system failures throw
// std::system_error (std::filesystem::filesystem_error included).
void guarded_remove(const std::filesystem::path& target, const std::filesystem::path& base);

}  // namespace zv::sync
