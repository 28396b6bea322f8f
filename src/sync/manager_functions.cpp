/*
 * Prepares mod directories for writing and links a mod's directory to an existing copy elsewhere.
 * Low-level helpers set owner-write bits, remove broken links and create directories. They turn
 * permission failures into AdminRequiredError carrying the text from get_admin_error.
 * prepare_mod_directory and check_mod_directory_read_write build on them, and symlink_mod runs an
 * unchecked prepare, link creation, then a checked prepare, removing the link if any step throws.
 * _symlink_mod wraps this as a task that can judge the target again, while
 * path_already_used_for_mod and path_can_be_a_mod compare caseless, lexically normalised paths.
 */
#include "sync/manager_functions.h"

#include <spdlog/spdlog.h>

#include <system_error>

#include "external/junctions.h"
#include "sync/link_target.h"
#include "sync/mod.h"
#include "utils/critical_messagebox.h"
#include "utils/devmode.h"
#include "utils/para/connection_wrapper.h"
#include "utils/fs_utils.h"
#include "utils/paths.h"
#include "utils/platform/unicode_helpers.h"
#include "utils/walker.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

// Where the permission text sends players whose files belong to an old
// installation of Windows; a developer override may point elsewhere.
constexpr const char* default_ownership_help_url =
    "https://learn.microsoft.com/en-us/troubleshoot/windows-server/windows-security/"
    "how-to-take-ownership-of-file-or-folder";

// The devmode override is used only when it is a non-empty string; anything else falls back to the
// default link.
std::string ownership_help_url() {
    auto url = devmode().get("file_ownership_help_url", default_ownership_help_url);
    return url.is_string() && !url.get<std::string>().empty() ? url.get<std::string>()
                                                              : default_ownership_help_url;
}

// Uses symlink_status so a link whose target is gone still counts as present; a status that cannot
// be read is unknown, for which fs::exists is false.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

[[noreturn]] void throw_admin(const char* reason, const fs::path& path) {
    throw AdminRequiredError(get_admin_error(reason, path));
}

// EPERM and EACCES both mean the launcher was refused; only these become AdminRequiredError in
// set_node_read_write.
bool is_permission_error(const std::error_code& ec) {
    return ec == std::errc::operation_not_permitted || ec == std::errc::permission_denied;
}

// Removes a link itself, never its target.
void remove_link(const fs::path& path) {
    external::remove_empty_dir_or_link(path);
}

// A broken link standing for a directory is replaced by an empty directory.
void replace_broken_junction_with_directory(const fs::path& path) {
    if (!fs_utils::is_broken_junction(path)) {
        return;
    }
    remove_broken_junction(path);
    // The fresh directory gets its owner-write bit so the writability test that follows in
    // check_mod_directory_read_write can pass.
    fs::create_directory(path);
    set_node_read_write(path);
}

// Absolute, normalised without resolving links, without trailing separators.
fs::path normalised(const fs::path& path) {
    // lexically_normal keeps a trailing separator as an empty filename, so the loop strips it:
    // "/games/mods/" becomes "/games/mods", while "/" stops at once because it equals its
    // root_path. Relative paths are made absolute against the current directory.
    fs::path p = fs::absolute(path).lexically_normal();
    while (!p.has_filename() && p != p.root_path()) {
        p = p.parent_path();
    }
    return p;
}

// The comparison key for paths: UTF-8 of the normalised path, case-folded so that paths differing
// only in letter case compare equal.
std::string folded(const fs::path& path) {
    return platform::casefold(paths::to_utf8(normalised(path)));
}

// Prefix match on whole components, both arguments already folded: "c:\games\mods\x" is below
// "c:\games\mods" because the next character is a separator, but "c:\games\modsx" is not. A root
// such as "/" already ends in a separator, so only the root itself counts as below it.
bool same_or_below(const std::string& path, const std::string& dir) {
    if (path == dir) {
        return true;
    }
    if (path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) {
        return false;
    }
    const char next = path[dir.size()];
    return next == '/' || next == static_cast<char>(fs::path::preferred_separator);
}

}  // namespace

