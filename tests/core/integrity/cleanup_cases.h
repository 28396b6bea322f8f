// The table of cleanup cases of check_mod_directories, shared by the POSIX
// test (integrity_test.cpp) and the Windows test run under Wine
// (tests/windows/integrity_win_test.cpp). Paths are UTF-8 with "/" and
// relative to the base directory; each harness makes the tree and converts
// the paths to its system's form.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zv::test {

// answer is the expected return of check_mod_directories: true when the tree matches the listing
// after the action, false when extras remain under "warn" or a listed file or directory is
// missing. gone and kept list only the paths checked afterwards.
struct CleanupCase {
    const char* name;
    std::vector<std::string> on_disk;  // "x/" for a directory, else a file
    std::vector<std::string> listed;   // the torrent's files
    const char* action;
    bool answer;
    std::vector<std::string> gone;  // must no longer exist
    std::vector<std::string> kept;  // must still exist, with their content
    // Directory links to make after the tree: (link, target directory).
    std::vector<std::pair<std::string, std::string>> links = {};
};

// Every case starts from a mod of three listed files; plus takes its first list by value, so
// appending never changes mod_files.
inline std::vector<CleanupCase> cleanup_cases() {
    const std::vector<std::string> mod_files = {"@mod/addons/a.pbo", "@mod/addons/sub/b.pbo", "@mod/mod.cpp"};
    auto plus = [](std::vector<std::string> list, std::vector<std::string> more) {
        list.insert(list.end(), more.begin(), more.end());
        return list;
    };
    const auto exact = mod_files;
    const auto extra_deep = plus(mod_files, {"@mod/addons/sub/extra.txt"});
    const auto extra_dir = plus(mod_files, {"@mod/addons/junk/x/y.txt"});
    // .sync, tfr.ts3_plugin and .synqinfo are allowed extras: "remove" keeps them and "warn" still
    // returns true.
    const auto whitelisted = plus(mod_files, {"@mod/.sync", "@mod/addons/tfr.ts3_plugin", "@mod/.synqinfo/state"});
    // The allowed-name check is case-sensitive, so .SYNC is an ordinary extra.
    const auto upper_sync = plus(mod_files, {"@mod/addons/.SYNC"});
    // Listing a file in empty/ makes empty/ an expected directory: cases with exact on disk lack
    // it and return false, while the one with "@mod/empty/" on disk returns true even though .sync
    // itself is absent.
    const auto with_empty_dir = plus(mod_files, {"@mod/empty/.sync"});
    // b.pbo is missing while its directory exists, so every action returns false.
    const auto missing_file = std::vector<std::string>{"@mod/addons/a.pbo", "@mod/mod.cpp", "@mod/addons/sub/"};
    // Files outside @mod that serve as a link target: removing the junk directory that holds the
    // link must leave them in place.
    const auto outside = std::vector<std::string>{"outside/keep.txt", "outside/deeper/keep2.txt"};

    // Name matching ignores letter case, non-ASCII letters included; files on disk with other
    // capitals count as present and are kept by "remove", and a sibling of @mod such as @other is
    // never examined.
    return {
        {"matching tree, warn", exact, mod_files, "warn", true, {}, {"@mod/mod.cpp"}},
        {"matching tree, remove", exact, mod_files, "remove", true, {}, {"@mod/addons/sub/b.pbo"}},
        {"matching tree, ignore", exact, mod_files, "ignore", true, {}, {"@mod/addons/a.pbo"}},
        {"extra file two levels deep, warn", extra_deep, mod_files, "warn", false, {}, {"@mod/addons/sub/extra.txt"}},
        {"extra file two levels deep, remove", extra_deep, mod_files, "remove", true, {"@mod/addons/sub/extra.txt"},
         {"@mod/addons/sub/b.pbo"}},
        {"extra file two levels deep, ignore", extra_deep, mod_files, "ignore", true, {}, {"@mod/addons/sub/extra.txt"}},
        {"extra directory, warn", extra_dir, mod_files, "warn", false, {}, {"@mod/addons/junk/x/y.txt"}},
        {"extra directory removed whole", extra_dir, mod_files, "remove", true, {"@mod/addons/junk"},
         {"@mod/addons/a.pbo"}},
        {"extra directory, ignore", extra_dir, mod_files, "ignore", true, {}, {"@mod/addons/junk/x/y.txt"}},
        {"extra directory holding a link to a folder outside the mod, removed without its target",
         plus(plus(exact, {"@mod/addons/junk/x.txt"}), outside), mod_files, "remove", true,
         {"@mod/addons/junk"}, outside, {{"@mod/addons/junk/link", "outside"}}},
        {"whitelisted names, warn", whitelisted, mod_files, "warn", true, {}, {"@mod/.sync"}},
        {"whitelisted names kept by remove", whitelisted, mod_files, "remove", true, {},
         {"@mod/.sync", "@mod/addons/tfr.ts3_plugin", "@mod/.synqinfo/state"}},
        {".SYNC in capitals is extra, warn", upper_sync, mod_files, "warn", false, {}, {"@mod/addons/.SYNC"}},
        {".SYNC in capitals is extra, remove", upper_sync, mod_files, "remove", true, {"@mod/addons/.SYNC"}, {}},
        {"names differing in letter case count as present",
         {"@mod/Addons/A.pbo", "@mod/Addons/SUB/b.PBO", "@mod/MOD.cpp"}, mod_files, "warn", true, {}, {}},
        {"non-ASCII names differing in letter case count as present",
         {"@mod/ADDONS/\u00c4rger.pbo", "@mod/ADDONS/sub/b.pbo", "@mod/mod.cpp"},
         {"@mod/addons/\u00e4rger.pbo", "@mod/addons/sub/b.pbo", "@mod/mod.cpp"}, "remove", true, {},
         {"@mod/ADDONS/\u00c4rger.pbo"}},
        {"missing file, warn", missing_file, mod_files, "warn", false, {}, {}},
        {"missing file, remove", missing_file, mod_files, "remove", false, {}, {}},
        {"missing file, ignore", missing_file, mod_files, "ignore", false, {}, {}},
        {"missing empty directory, warn", exact, with_empty_dir, "warn", false, {}, {}},
        {"missing empty directory, remove", exact, with_empty_dir, "remove", false, {}, {}},
        {"missing empty directory, ignore", exact, with_empty_dir, "ignore", false, {}, {}},
        {"present empty directory", plus(exact, {"@mod/empty/"}), with_empty_dir, "warn", true, {}, {}},
        {"missing top directory, warn", {"other/x"}, mod_files, "warn", false, {}, {"other/x"}},
        {"missing top directory, remove", {"other/x"}, mod_files, "remove", false, {}, {"other/x"}},
        {"other mods beside the top directory are not looked at", plus(exact, {"@other/x"}), mod_files, "remove",
         true, {}, {"@other/x"}},
    };
}

}  // namespace zv::test
