// Making mod directories safe to write into, and linking a mod's directory
// to a copy of the mod that already exists elsewhere on the disk.
//
// Every permission problem ends in AdminRequiredError, whose text tells the
// player what to do; tasks put that text into their reject. Other
// operating-system failures pass on as std::filesystem::filesystem_error or
// std::system_error.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/errors.h"

namespace zv::para {
class ConnectionWrapper;
}

namespace zv::sync {

struct Mod;

// A file-permission problem, carrying the text to show to the player.
class AdminRequiredError : public zv::Error {
public:
    using zv::Error::Error;
    std::string kind() const override { return "AdminRequiredError"; }
};

// The reasons get_admin_error is called with.
namespace admin_reason {
inline constexpr const char* read_only = "file/directory is read-only and cannot be changed";
inline constexpr const char* directory_not_created = "directory cannot be created or is not valid";
inline constexpr const char* node_not_created = "file/directory cannot be created or is not valid";
inline constexpr const char* directory_not_writable = "directory is not writable";
inline constexpr const char* file_not_writable = "file is not writable";
}  // namespace admin_reason

// The player-facing text of a permission problem with `reason` at `path`
// (it ends with a link to a help article on taking back file ownership).
// Logs that an admin error is being shown.
std::string get_admin_error(const std::string& reason, const std::filesystem::path& path);

// Gives the entry at `path` (not following links) its owner-write
// permission (on Windows: clears the read-only attribute). A missing entry
// is logged and ignored; a refusal throws AdminRequiredError.
void set_node_read_write(const std::filesystem::path& path);

// Creates `path` with its parents, first removing a broken link standing at
// `path`. After a failure the parent's read-only attribute is cleared and
// everything is tried once more; a second failure throws
// AdminRequiredError ("directory cannot be created or is not valid").
void ensure_directory_exists(const std::filesystem::path& path);

// Removes the link at `path` when it is a broken one; a failure to remove it
// throws AdminRequiredError ("file/directory cannot be created or is not
// valid").
void remove_broken_junction(const std::filesystem::path& path);

// Called for every entry a whole-directory check reaches; may throw to end
// the check early (a task that notices it has to stop).
using NodeHook = std::function<void()>;

// Checks that the mod directory at `path` and everything below it can be
// written: clears read-only attributes, replaces broken links by empty
// directories, creates a temporary file in every directory and opens every
// file for writing. The first failure throws AdminRequiredError.
void check_mod_directory_read_write(const std::filesystem::path& path, const NodeHook& on_node = {});

// Makes the mod's directory ready to be written into: the parent exists and
// is writable, no broken link or plain file stands at the mod's path, and
// with `check_writable` an existing mod directory passes the whole check.
void prepare_mod_directory(const std::filesystem::path& mod_full_path, bool check_writable = true,
                           const NodeHook& on_node = {});

// Asks the player a yes/no question (title, text); true for yes.
using YesNoQuestion = std::function<bool(const std::string& title, const std::string& text)>;

// The operating system's native yes/no warning box.
bool native_yes_no_question(const std::string& title, const std::string& text);

// Makes the mod's path a directory link to `real_location` and checks the
// linked files. A non-empty directory at the mod's path is deleted only after
// the player answers yes to `ask` ("Are you sure?"); on no nothing changes.
// When linking fails, the mod's path is left empty and the failure passes on.
void symlink_mod(const std::filesystem::path& mod_full_path,
                 const std::filesystem::path& real_location,
                 const YesNoQuestion& ask = native_yes_no_question, const NodeHook& on_node = {});

// The "symlink_mod" task: `args` [mod location, real location, and
// optionally {mod, mods_directory, all_existing_mods} to judge the real
// location again (check_link_target; a refusal rejects)]. Links the
// mod location to the real location and resolves with {real_location}; a
// permission problem rejects with its text as msg. When the player declines
// deleting the old directory nothing changes and the task resolves with
// {declined: true} instead.
void _symlink_mod(para::ConnectionWrapper& connection, const nlohmann::json& args);

// The folder name of the first mod (in list order) whose directory, or the
// target of its link, is `path` or contains it; nullopt when none does.
// Comparisons are caseless and do not resolve links in `path`.
std::optional<std::string> path_already_used_for_mod(const std::filesystem::path& path,
                                                     const std::vector<Mod>& all_existing_mods);

// Whether the directory at `path` may hold a mod: not the mods directory or
// one of its ancestors, not a well-known Steam/Arma/desktop folder, not a
// drive root and not the home directory. A refusal is logged with its reason.
bool path_can_be_a_mod(const std::filesystem::path& path, const std::filesystem::path& mods_directory);

}  // namespace zv::sync