std::string get_admin_error(const std::string& reason, const fs::path& path) {
    // The error is logged when the text is built, not when it is shown; the help link is wrapped
    // in ref and color markup.
    spdlog::error("ADMIN PERMISSIONS ERROR PRINTED IN ERROR MESSAGE BOX");
    return "\nError: " + reason + ":\n" + paths::to_utf8(path) +
           "\n"
           "\n"
           "Please fix the file permissions before continuing.\n"
           "\n"
           "This may also happen if the file is open by another program.\n"
           "Make sure that Steam is NOT updating files right now. Otherwise, wait\n"
           "until Steam finishes updating files and retry.\n"
           "\n"
           "If not, running the launcher as Administrator may help (not recommended).\n"
           "\n"
           "If you reinstalled your system lately, [ref=" +
           ownership_help_url() + "][color=3572b0]you may need to fix files ownership.[/color][/ref]\n";
}

void set_node_read_write(const fs::path& path) {
    std::error_code ec;
    // symlink_status inspects the entry itself, so a link is never followed.
    fs::file_status st = fs::symlink_status(path, ec);
    if (!fs::exists(st)) {
        // A missing entry or a missing parent directory is logged and ignored; any other status
        // failure is thrown as filesystem_error.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            throw fs::filesystem_error("symlink_status", path, ec);
        }
        spdlog::info("Torrent_utils: exception");
        spdlog::info("Torrent_utils: file not found");
        return;
    }
    // Links are left alone, and an entry whose owner can already write needs no change, so no
    // permission call is made.
    if (fs::is_symlink(st) || (st.permissions() & fs::perms::owner_write) != fs::perms::none) {
        return;
    }
    spdlog::info("Integrity: Setting write bit to file: {}", paths::to_utf8(path));
    // add with nofollow sets only the owner-write bit on the entry itself and keeps its other
    // permission bits.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow, ec);
    if (ec) {
        // A refusal becomes AdminRequiredError with the read-only reason; other failures keep
        // their error code in filesystem_error.
        if (is_permission_error(ec)) {
            spdlog::error("Torrent_utils: Could not set the write bit of {}: {}", paths::to_utf8(path), ec.message());
            throw_admin(admin_reason::read_only, path);
        }
        throw fs::filesystem_error("permissions", path, ec);
    }
}

void ensure_directory_exists(const fs::path& path) {
    // One attempt: a broken link standing at the path is removed before mkdir_p creates the path
    // and its parents.
    auto attempt = [&] {
        if (fs_utils::is_broken_junction(path)) {
            spdlog::info("torrent_utils: Removing potentially broken Junction: {}", paths::to_utf8(path));
            remove_link(path);
        }
        paths::mkdir_p(path);
    };
    try {
        attempt();
    } catch (const std::system_error& first) {
        // filesystem_error derives from system_error, so failures of both the link check and
        // mkdir_p arrive here.
        spdlog::info("Torrent_utils: Could not create {}: {}. Retrying with a writable parent", paths::to_utf8(path),
                     first.what());
        try {
            // Clearing the parent's read-only bit is the only change made between the two
            // attempts; there is no third.
            set_node_read_write(path.parent_path());
            attempt();
        } catch (const std::system_error& second) {
            spdlog::error("Torrent_utils: Could not create {}: {}", paths::to_utf8(path), second.what());
            throw_admin(admin_reason::directory_not_created, path);
        }
    }
}

void remove_broken_junction(const fs::path& path) {
    try {
        // Both the check and the removal can throw; either becomes AdminRequiredError with the
        // node-not-created reason.
        if (fs_utils::is_broken_junction(path)) {
            spdlog::info("Torrent_utils: Removing broken junction: {}", paths::to_utf8(path));
            remove_link(path);
        }
    } catch (const std::system_error& e) {
        spdlog::error("Torrent_utils: Could not remove {}: {}", paths::to_utf8(path), e.what());
        throw_admin(admin_reason::node_not_created, path);
    }
}

