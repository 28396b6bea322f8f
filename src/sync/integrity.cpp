/*
 * Checks a mod's directory trees on disk against its torrent file list, and optionally deletes
 * what the list does not name. check_mod_directories first rejects list entries that could lead
 * outside their own top directory. run_comparison then builds case-folded sets of expected files
 * and ancestor directories and has a Comparison walk each top directory, erasing every entry it
 * meets. Unknown entries are reported, removed or skipped according to the Action. Whatever is
 * still expected after the walks is looked up on disk directly. Every deletion passes
 * guarded_remove, which checks the target by its path and checks its parent again after resolving
 * links.
 */
#include "sync/integrity.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "utils/fs_utils.h"
#include "utils/hashes.h"
#include "utils/platform/unicode_helpers.h"
#include "utils/paths.h"
#include "utils/walker.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

// The separator as one char: '/' on POSIX, '\\' on Windows; list paths are split on this same
// char.
constexpr char sep = static_cast<char>(fs::path::preferred_separator);

// Listed paths and paths found on disk are both keyed through this, so they match whatever their
// letter case.
std::string fold(std::string_view s) { return platform::casefold(s); }

// Absolute and normalised without resolving links, without a trailing
// separator.
fs::path normalised(const fs::path& p) {
    fs::path n = fs::absolute(p).lexically_normal();
    // lexically_normal keeps a trailing separator ("/a/b/" stays "/a/b/" with an empty filename),
    // so that form is cut to "/a/b"; a root such as "/" is kept as it is.
    if (!n.has_filename() && n != n.root_path()) {
        n = n.parent_path();
    }
    return n;
}

