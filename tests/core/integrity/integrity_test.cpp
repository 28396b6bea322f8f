#include "sync/integrity.h"

#include <gtest/gtest.h>

#include "support/integrity_fixtures.h"
#include "support/sandbox.h"
#include "utils/hashes.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using test::native_rel;

const std::vector<std::string> mod_files = {"@mod/addons/a.pbo", "@mod/addons/sub/b.pbo", "@mod/mod.cpp"};

std::vector<std::string> native_list(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(native_rel(p));
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> on_disk;   // below the base, "x/" for directories
    std::vector<std::string> listed;    // the torrent's files
    const char* action;
    bool answer;
    std::vector<std::string> gone;      // must no longer exist
    std::vector<std::string> kept;      // must still exist
};

TEST(CheckModDirectories, Cases) {
    std::vector<std::string> exact = mod_files;
    std::vector<std::string> extra_deep = mod_files;
    extra_deep.push_back("@mod/addons/sub/extra.txt");
    std::vector<std::string> extra_dir = mod_files;
    extra_dir.push_back("@mod/addons/junk/x/y.txt");
    std::vector<std::string> whitelisted = mod_files;
    whitelisted.insert(whitelisted.end(), {"@mod/.sync", "@mod/addons/tfr.ts3_plugin", "@mod/.synqinfo/state"});
    std::vector<std::string> upper_sync = mod_files;
    upper_sync.push_back("@mod/addons/.SYNC");
    std::vector<std::string> with_empty_dir = mod_files;
    with_empty_dir.push_back("@mod/empty/.sync");

    const Case cases[] = {
        {"matching tree, warn", exact, mod_files, "warn", true, {}, {"@mod/mod.cpp"}},
        {"matching tree, remove", exact, mod_files, "remove", true, {}, {"@mod/addons/sub/b.pbo"}},
        {"matching tree, ignore", exact, mod_files, "ignore", true, {}, {"@mod/addons/a.pbo"}},
        {"extra file two levels deep, warn", extra_deep, mod_files, "warn", false, {}, {"@mod/addons/sub/extra.txt"}},
        {"extra file two levels deep, remove", extra_deep, mod_files, "remove", true, {"@mod/addons/sub/extra.txt"},
         {"@mod/addons/sub/b.pbo"}},
        {"extra file two levels deep, ignore", extra_deep, mod_files, "ignore", true, {}, {"@mod/addons/sub/extra.txt"}},
        {"extra directory, warn", extra_dir, mod_files, "warn", false, {}, {"@mod/addons/junk/x/y.txt"}},
        {"extra directory removed whole", extra_dir, mod_files, "remove", true, {"@mod/addons/junk"}, {"@mod/addons/a.pbo"}},
        {"extra directory, ignore", extra_dir, mod_files, "ignore", true, {}, {"@mod/addons/junk/x/y.txt"}},
        {"whitelisted names, warn", whitelisted, mod_files, "warn", true, {}, {"@mod/.sync"}},
        {"whitelisted names kept by remove", whitelisted, mod_files, "remove", true, {},
         {"@mod/.sync", "@mod/addons/tfr.ts3_plugin", "@mod/.synqinfo/state"}},
        {".SYNC in capitals is extra, warn", upper_sync, mod_files, "warn", false, {}, {"@mod/addons/.SYNC"}},
        {".SYNC in capitals is extra, remove", upper_sync, mod_files, "remove", true, {"@mod/addons/.SYNC"}, {}},
        {"names differing in letter case count as present", {"@mod/Addons/A.pbo", "@mod/Addons/SUB/b.PBO", "@mod/MOD.cpp"},
         mod_files, "warn", true, {}, {}},
        {"non-ASCII names differing in letter case count as present",
         {"@mod/ADDONS/\u00c4rger.pbo", "@mod/ADDONS/sub/b.pbo", "@mod/mod.cpp"},
         {"@mod/addons/\u00e4rger.pbo", "@mod/addons/sub/b.pbo", "@mod/mod.cpp"}, "remove", true, {},
         {"@mod/ADDONS/\u00c4rger.pbo"}},
        {"missing file, warn", {"@mod/addons/a.pbo", "@mod/mod.cpp", "@mod/addons/sub/"}, mod_files, "warn", false, {}, {}},
        {"missing file, remove", {"@mod/addons/a.pbo", "@mod/mod.cpp", "@mod/addons/sub/"}, mod_files, "remove", false, {}, {}},
        {"missing file, ignore", {"@mod/addons/a.pbo", "@mod/mod.cpp", "@mod/addons/sub/"}, mod_files, "ignore", false, {}, {}},
        {"missing empty directory, warn", exact, with_empty_dir, "warn", false, {}, {}},
        {"missing empty directory, remove", exact, with_empty_dir, "remove", false, {}, {}},
        {"missing empty directory, ignore", exact, with_empty_dir, "ignore", false, {}, {}},
        {"present empty directory", [&] { auto e = exact; e.push_back("@mod/empty/"); return e; }(), with_empty_dir,
         "warn", true, {}, {}},
        {"missing top directory, warn", {"other/x"}, mod_files, "warn", false, {}, {"other/x"}},
        {"missing top directory, remove", {"other/x"}, mod_files, "remove", false, {}, {"other/x"}},
        {"other mods beside the top directory are not looked at", [&] { auto e = exact; e.push_back("@other/x"); return e; }(),
         mod_files, "remove", true, {}, {"@other/x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox box;
        test::make_tree(box.path(), c.on_disk);
        EXPECT_EQ(check_mod_directories(native_list(c.listed), box.path(), c.action), c.answer);
        for (const auto& p : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(box / p))) << p;
        for (const auto& p : c.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(box / p))) << p;
    }
}