void check_mod_directory_read_write(const fs::path& path, const NodeHook& on_node) {
    spdlog::info("Torrent_utils: Checking read-write file access in directory: {}.", paths::to_utf8(path));
    // The root is checked before the walk in the same order as check_directory below: write bit
    // first, then broken-link replacement, then the writability test.
    set_node_read_write(path);
    replace_broken_junction_with_directory(path);
    if (!fs_utils::is_dir_writable(path)) {
        throw_admin(admin_reason::directory_not_writable, path);
    }

    auto check_directory = [](const fs::path& node) {
        set_node_read_write(node);
        replace_broken_junction_with_directory(node);
        if (!fs_utils::is_dir_writable(node)) {
            throw_admin(admin_reason::directory_not_writable, node);
        }
    };
    // Entries of each step are checked in turn; the first failure throws out of the walk and
    // leaves later entries unchecked.
    walk(path, [&](WalkStep& step) {
        for (const auto& name : step.dirnames) {
            const fs::path node = step.dirpath / name;
            // The hook runs before each entry is touched, so a hook that throws stops the check
            // before that entry.
            if (on_node) {
                on_node();
            }
            spdlog::info("Torrent_utils: Checking node: {}", paths::to_utf8(node));
            check_directory(node);
        }
        for (const auto& name : step.filenames) {
            const fs::path node = step.dirpath / name;
            if (on_node) {
                on_node();
            }
            spdlog::info("Torrent_utils: Checking node: {}", paths::to_utf8(node));
            // A broken link is listed among the files but stands for a
            // directory whose target is gone.
            if (fs_utils::is_broken_junction(node)) {
                check_directory(node);
                continue;
            }
            set_node_read_write(node);
            if (!fs_utils::is_file_writable(node)) {
                throw_admin(admin_reason::file_not_writable, node);
            }
        }
        return true;
    });
}

void prepare_mod_directory(const fs::path& mod_full_path, bool check_writable, const NodeHook& on_node) {
    // The parent must exist and be writable before anything at the mod's own path is removed or
    // tested.
    const fs::path parent = mod_full_path.parent_path();
    ensure_directory_exists(parent);
    set_node_read_write(parent);

    // Unlike entry_exists, this symlink_status call throws when the status cannot be read.
    const fs::file_status st = fs::symlink_status(mod_full_path);
    if (fs::exists(st)) {
        // A directory or link is removed only when it is a broken link; a real directory or a live
        // link stays.
        if (fs::is_directory(st) || fs::is_symlink(st)) {
            remove_broken_junction(mod_full_path);
        } else {
            spdlog::info("Torrent_utils: Removing file standing at the mod's path: {}", paths::to_utf8(mod_full_path));
            // Any non-directory, non-link entry at the mod's path is deleted so a directory or
            // link can take its place.
            fs::remove(mod_full_path);
        }
    }

    // Still present means a real directory or a live link, whose whole tree is checked with
    // check_writable; when absent only the parent's writability is tested.
    if (entry_exists(mod_full_path)) {
        if (check_writable) {
            check_mod_directory_read_write(mod_full_path, on_node);
        }
    } else if (!fs_utils::is_dir_writable(parent)) {
        throw_admin(admin_reason::directory_not_writable, parent);
    }
}

void symlink_mod(const fs::path& mod_full_path, const fs::path& real_location, const YesNoQuestion& ask,
                 const NodeHook& on_node) {
    // An empty directory or a link is removed silently; only a non-empty directory needs the
    // player's consent, and any other removal error passes on unchanged.
    if (entry_exists(mod_full_path)) {
        try {
            external::remove_empty_dir_or_link(mod_full_path);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::directory_not_empty) {
                throw;
            }
            const std::string question =
                "To perform this action, the following directory will first have to be completely deleted:\n" +
                paths::to_utf8(mod_full_path) + "\n\nAre you sure you want to continue?\n";
            // A no leaves the directory untouched and returns without error; _symlink_mod tells
            // this case apart through its ask callback.
            if (!ask("Are you sure?", question)) {
                return;
            }
            try {
                // Any failure of the tree removal, not only system errors, becomes
                // AdminRequiredError asking the player to delete the directory by hand.
                fs_utils::remove_tree(mod_full_path);
            } catch (const std::exception& failure) {
                spdlog::error("symlink_mod: Could not delete {}: {}", paths::to_utf8(mod_full_path), failure.what());
                throw AdminRequiredError("\nAn error happened while deleting the directory:\n\n" +
                                         paths::to_utf8(mod_full_path) +
                                         "\n\nThis may be because the laucnher does not have the permissions "
                                         "required.\nYou need to delete it manually to proceed.\n");
            }
        }
    }

    try {
        // The first prepare readies the parent and clears the path; the second, once the link
        // exists, walks the linked files through the link with the hook.
        prepare_mod_directory(mod_full_path, false);
        external::create_symlink(mod_full_path, real_location);
        prepare_mod_directory(mod_full_path, true, on_node);
    } catch (...) {
        try {
            external::remove_empty_dir_or_link(mod_full_path);
        } catch (const std::exception& e) {
            spdlog::info("symlink_mod: Error while deleting: {} {}", paths::to_utf8(mod_full_path), e.what());
        }
        throw;
    }
}

