/*
 * Runs check_mod_directories, guarded_remove, the link resolver and the whitelist helpers, each
 * case in a fresh sandbox. make_tree builds the trees, and snapshots taken before and after show
 * what changed. The shared cleanup_cases table covers the general scenarios. The other tests each
 * pin one behaviour: links removed as links, a top directory that is itself a link, checksum
 * matching, lists that climb out of their top directory, and exact error messages. Lists go
 * through native_rel, so their separators match what the code under test expects on this platform.
 */
#include "sync/integrity.h"

#include <gtest/gtest.h>

#include "core/integrity/cleanup_cases.h"
#include "support/integrity_fixtures.h"
#include "support/sandbox.h"
#include "utils/fs_utils.h"
#include "utils/hashes.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using test::native_rel;

// The files of an ordinary test mod, written with '/'. Callers convert them with native_list
// before passing them as a file list.
const std::vector<std::string> mod_files = {"@mod/addons/a.pbo", "@mod/addons/sub/b.pbo", "@mod/mod.cpp"};

// Converts each generic path to platform form and keeps the order. An empty input gives an empty
// list.
std::vector<std::string> native_list(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(native_rel(p));
    return out;
}

// The table is shared with the Windows test under Wine; here links are
// directory symbolic links.
TEST(CheckModDirectories, Cases) {
    // Each case gets its own sandbox, so no case sees another case's leftover files or links.
    for (const auto& c : test::cleanup_cases()) {
        SCOPED_TRACE(c.name);
        test::Sandbox box;
        test::make_tree(box.path(), c.on_disk);
        // Link and target in the table are both relative to the sandbox. The target is made
        // absolute here, so the link resolves the same at any depth.
        for (const auto& [link, target] : c.links) {
            fs::create_directory_symlink(box / target, box / link);
        }
        // The returned answer is checked first, then the disk effects below.
        EXPECT_EQ(check_mod_directories(native_list(c.listed), box.path(), c.action), c.answer);
        // symlink_status does not follow links. A dangling link therefore still counts as present,
        // and only a truly removed entry counts as gone.
        for (const auto& p : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(box / p))) << p;
        for (const auto& p : c.kept) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(box / p))) << p;
            // A kept regular file must still hold its own relative path as content, so a file that
            // was overwritten or replaced fails here.
            if (fs::is_regular_file(box / p)) {
                EXPECT_EQ(test::read_file(box / p), p);
            }
        }
    }
}

// The extra directory link is the only thing not in the list. 'warn' reports it (false) and leaves
// it in place, so 'remove' still finds it afterwards.
TEST(CheckModDirectories, ExtraDirectoryLinkIsRemovedAsALink) {
    test::Sandbox box;
    test::make_tree(box.path(), mod_files);
    test::make_tree(box.path(), {"elsewhere/keep1.txt", "elsewhere/deeper/keep2.txt"});
    fs::create_directory_symlink(box / "elsewhere", box / "@mod" / "addons" / "junction");
    auto before = test::snapshot(box / "elsewhere");

    EXPECT_FALSE(check_mod_directories(native_list(mod_files), box.path(), "warn"));
    // 'remove' deletes the link itself and answers true. The snapshot of elsewhere shows that the
    // link was not followed into its target.
    EXPECT_TRUE(check_mod_directories(native_list(mod_files), box.path(), "remove"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(box / "@mod" / "addons" / "junction")));
    EXPECT_EQ(test::snapshot(box / "elsewhere"), before) << "the link's target keeps its files";
}

TEST(CheckModDirectories, TopDirectoryThatIsALinkIsCleanedInItsTarget) {
    // A mod that the player keeps elsewhere is reached through a link in the
    // mod location; its own files are the mod's.
    test::Sandbox box;
    // stale.txt is the only file missing from mod_files, so it is the one entry 'remove' may
    // delete.
    test::make_tree(box.path(), {"real/@mod/addons/a.pbo", "real/@mod/addons/sub/b.pbo", "real/@mod/mod.cpp",
                                 "real/@mod/stale.txt"});
    fs::create_directories(box / "mods");
    fs::create_directory_symlink(box / "real" / "@mod", box / "mods" / "@mod");
    // The mod location is mods, where @mod is only a link. The list still names @mod/..., so the
    // top-level link must be followed and cleaned in real/@mod.
    EXPECT_TRUE(check_mod_directories(native_list(mod_files), box / "mods", "remove"));
    EXPECT_FALSE(fs::exists(box / "real" / "@mod" / "stale.txt"));
    EXPECT_TRUE(fs::exists(box / "real" / "@mod" / "mod.cpp"));
}

// Here the inner addons directory is a link leading out of the mod, and the listed a.pbo and
// sub/b.pbo are reached through it.
TEST(CheckModDirectories, ExtraFileBehindAnInnerLinkLeadingOutIsNeverDeleted) {
    test::Sandbox box;
    test::make_tree(box.path(), {"@mod/mod.cpp", "outside/addons/a.pbo", "outside/addons/sub/b.pbo",
                                 "outside/addons/precious.txt"});
    fs::create_directory_symlink(box / "outside" / "addons", box / "@mod" / "addons");
    auto before = test::snapshot(box / "outside");
    // 'remove' refuses with FishyPathError rather than delete precious.txt outside the mod. 'warn'
    // still answers false because of that extra file.
    EXPECT_THROW(check_mod_directories(native_list(mod_files), box.path(), "remove"), FishyPathError);
    EXPECT_EQ(test::snapshot(box / "outside"), before);
    EXPECT_FALSE(check_mod_directories(native_list(mod_files), box.path(), "warn"));
}