// Whether `target` is `base` or lies below it; both already normalised.
// Windows paths compare without letter case, as the file system does.
bool is_inside(const fs::path& target, const fs::path& base) {
#ifdef _WIN32
    std::string t = fold(paths::to_utf8(target));
    std::string b = fold(paths::to_utf8(base));
#else
    const std::string& t = target.native();
    const std::string& b = base.native();
#endif
    if (t == b) {
        return true;
    }
    std::string prefix = b;
    // The separator is appended so that "/mods/@ab" is not taken to lie inside "/mods/@a"; a base
    // that already ends in one, such as "/", is left as it is.
    if (prefix.empty() || prefix.back() != sep) {
        prefix.push_back(sep);
    }
    // Strictly longer than the prefix: equality with the base was already answered above.
    return t.size() > prefix.size() && t.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool is_whitelisted_name(std::string_view name) {
    return std::find(WHITELIST_NAME.begin(), WHITELIST_NAME.end(), name) != WHITELIST_NAME.end();
}

namespace {

enum class Action { warn, remove, ignore };

// Any string other than the three exact, lower-case names throws, before anything on disk is
// touched.
Action parse_action(std::string_view action) {
    if (action == "warn") {
        return Action::warn;
    }
    if (action == "remove") {
        return Action::remove;
    }
    if (action == "ignore") {
        return Action::ignore;
    }
    throw UnknownActionError(action);
}

// Every path of the list must stay inside its own top directory, and the top
// directory must be one plain name inside the base: a list from a corrupt or
// hostile torrent must not steer the walk (and the deletions) elsewhere.
// A relative path of plain names ("@mod/addons/a.pbo"): no root, no empty,
// "." or ".." element, and at least a top directory and a name. Such a path
// always lies inside its top directory, without normalising anything.
bool is_plain_file_path(std::string_view path) {
#ifdef _WIN32
    // On Windows the separator is '\\', so a '/' would not be split by the loop below; such paths
    // and paths with a colon go through the normalising check instead.
    if (path.find_first_of("/:") != std::string_view::npos) {
        return false;
    }
#endif
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find(sep, start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Examples on POSIX: "@a/x" passes with two parts, "@a//x" fails on its empty part and
        // "@a/./x" fails on ".".
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        ++parts;
        if (end == std::string_view::npos) {
            // A single name such as "x" has no top directory and fails here.
            return parts >= 2;
        }
        start = end + 1;
    }
}

// Entries that fail the plain-name test are normalised against `base`. "." as the top gives `base`
// itself and ".." gives a folder outside it, and both throw. "@a/../../etc/x" normalises outside
// "@a" and throws. So does a lone name "x", whose file path equals its top path.
void check_list_inside(const std::vector<std::string>& files_list, const fs::path& base) {
    for (const auto& file : files_list) {
        if (is_plain_file_path(file)) {
            continue;
        }
        fs::path rel = paths::from_utf8(file);
        // For an absolute entry the first element is the root, and `base / rel` then replaces
        // `base` altogether, so the check below throws.
        fs::path top = rel.empty() ? fs::path() : *rel.begin();
        fs::path top_path = normalised(base / top);
        if (top.empty() || top_path == base || !is_inside(top_path, base)) {
            throw FishyPathError("enter", base / top, base);
        }
        fs::path file_path = normalised(base / rel);
        if (file_path == top_path || !is_inside(file_path, top_path)) {
            throw FishyPathError("enter", base / rel, top_path);
        }
    }
}

// Filled by run_comparison; the walk erases every entry it meets, so what remains afterwards was
// not found in the tree.
struct Expected {
    std::unordered_map<std::string, std::string> files;  // folded -> as listed
    std::unordered_set<std::string> dirs;                // folded
};

}  // namespace

// What filter_out_whitelisted drops: a path ending in a separator and a
// whitelisted name, or holding a separator, such a name and a separator.
bool under_whitelisted_name(std::string_view path) {
    // Built once, on the first call: one "/name" tail per whitelisted name (with the system
    // separator).
    static const auto tails = [] {
        std::vector<std::string> t;
        for (std::string_view name : WHITELIST_NAME) {
            t.push_back(std::string(1, sep) + std::string(name));
        }
        return t;
    }();
    for (const auto& tail : tails) {
        std::size_t at = path.find(tail);
        while (at != std::string_view::npos) {
            std::size_t after = at + tail.size();
            // The name must end the path or be followed by a separator: "@a/.sync/x" matches,
            // while "@a/.syncfoo" does not and the search goes on from the next position. A path
            // that starts with the name, having no separator before it, is never matched.
            if (after == path.size() || path[after] == sep) {
                return true;
            }
            at = path.find(tail, at + 1);
        }
    }
    return false;
}

namespace {

// The UTF-8 form of a name or path held in the system's form.
std::string native_utf8(const fs::path::string_type& native) {
#ifdef _WIN32
    return paths::to_utf8(fs::path(native));
#else
    return native;
#endif
}

// Walks the trees and erases the entries it meets from `expected`. Under remove it deletes unknown
// entries through guarded_remove, bounded by their top directory.
class Comparison {
public:
    // The prefix length assumes `base` is normalised and not empty. Checksum keys are folded like
    // every other key; when two keys fold alike, the one later in the map's sorted order wins.
    Comparison(const fs::path& base, Action action, const std::optional<Checksums>& checksums)
        : base_(base),
          prefix_len_(base.native().size() + (base.native().back() == sep ? 0 : 1)),
          action_(action) {
        if (checksums) {
            checksums_.emplace();
            for (const auto& [path, digest] : *checksums) {
                (*checksums_)[fold(path)] = digest;
            }
        }
    }

    // Public so that run_comparison can fill it before the walks and read what is left after them.
    Expected expected;

    // Step 2 for one top directory; false at the first mismatch that ends
    // the comparison.
    bool compare_tree(const std::string& top) {
        fs::path top_path = base_ / paths::from_utf8(top);
        // Refuses a top directory that normalises outside `base_`; the error thrown reaches the
        // caller unchanged.
        check_inside("enter", top_path, base_);
        // Any file-system error during the walk is rethrown, and check_mod_directories turns it
        // into false.
        Walker walker(top_path, true, true, [](const fs::filesystem_error& e) { throw e; });
        while (WalkStep* step = walker.next()) {
            // The directory is made relative to the base, then folded. With base "/mods" and
            // dirpath "/mods/@a/addons", the prefix length is 6 and the key is "@a/addons".
            std::string folded_dir = fold(relative(step->dirpath));
            if (!compare_files(*step, folded_dir, top_path) || !compare_dirs(*step, folded_dir, top_path)) {
                return false;
            }
        }
        return true;
    }

    // True when no checksums were given or none is listed for this folded path; only listed files
    // are hashed.
    bool digest_matches(const std::string& folded, const fs::path& path) {
        if (!checksums_) {
            return true;
        }
        auto it = checksums_->find(folded);
        if (it == checksums_->end()) {
            return true;
        }
        // The raw digest is compared with the raw listed digest; hex is produced only for the log.
        std::string actual = sha1(path);
        if (actual != it->second) {
            spdlog::debug("check_mod_directories: Checksum mismatch for {}: expected {}, got {}", paths::to_utf8(path),
                          to_hex(it->second), to_hex(actual));
            return false;
        }
        return true;
    }

private:
    std::string relative(const fs::path& dirpath) const {
        return native_utf8(dirpath.native().substr(prefix_len_));
    }

    bool compare_files(WalkStep& step, const std::string& folded_dir, const fs::path& top_path) {
        for (const auto& name : step.filenames) {
            std::string name8 = native_utf8(name.native());
            // key_ is reused for every file, so its buffer is kept between calls.
            key_.assign(folded_dir).push_back(sep);
            key_ += fold(name8);
            // A whitelisted file is never required (run_comparison does not list it), and it is
            // never reported or removed.
            if (is_whitelisted_name(name8)) {
                expected.files.erase(key_);
                continue;
            }
            // A listed file counts as found once its key is erased. A later, case-folded duplicate
            // on disk is then treated as unknown.
            if (expected.files.erase(key_) > 0) {
                if (checksums_ && !digest_matches(key_, step.dirpath / name)) {
                    return false;
                }
                continue;
            }
            fs::path full = step.dirpath / name;
            switch (action_) {
            case Action::remove:
                spdlog::debug("check_mod_directories: Removing file: {}", paths::to_utf8(full));
                // The top directory is the bound, so a removal cannot reach above the mod's own
                // tree.
                guarded_remove(full, top_path);
                break;
            case Action::warn:
                spdlog::debug("check_mod_directories: Superfluous file: {}", paths::to_utf8(full));
                return false;
            case Action::ignore:
                break;
            }
        }
        return true;
    }

    // Mirrors compare_files for subdirectories, and also rebuilds step.dirnames from the
    // directories kept.
    bool compare_dirs(WalkStep& step, const std::string& folded_dir, const fs::path& top_path) {
        std::vector<fs::path> descend;
        for (const auto& name : step.dirnames) {
            std::string name8 = native_utf8(name.native());
            std::string folded = folded_dir + sep + fold(name8);
            // Whitelisted directories are left out of dirnames, like removed ones. Only matched
            // directories, and unknown ones under ignore, stay there.
            if (is_whitelisted_name(name8)) {
                expected.dirs.erase(folded);
                continue;
            }
            if (expected.dirs.erase(folded) > 0) {
                descend.push_back(name);
                continue;
            }
            fs::path full = step.dirpath / name;
            switch (action_) {
            case Action::remove:
                spdlog::debug("check_mod_directories: Removing directory: {}", paths::to_utf8(full));
                guarded_remove(full, top_path);
                break;
            case Action::warn:
                spdlog::debug("check_mod_directories: Superfluous directory: {}", paths::to_utf8(full));
                return false;
            case Action::ignore:
                // Under ignore an unknown directory is kept in dirnames, so its contents also pass
                // through compare_files and compare_dirs.
                descend.push_back(name);
                break;
            }
        }
        // dirnames is replaced in place, so the kept list takes the place of the names the walker
        // gave.
        step.dirnames = std::move(descend);
        return true;
    }

    fs::path base_;
    // Number of chars cut from a walked path to make it relative: the base's length plus one for
    // the separator, unless the base already ends in one.
    std::size_t prefix_len_;
    Action action_;
    std::optional<Checksums> checksums_;
    std::string key_;
};

// Answers false at the first superfluous entry (under warn), digest mismatch, missing file or
// missing directory.
bool run_comparison(const std::vector<std::string>& files_list, const fs::path& base, Action action,
                    const std::optional<Checksums>& checksums) {
    Comparison cmp(base, action, checksums);
    // The expected files, every ancestor directory of a file (each folded
    // once, however many files it holds) and the top directories.
    std::set<std::string> top_dirs;
    // Holds the unfolded directory paths, so each ancestor is folded and inserted only once.
    std::unordered_set<std::string> seen_dirs;
    std::string_view last_parent;
    for (const auto& file : files_list) {
        std::size_t first = file.find(sep);
        // A file with no separator becomes a top directory of its own (find gives npos, so substr
        // takes the whole name).
        top_dirs.insert(file.substr(0, first));
        if (!under_whitelisted_name(file)) {
            cmp.expected.files.emplace(fold(file), file);
        }
        std::size_t last = file.rfind(sep);
        std::string_view parent = last == std::string::npos ? std::string_view() : std::string_view(file).substr(0, last);
        // Files of one directory that come in a row share their ancestors, so the ancestor loop
        // runs once for the group; the first entries with no separator match the empty last_parent
        // and skip it too.
        if (parent == last_parent) {
            continue;
        }
        last_parent = parent;
        // The loop collects every prefix that ends before a separator. For "@a/addons/x.pbo" these
        // are "@a" and "@a/addons".
        for (std::size_t pos = first; pos != std::string::npos && pos <= last; pos = file.find(sep, pos + 1)) {
            std::string dir = file.substr(0, pos);
            if (seen_dirs.insert(dir).second && !under_whitelisted_name(dir)) {
                cmp.expected.dirs.insert(fold(dir));
            }
        }
    }
    FilesList list;
    list.top_dirs = std::move(top_dirs);

    for (const auto& top : list.top_dirs) {
        // The top directory is where the walk starts, so it is never met as a child and is dropped
        // from the expected directories here.
        cmp.expected.dirs.erase(fold(top));
        // A whitelisted top directory is not walked. Its listed files stay expected, because
        // under_whitelisted_name needs a separator before the name, and they are checked on disk
        // below.
        if (is_whitelisted_name(top)) {
            continue;
        }
        if (!cmp.compare_tree(top)) {
            return false;
        }
    }

    // Copied into an ordered map so that leftovers are checked, and the first missing one is
    // logged, in sorted order of their folded keys.
    std::map<std::string, std::string> missing(cmp.expected.files.begin(), cmp.expected.files.end());
    for (const auto& [folded, file] : missing) {
        fs::path full = base / paths::from_utf8(file);
        std::error_code ec;
        // A leftover is not necessarily absent, as with files under a whitelisted top directory;
        // it fails only if no regular file is there, and otherwise its digest is checked.
        if (!fs::is_regular_file(full, ec)) {
            spdlog::debug("check_mod_directories: File paths missing on disk, setting retval to False");
            spdlog::debug("check_mod_directories: {}", file);
            return false;
        }
        if (!cmp.digest_matches(folded, full)) {
            return false;
        }
    }

    // Expected directories the walk did not erase; they are sorted only for the log.
    if (!cmp.expected.dirs.empty()) {
        spdlog::debug("check_mod_directories: Dirs missing on disk, setting retval to False");
        std::set<std::string> dirs(cmp.expected.dirs.begin(), cmp.expected.dirs.end());
        spdlog::debug("check_mod_directories: {}", fmt::join(dirs, ", "));
        return false;
    }
    return true;
}

}  // namespace

FishyPathError::FishyPathError(std::string_view action, const fs::path& target, const fs::path& base)
    : Error(fmt::format("Something fishy is happening. Attempted to {} {} which is not inside {}!",
                                     action, paths::to_utf8(target), paths::to_utf8(base))) {}

UnknownActionError::UnknownActionError(std::string_view action)
    : Error(fmt::format("Unknown action: {}", action)) {}

// For "@a/addons/x.pbo" this gives files {"@a/addons/x.pbo"}, top_dirs {"@a"} and dirs {"@a",
// "@a/addons"}. A name with no separator is its own top directory and adds no dir. Nothing here is
// folded or filtered.
FilesList parse_files_list(const std::vector<std::string>& files_list) {
    FilesList out;
    for (const auto& file : files_list) {
        out.files.insert(file);
        std::size_t pos = file.find(sep);
        out.top_dirs.insert(file.substr(0, pos));
        while (pos != std::string::npos) {
            out.dirs.insert(file.substr(0, pos));
            pos = file.find(sep, pos + 1);
        }
    }
    return out;
}

std::set<std::string> filter_out_whitelisted(const std::set<std::string>& paths) {
    std::set<std::string> out;
    for (const auto& path : paths) {
        if (!under_whitelisted_name(path)) {
            out.insert(path);
        }
    }
    return out;
}

bool is_whitelisted(std::string_view path) {
    auto ends_with = [&](std::string_view tail) {
        return path.size() >= tail.size() && path.substr(path.size() - tail.size()) == tail;
    };
    bool whitelisted = ends_with(WHITELIST_EXTENSION);
    for (std::string_view name : WHITELIST_NAME) {
        if (whitelisted) {
            break;
        }
        // The name must follow a separator, so ".sync" on its own is not whitelisted but
        // "@a/.sync" is; the loop stops at the first match.
        whitelisted = path.size() > name.size() && ends_with(name) && path[path.size() - name.size() - 1] == sep;
    }
    if (whitelisted) {
        spdlog::debug("is_whitelisted: Returning true for {}", path);
    }
    return whitelisted;
}

void check_inside(std::string_view action, const fs::path& target, const fs::path& base) {
    if (!is_inside(normalised(target), normalised(base))) {
        throw FishyPathError(action, normalised(target), normalised(base));
    }
}

void guarded_remove(const fs::path& target, const fs::path& base) {
    check_inside("remove", target, base);
    // The links on the way (junctions included) resolved by the platform's
    // own readlink: the standard library sees no junction on Windows.
    fs::path real_base = fs_utils::resolve_links(normalised(base));
    // The parent is resolved rather than the target, so a target that is itself a link is judged
    // by where it sits, not where it points. A folder on the way that links outside the base makes
    // this throw.
    fs::path real_parent = fs_utils::resolve_links(normalised(target).parent_path());
    if (!is_inside(real_parent, real_base)) {
        throw FishyPathError("remove", fs::path(real_parent) / normalised(target).filename(), real_base);
    }
    // A link (or a junction) is removed itself and never what it points to;
    // a real directory with its tree, links inside removed as links.
    fs_utils::remove_tree(target);
}

bool check_mod_directories(const std::vector<std::string>& files_list, const fs::path& base_directory,
                           std::string_view on_superfluous, const std::optional<Checksums>& checksums) {
    // Parsed first, so an unknown action throws before the list or the disk is looked at.
    Action action = parse_action(on_superfluous);
    fs::path base = normalised(base_directory);
    spdlog::debug("check_mod_directories: Verifying base_directory: {}", paths::to_utf8(base));
    // Outside the try: a list entry that leads out of its top directory always throws.
    check_list_inside(files_list, base);
    try {
        return run_comparison(files_list, base, action, checksums);
    } catch (const FishyPathError&) {
        throw;
    } catch (const fs::filesystem_error& e) {
        spdlog::debug("check_mod_directories: {}", e.what());
        return false;
    } catch (const std::system_error& e) {
        spdlog::debug("check_mod_directories: {}", e.what());
        return false;
    }
}

}  // namespace zv::sync