bool native_yes_no_question(const std::string& title, const std::string& text) {
    // Where no box can be shown the answer is no: nothing is deleted unasked.
    return critical_messagebox::ask_yes_no(text, title).value_or(false);
}

void _symlink_mod(para::ConnectionWrapper& connection, const nlohmann::json& args) {
    // args[0] and args[1] are UTF-8 strings; at() throws when either is missing.
    const fs::path mod_location = paths::from_utf8(args.at(0).get<std::string>());
    const fs::path real_location = paths::from_utf8(args.at(1).get<std::string>());
    if (args.size() > 2 && args[2].is_object()) {
        // The folder is judged again here: it may have changed since the
        // player chose it.
        const auto& guard = args[2];
        // Without a guard object the real location is linked without being judged again.
        const LinkTargetCheck check = check_link_target(
            real_location, guard.at("mod").get<Mod>(), paths::from_utf8(guard.at("mods_directory").get<std::string>()),
            guard.at("all_existing_mods").get<std::vector<Mod>>(), protected_folders());
        if (check.verdict == LinkTargetVerdict::refuse) {
            spdlog::warn("symlink_mod: Refusing {}: {}", paths::to_utf8(real_location), check.reason);
            connection.reject({{"msg", "The directory " + paths::to_utf8(real_location) +
                                           " cannot hold the mod. Choose another one."}});
            return;
        }
    }
    // declined becomes true only when the question was asked and answered no, so a linked or
    // untouched path leaves it false.
    bool declined = false;
    auto ask = [&](const std::string& title, const std::string& text) {
        declined = !native_yes_no_question(title, text);
        return !declined;
    };
    try {
        symlink_mod(mod_location, real_location, ask);
    } catch (const AdminRequiredError& e) {
        connection.reject({{"msg", e.what()}});
        return;
    }
    // After a declined question symlink_mod returned without linking, so the task reports that
    // instead of a location.
    if (declined) {
        connection.resolve({{"declined", true}});
        return;
    }
    connection.resolve({{"real_location", paths::to_utf8(real_location)}});
}

std::optional<std::string> path_already_used_for_mod(const fs::path& path, const std::vector<Mod>& all_existing_mods) {
    // The candidate and each mod's own path and link target are folded, so matching ignores case
    // and trailing separators but resolves no links.
    const std::string wanted = folded(path);
    for (const auto& mod : all_existing_mods) {
        const std::string full = folded(mod.get_full_path());
        const std::string real = folded(mod.get_real_full_path());
        // Example: for a mod at "d:\mods\@a", the path "D:\Mods\@A\addons" matches and that mod's
        // folder name is returned.
        if (same_or_below(wanted, full) || same_or_below(wanted, real)) {
            return mod.foldername;
        }
    }
    return std::nullopt;
}

bool path_can_be_a_mod(const fs::path& path, const fs::path& mods_directory) {
    static const char* const blacklist[] = {"steam",  "steamapps", "workshop", "content",
                                            "107410", "common",    "arma 3",   "desktop"};
    const fs::path norm = normalised(path);
    const std::string candidate = platform::casefold(paths::to_utf8(norm));
    const std::string mods = folded(mods_directory);

    auto reject = [&](const char* reason) {
        spdlog::info("path_can_be_a_mod: Rejecting {}. {}", paths::to_utf8(norm), reason);
        return false;
    };

    // Arguments are in reverse order here: this refuses a candidate that is the mods directory or
    // one of its ancestors, e.g. "d:\games" when mods live in "d:\games\mods".
    if (same_or_below(mods, candidate)) {
        return reject("Loop to parent.");
    }
    // Only the folded last component is compared, so a folder with a listed name is refused
    // wherever it sits.
    const std::string last = platform::casefold(paths::to_utf8(norm.filename()));
    for (const char* name : blacklist) {
        if (last == name) {
            return reject("Blacklisted directory.");
        }
    }
    // A Windows drive root folds to three characters such as "d:\"; the root_path comparison also
    // catches roots like "/".
    const bool drive_root = candidate.size() == 3 && candidate.compare(1, 2, ":\\") == 0;
    if (drive_root || norm == norm.root_path()) {
        return reject("Root directory.");
    }
    // Only the home directory itself is refused here; folders below it pass this check.
    if (candidate == folded(paths::get_user_home_directory())) {
        return reject("Home directory.");
    }
    return true;
}

}  // namespace zv::sync