TEST(CheckModDirectories, ExtraDirectoryLinkIsRemovedAsALink) {
    test::Sandbox box;
    test::make_tree(box.path(), mod_files);
    test::make_tree(box.path(), {"elsewhere/keep1.txt", "elsewhere/deeper/keep2.txt"});
    fs::create_directory_symlink(box / "elsewhere", box / "@mod" / "addons" / "junction");
    auto before = test::snapshot(box / "elsewhere");

    EXPECT_FALSE(check_mod_directories(native_list(mod_files), box.path(), "warn"));
    EXPECT_TRUE(check_mod_directories(native_list(mod_files), box.path(), "remove"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(box / "@mod" / "addons" / "junction")));
    EXPECT_EQ(test::snapshot(box / "elsewhere"), before) << "the link's target keeps its files";
}

TEST(CheckModDirectories, TopDirectoryThatIsALinkIsCleanedInItsTarget) {
    // A mod that the player keeps elsewhere is reached through a link in the
    // mod location; its own files are the mod's.
    test::Sandbox box;
    test::make_tree(box.path(), {"real/@mod/addons/a.pbo", "real/@mod/addons/sub/b.pbo", "real/@mod/mod.cpp",
                                 "real/@mod/stale.txt"});
    fs::create_directories(box / "mods");
    fs::create_directory_symlink(box / "real" / "@mod", box / "mods" / "@mod");
    EXPECT_TRUE(check_mod_directories(native_list(mod_files), box / "mods", "remove"));
    EXPECT_FALSE(fs::exists(box / "real" / "@mod" / "stale.txt"));
    EXPECT_TRUE(fs::exists(box / "real" / "@mod" / "mod.cpp"));
}

TEST(CheckModDirectories, ExtraFileBehindAnInnerLinkLeadingOutIsNeverDeleted) {
    test::Sandbox box;
    test::make_tree(box.path(), {"@mod/mod.cpp", "outside/addons/a.pbo", "outside/addons/sub/b.pbo",
                                 "outside/addons/precious.txt"});
    fs::create_directory_symlink(box / "outside" / "addons", box / "@mod" / "addons");
    auto before = test::snapshot(box / "outside");
    EXPECT_THROW(check_mod_directories(native_list(mod_files), box.path(), "remove"), FishyPathError);
    EXPECT_EQ(test::snapshot(box / "outside"), before);
    EXPECT_FALSE(check_mod_directories(native_list(mod_files), box.path(), "warn"));
}

