/*
 * Tests the directory walker, a top-down walk that hands each directory to a callback as a
 * WalkStep holding its path and lists of subdirectory and file names. The callback may erase from
 * dirnames to stop the walk from entering those subdirectories. Directory links are entered under
 * their own names, but a physical directory already visited is not entered twice. Listing errors
 * go to an optional error callback, which may rethrow; without one they are skipped.
 */
#include "utils/walker.h"

#include "utils/errors.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "support/integrity_fixtures.h"
#include "support/sandbox.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Every directory the walk yields, relative to the sandbox, in walk order.
std::vector<std::string> walked(const fs::path& top, const fs::path& root) {
    // Sorting step.dirnames in place makes the order of later steps independent of the order the
    // directory listing returned.
    std::vector<std::string> out;
    walk(top, [&](WalkStep& step) {
        out.push_back(step.dirpath.lexically_relative(root).generic_string());
        std::sort(step.dirnames.begin(), step.dirnames.end());
        return true;
    });
    return out;
}

TEST(Walker, BottomUpIsRefused) {
    test::Sandbox box;
    try {
        // A second argument of false asks for a bottom-up walk, and the constructor throws Error
        // with the exact text checked below.
        Walker w(box.path(), false);
        FAIL() << "a bottom-up walk was accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "You can't use topdown=False in this walker!");
    }
}

TEST(Walker, ListsDirectoriesAndFilesAndFollowsDirectoryLinks) {
    test::Sandbox box;
    test::make_tree(box.path(), {"top/a/f1", "top/f2", "outside/g1"});
    // A link to a directory outside the top and a link to nothing: the first is listed and entered
    // as a directory, the second only listed among the files.
    fs::create_directory_symlink(box / "outside", box / "top" / "link");
    fs::create_symlink(box / "nowhere", box / "top" / "broken");

    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> seen;
    walk(box / "top", [&](WalkStep& step) {
        auto& [dirs, files] = seen[step.dirpath.lexically_relative(box.path()).generic_string()];
        for (const auto& d : step.dirnames) dirs.push_back(d.string());
        for (const auto& f : step.filenames) files.push_back(f.string());
        std::sort(dirs.begin(), dirs.end());
        std::sort(files.begin(), files.end());
        return true;
    });

    using Lists = std::pair<std::vector<std::string>, std::vector<std::string>>;
    EXPECT_EQ(seen["top"], (Lists{{"a", "link"}, {"broken", "f2"}}));
    EXPECT_EQ(seen["top/a"], (Lists{{}, {"f1"}}));
    EXPECT_EQ(seen["top/link"], (Lists{{}, {"g1"}})) << "a directory link is entered under its own name";
    // Exactly three steps: "outside" itself is reached only through the link, never under its own
    // name.
    EXPECT_EQ(seen.size(), 3u);
}

TEST(Walker, LoopThroughALinkToAnAncestorEndsAndYieldsEachDirectoryOnce) {
    test::Sandbox box;
    test::make_tree(box.path(), {"top/a/b/f"});
    // Both links point at directories the walk reaches anyway, so without the visited check the
    // walk would never end.
    fs::create_directory_symlink(box / "top", box / "top" / "a" / "b" / "back_to_top");
    fs::create_directory_symlink(box / "top" / "a", box / "top" / "again_a");

    std::vector<std::string> order = walked(box / "top", box.path());
    EXPECT_EQ(order, (std::vector<std::string>{"top", "top/a", "top/a/b"}))
        << "each physical directory is yielded once, under the first path that reached it";
}

TEST(Walker, CallerPrunesSubdirectories) {
    test::Sandbox box;
    test::make_tree(box.path(), {"top/keep/f", "top/skip/inner/f"});
    std::vector<std::string> order;
    walk(box / "top", [&](WalkStep& step) {
        order.push_back(step.dirpath.lexically_relative(box.path()).generic_string());
        // Erasing "skip" before returning prunes it and everything under it.
        std::erase(step.dirnames, fs::path("skip"));
        return true;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"top", "top/keep"}));
}

TEST(Walker, ListingErrorsGoToOnerrorAndOtherwiseAreSkipped) {
    test::Sandbox box;
    std::vector<std::string> errors;
    // The error callback gets the filesystem_error, whose path1 names the directory that could not
    // be listed.
    walk(box / "missing", [](WalkStep&) { return true; }, true, false,
         [&](const fs::filesystem_error& e) { errors.push_back(e.path1().filename().string()); });
    EXPECT_EQ(errors, (std::vector<std::string>{"missing"}));

    int steps = 0;
    // Without an error callback, the missing top is skipped silently and the step callback never
    // runs.
    walk(box / "missing", [&](WalkStep&) { return ++steps, true; });
    EXPECT_EQ(steps, 0);

    // An error callback that rethrows makes the error leave walk.
    EXPECT_THROW(walk(box / "missing", [](WalkStep&) { return true; }, true, false,
                      [](const fs::filesystem_error& e) { throw e; }),
                 fs::filesystem_error);
}

}  // namespace
}  // namespace zv