TEST(CheckModDirectories, ChecksumsMustMatch) {
    test::Sandbox box;
    // The returned paths serve both as the file list and as the checksum keys, and box / f reaches
    // each file.
    auto files = test::make_tree(box.path(), mod_files);
    Checksums sums;
    for (const auto& f : files) sums[f] = sha1(box / f);
    EXPECT_TRUE(check_mod_directories(files, box.path(), "warn", sums));

    // Keys compare without letter case too.
    Checksums upper;
    // Each key loses its first four characters, '@mod', which are replaced by '@MOD' in platform
    // form. For example '@mod/mod.cpp' becomes '@MOD/mod.cpp'.
    for (const auto& [k, v] : sums) upper[native_rel("@MOD") + k.substr(4)] = v;
    EXPECT_TRUE(check_mod_directories(files, box.path(), "warn", upper));

    // Same name, new content. Both 'warn' and 'ignore' must answer false, so the checksum
    // comparison also runs under 'ignore'.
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
        // The message text is compared exactly and includes the rejected action name.
        EXPECT_STREQ(e.what(), "Unknown action: delete");
    }
}

TEST(CheckModDirectories, ListNamingPathsOutsideItsTopDirectoryIsRefused) {
    // Entries that climb above the top with '..', one that starts with a './' segment, and an
    // absolute path.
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
        // mods/other/file and x are what the bad entries point at. The whole-sandbox snapshot
        // proves none of them was removed before the throw.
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
        // The target is given with '..', yet the message names box/out.txt. The guard therefore
        // compares the normalised path, not the raw text.
        guarded_remove(box / "base" / ".." / "out.txt", box / "base");
        FAIL() << "removed outside the base";
    } catch (const FishyPathError& e) {
        std::string expected = "Something fishy is happening. Attempted to remove " + (box / "out.txt").string() +
                               " which is not inside " + (box / "base").string() + "!";
        EXPECT_EQ(e.what(), expected);
    }
    // 'base2' starts with the same characters as 'base', so a plain string-prefix test would
    // wrongly accept it.
    EXPECT_THROW(guarded_remove(box / "base2" / "x", box / "base"), FishyPathError)
        << "a sibling sharing the base's name as a prefix is outside";
    EXPECT_TRUE(fs::exists(box / "out.txt"));
    EXPECT_TRUE(fs::exists(box / "base2" / "x"));
    // A target really inside the base is removed without an exception.
    guarded_remove(box / "base" / "in.txt", box / "base");
    EXPECT_FALSE(fs::exists(box / "base" / "in.txt"));
}

// The guard's resolver reads links one at a time with the platform's
// readlink (which also sees junctions on Windows); on POSIX it must agree
// with the standard library's canonical path.
TEST(GuardedRemove, ResolvesLinksLikeACanonicalPath) {
    test::Sandbox box;
    test::make_tree(box.path(), {"real/a/b/f.txt", "other/"});
    // A relative link target resolves against the link's own directory, here the sandbox root.
    fs::create_directory_symlink("real/a", box / "rel");                // relative
    fs::create_directory_symlink(box / "real" / "a" / "b", box / "abs");  // absolute
    // chain points to rel, which is itself a link. Resolution must repeat until no link is left.
    fs::create_directory_symlink("../rel", box / "other" / "chain");      // a link to a link
    fs::create_directory_symlink("loop2", box / "loop1");
    fs::create_directory_symlink("loop1", box / "loop2");
    // 'other/chain/b/..' must apply '..' after resolving the links, giving real/a rather than
    // other/chain. 'abs/../..' likewise climbs from real/a/b up to real.
    const char* paths[] = {"real/a/b", "rel/b", "abs/f.txt", "other/chain/b/..", "rel/../a/./b", "abs/../..", "."};
    for (const char* p : paths) {
        EXPECT_EQ(fs_utils::resolve_links(box / p), fs::canonical(box / p)) << p;
    }
    // Links that point at each other end in filesystem_error. A missing component gives
    // system_error, of which filesystem_error is a subtype.
    EXPECT_THROW(fs_utils::resolve_links(box / "loop1" / "x"), fs::filesystem_error);
    EXPECT_THROW(fs_utils::resolve_links(box / "missing" / "x"), std::system_error);
}

TEST(Whitelist, IsWhitelistedAndFilter) {
    struct Row {
        std::string path;
        bool whitelisted;
    };
    // Names match exactly and with case: '.SYNC' and 'x.sync' are not whitelisted. A file inside
    // .synqinfo and a bare top-level '.sync' are not whitelisted either.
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
    // filter_out_whitelisted also drops '@mod/.synqinfo/x', although is_whitelisted rejects such a
    // path. Filtering thus removes entries below a whitelisted directory, while '@mod/.SYNC'
    // stays.
    EXPECT_EQ(filter_out_whitelisted(in), (std::set<std::string>{native_rel("@mod/a"), native_rel("@mod/.SYNC")}));
}

TEST(Whitelist, ParseFilesList) {
    FilesList list = parse_files_list(native_list({"@mod/a/b/f", "@mod/g", "@two/h"}));
    EXPECT_EQ(list.files, (std::set<std::string>{native_rel("@mod/a/b/f"), native_rel("@mod/g"), native_rel("@two/h")}));
    // dirs holds every ancestor directory of each file, top ones included. top_dirs holds only the
    // first segment. Top-level names contain no separator, so they need no native_rel.
    EXPECT_EQ(list.dirs, (std::set<std::string>{"@mod", native_rel("@mod/a"), native_rel("@mod/a/b"), "@two"}));
    EXPECT_EQ(list.top_dirs, (std::set<std::string>{"@mod", "@two"}));
}

}  // namespace
}  // namespace zv::sync