TEST(CheckModDirectories, ChecksumsMustMatch) {
    test::Sandbox box;
    auto files = test::make_tree(box.path(), mod_files);
    Checksums sums;
    for (const auto& f : files) sums[f] = sha1(box / f);
    EXPECT_TRUE(check_mod_directories(files, box.path(), "warn", sums));

    // Keys compare without letter case too.
    Checksums upper;
    for (const auto& [k, v] : sums) upper[native_rel("@MOD") + k.substr(4)] = v;
    EXPECT_TRUE(check_mod_directories(files, box.path(), "warn", upper));

    box.write("@mod/addons/a.pbo", "same name, other content");
    EXPECT_FALSE(check_mod_directories(files, box.path(), "warn", sums));
    EXPECT_FALSE(check_mod_directories(files, box.path(), "ignore", sums));
}

TEST(CheckModDirectories, UnknownActionFails) {
    test::Sandbox box;
    try {
        check_mod_directories(native_list(mod_files), box.path(), "delete");
        FAIL() << "an unknown action was accepted";
    } catch (const UnknownActionError& e) {
        EXPECT_STREQ(e.what(), "Unknown action: delete");
    }
}

TEST(CheckModDirectories, ListNamingPathsOutsideItsTopDirectoryIsRefused) {
    const std::vector<std::string> bad_lists[] = {
        {native_rel("../x")},
        {native_rel("@mod/../../etc/passwd")},
        {native_rel("@mod/../other/file")},
        {native_rel("./file")},
        {(fs::temp_directory_path() / "abs").string()},
    };
    for (const auto& list : bad_lists) {
        SCOPED_TRACE(list.front());
        test::Sandbox box;
        test::make_tree(box.path(), {"mods/@mod/f", "mods/other/file", "x"});
        auto before = test::snapshot(box.path());
        EXPECT_THROW(check_mod_directories(list, box / "mods", "remove"), FishyPathError);
        EXPECT_EQ(test::snapshot(box.path()), before);
    }
}

TEST(GuardedRemove, RefusesTargetsOutsideTheBase) {
    test::Sandbox box;
    test::make_tree(box.path(), {"base/in.txt", "out.txt", "base2/x"});
    try {
        guarded_remove(box / "base" / ".." / "out.txt", box / "base");
        FAIL() << "removed outside the base";
    } catch (const FishyPathError& e) {
        std::string expected = "Something fishy is happening. Attempted to remove " + (box / "out.txt").string() +
                               " which is not inside " + (box / "base").string() + "!";
        EXPECT_EQ(e.what(), expected);
    }
    EXPECT_THROW(guarded_remove(box / "base2" / "x", box / "base"), FishyPathError)
        << "a sibling sharing the base's name as a prefix is outside";
    EXPECT_TRUE(fs::exists(box / "out.txt"));
    EXPECT_TRUE(fs::exists(box / "base2" / "x"));
    guarded_remove(box / "base" / "in.txt", box / "base");
    EXPECT_FALSE(fs::exists(box / "base" / "in.txt"));
}

TEST(Whitelist, IsWhitelistedAndFilter) {
    struct Row {
        std::string path;
        bool whitelisted;
    };
    const Row rows[] = {
        {"@mod/.sync", true},          {"@mod/a/tfr.ts3_plugin", true}, {"@mod/.synqinfo", true},
        {"@mod/file.zsync", true},     {"@mod/.SYNC", false},           {"@mod/x.sync", false},
        {"@mod/.synqinfo/inner", false}, {".sync", false},              {"@mod/a.pbo", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_whitelisted(native_rel(row.path)), row.whitelisted) << row.path;
    }
    std::set<std::string> in = {native_rel("@mod/a"), native_rel("@mod/.sync"), native_rel("@mod/.synqinfo/x"),
                                native_rel("@mod/b/tfr.ts3_plugin"), native_rel("@mod/.SYNC")};
    EXPECT_EQ(filter_out_whitelisted(in), (std::set<std::string>{native_rel("@mod/a"), native_rel("@mod/.SYNC")}));
}

TEST(Whitelist, ParseFilesList) {
    FilesList list = parse_files_list(native_list({"@mod/a/b/f", "@mod/g", "@two/h"}));
    EXPECT_EQ(list.files, (std::set<std::string>{native_rel("@mod/a/b/f"), native_rel("@mod/g"), native_rel("@two/h")}));
    EXPECT_EQ(list.dirs, (std::set<std::string>{"@mod", native_rel("@mod/a"), native_rel("@mod/a/b"), "@two"}));
    EXPECT_EQ(list.top_dirs, (std::set<std::string>{"@mod", "@two"}));
}

}  // namespace
}  // namespace zv::sync
