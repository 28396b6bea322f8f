// The snapshot of a plain tree: the same attributes a stat of each path
// gives, the counts of files and directories, and no snapshot at all where a
// tree needs the full walk (links, names differing only in case, no top).
#include "utils/tree_snapshot.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "support/integrity_fixtures.h"
#include "support/sandbox.h"
#include "sync/integrity.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Runs a snapshot that is never cancelled, leaving out the same whitelisted names that torrent
// creation leaves out.
std::optional<TreeSnapshot> take(const fs::path& top) {
    std::atomic<bool> cancel{false};
    return TreeSnapshot::take(top, [](std::string_view name) { return sync::is_whitelisted_name(name); }, cancel);
}

TEST(TreeSnapshot, RecordsEveryFileAsAStatSeesIt) {
    test::Sandbox box;
    // Whitelisted names appear both as a directory (.sync) and as a file (.synqinfo); ".SYNC" is a
    // kept payload file.
    test::make_tree(box.path(), {"@mod/mod.cpp", "@mod/addons/a.pbo", "@mod/addons/sub/b.pbo", "@mod/empty/",
                                 "@mod/.sync/state", "@mod/addons/.synqinfo", "@mod/addons/.SYNC"});
    // Moving the mtime 50 hours back means a snapshot that recorded the walk time, not the file's
    // own time, would fail.
    fs::last_write_time(box / "@mod/mod.cpp", fs::file_time_type::clock::now() - std::chrono::hours(50));
    auto snapshot = take(box / "@mod");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->file_count(), 4u) << "whitelisted names are left out, \".SYNC\" is not";
    EXPECT_EQ(snapshot->directory_count(), 3u) << "addons, addons/sub, empty";
    for (const char* rel : {"@mod/mod.cpp", "@mod/addons/a.pbo", "@mod/addons/sub/b.pbo", "@mod/addons/.SYNC"}) {
        SCOPED_TRACE(rel);
        // Entries are keyed by native paths that start with the top folder's name.
        const TreeSnapshot::Entry* entry = snapshot->find(test::native_rel(rel));
        ASSERT_NE(entry, nullptr);
        struct stat st {};
        // lstat describes the path itself without following links; size and whole seconds of mtime
        // must match it.
        ASSERT_EQ(::lstat((box / rel).c_str(), &st), 0);
        EXPECT_EQ(entry->size, st.st_size);
        EXPECT_EQ(entry->mtime, st.st_mtim.tv_sec);
    }
    EXPECT_EQ(snapshot->find(test::native_rel("@mod/addons")), nullptr) << "a directory is not a file";
    EXPECT_EQ(snapshot->find(test::native_rel("@mod/.sync/state")), nullptr);
    EXPECT_EQ(snapshot->find(test::native_rel("@mod/addons/.synqinfo")), nullptr);
}

TEST(TreeSnapshot, TreesThatNeedTheFullWalkGetNone) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& top)> change;
    };
    const Row rows[] = {
        {"a link to a file", [](const fs::path& top) { fs::create_symlink("mod.cpp", top / "link.cpp"); }},
        {"a link to a directory", [](const fs::path& top) { fs::create_directory_symlink("addons", top / "more"); }},
        {"a broken link", [](const fs::path& top) { fs::create_symlink("nowhere", top / "addons" / "gone"); }},
        {"names differing in case", [](const fs::path& top) { test::make_tree(top, {"addons/A.pbo"}); }},
        {"a directory and a file differing in case",
         [](const fs::path& top) { test::make_tree(top, {"Addons/x.pbo"}); }},
        {"no top directory", [](const fs::path& top) { fs::remove_all(top); }},
        {"a file as top", [](const fs::path& top) {
             fs::remove_all(top);
             test::make_tree(top.parent_path(), {"@mod"});
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::Sandbox box;
        test::make_tree(box.path(), {"@mod/mod.cpp", "@mod/addons/a.pbo"});
        // The unchanged tree must give a snapshot first, so the later failure is caused by the
        // row's change alone.
        ASSERT_TRUE(take(box / "@mod"));
        row.change(box / "@mod");
        EXPECT_FALSE(take(box / "@mod"));
    }
}

TEST(TreeSnapshot, ATopReachedThroughALinkIsFollowedAndCancelEndsTheWalk) {
    test::Sandbox box;
    test::make_tree(box.path(), {"real/@mod/a.pbo"});
    // The top path itself is a link to the real folder.
    fs::create_directory_symlink(box / "real" / "@mod", box / "@mod");
    auto snapshot = take(box / "@mod");
    ASSERT_TRUE(snapshot);
    // Entries are named after the path the caller gave ("@mod"), not the link's target.
    EXPECT_NE(snapshot->find(test::native_rel("@mod/a.pbo")), nullptr);

    std::atomic<bool> cancel{true};
    // A cancel flag already set makes take return nothing, even with a predicate that keeps every
    // name.
    EXPECT_FALSE(TreeSnapshot::take(box / "@mod", [](std::string_view) { return false; }, cancel));
}

}  // namespace
}  // namespace zv
