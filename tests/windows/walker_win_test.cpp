// The directory walk and directory identity on Windows: every physical
// directory once, links followed, loops ended.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "utils/errors.h"
#include "utils/platform/file_identity.h"
#include "utils/walker.h"
#include "win_support.h"

using namespace zv;
using namespace zv::wintest;
namespace fs = std::filesystem;

namespace {

// The tree of link_tree.sh, as Wine sees it.
fs::path link_tree() { return to_fs_path(wine_path(ZV_LINK_TREE)); }

// One step of the walk; names are sorted so comparisons do not depend on the order of the listing.
struct Visit {
    std::string dir;  // relative to the top, "/"-separated, "" for the top
    std::vector<std::string> dirnames;
    std::vector<std::string> filenames;
};

// Example: top\a\b becomes "a/b"; the top itself yields ".", which is turned into "".
std::string rel(const fs::path& path, const fs::path& top) {
    std::string r = from_fs_path(path.lexically_relative(top));
    std::replace(r.begin(), r.end(), '\\', '/');
    return r == "." ? std::string() : r;
}

std::vector<std::string> sorted_names(const std::vector<fs::path>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(from_fs_path(n));
    std::sort(out.begin(), out.end());
    return out;
}

// The link tree has only a handful of directories, so more than 50 visits can only mean the walk
// went round a loop.
constexpr std::size_t kMaxVisits = 50;

// Keys each step by its path relative to the top, checking that no relative path is seen twice;
// returning false stops the walk once the bound is passed.
std::map<std::string, Visit> walk_all(const fs::path& top, const std::set<std::string>& skip = {}) {
    std::map<std::string, Visit> visits;
    walk(top, [&](WalkStep& step) {
        Visit v{rel(step.dirpath, top), sorted_names(step.dirnames), sorted_names(step.filenames)};
        CHECK(visits.count(v.dir) == 0);
        visits[v.dir] = v;
        // Names removed from step.dirnames are not entered; the skip set matches bare names at any
        // depth, not relative paths.
        std::erase_if(step.dirnames, [&](const fs::path& n) { return skip.count(from_fs_path(n)) != 0; });
        // A walk that goes round a loop would not end: stop it and fail.
        CHECK(visits.size() <= kMaxVisits);
        return visits.size() <= kMaxVisits;
    });
    return visits;
}

// Writes a single "x", so each file made here is one byte long.
void make_file(const fs::path& path) { std::ofstream(path) << "x"; }

}  // namespace

// Two paths to b, one of them a link, share an identity, and "up" resolves to the top's identity;
// a missing path gives an empty result.
TEST_CASE(IdentityIsSharedByTwoPathsToOneDirectory) {
    const fs::path top = link_tree() / "top";
    const auto b = platform::file_identity(top / "a" / "b");
    const auto same_b = platform::file_identity(top / "a" / "same_b");
    const auto c = platform::file_identity(top / "c");
    const auto up = platform::file_identity(top / "a" / "b" / "up");
    const auto top_id = platform::file_identity(top);
    REQUIRE(b && same_b && c && up && top_id);
    CHECK(*b == *same_b);
    CHECK(*up == *top_id);
    CHECK(*b != *c);
    CHECK(*b != *top_id);
    CHECK(!platform::file_identity(top / "missing"));
}

// Five paths, including a file, must each get a distinct identity (insert's second is false on a
// clash), and asking again must return the same identity.
TEST_CASE(IdentityTellsDirectoriesAndFilesApart) {
    Sandbox box;
    const fs::path root = to_fs_path(box.path());
    fs::create_directories(root / "one" / "two");
    fs::create_directories(root / "three");
    make_file(root / "one" / "file.txt");
    std::set<platform::FileIdentity> seen;
    for (const char* p : {"", "one", "one/two", "three", "one/file.txt"}) {
        auto id = platform::file_identity(root / p);
        REQUIRE(id.has_value());
        CHECK(seen.insert(*id).second);
        auto again = platform::file_identity(root / p);
        REQUIRE(again.has_value());
        CHECK(*again == *id);
    }
}

TEST_CASE(WalkVisitsEveryPhysicalDirectoryOnceThroughLinks) {
    const fs::path top = link_tree() / "top";
    const auto visits = walk_all(top);
    std::vector<std::string> dirs;
    for (const auto& [dir, v] : visits) dirs.push_back(dir);
    for (const auto& d : dirs) std::printf("  visited '%s'\n", d.c_str());

    // top, a, c, out (the directory outside), and b through exactly one of
    // its two paths; "up" leads back to top and is not entered again.
    CHECK_EQ(visits.size(), std::size_t{5});
    CHECK(visits.count("") && visits.count("a") && visits.count("c") && visits.count("out"));
    // Which of the two paths to b gets walked is not fixed; exactly one of them must appear.
    CHECK_EQ(visits.count("a/b") + visits.count("a/same_b"), std::size_t{1});
    CHECK(!visits.count("a/b/up") && !visits.count("a/same_b/up"));

    // Links to directories are listed as directories.
    const Visit& t = visits.at("");
    CHECK(t.dirnames == (std::vector<std::string>{"a", "c", "out"}));
    CHECK(t.filenames.empty());
    CHECK(visits.at("a").dirnames == (std::vector<std::string>{"b", "same_b"}));
    // Uses whichever path to b was visited for the remaining checks.
    const std::string b = visits.count("a/b") ? "a/b" : "a/same_b";
    CHECK(visits.at(b).dirnames == (std::vector<std::string>{"up"}));
    CHECK(visits.at(b).filenames == (std::vector<std::string>{"file_b.txt"}));
    CHECK(visits.at("out").filenames == (std::vector<std::string>{"file_o.txt"}));
}

TEST_CASE(WalkStartedInsideALoopEndsToo) {
    // Starting at b: up -> top -> a -> (b again, and same_b) are each seen once.
    const fs::path b = link_tree() / "top" / "a" / "b";
    // The relative paths here run through "up", since the top of this walk is b and the rest of
    // the tree is reached through that link.
    const auto visits = walk_all(b);
    CHECK_EQ(visits.size(), std::size_t{5});  // b, top, a, c, out
    CHECK(visits.count("") && visits.count("up") && visits.count("up/a") && visits.count("up/c") &&
          visits.count("up/out"));
}

TEST_CASE(WalkListsAPlainTreeWithUnicodeNames) {
    Sandbox box;
    const fs::path root = to_fs_path(box.path());
    const std::string muell = "M\xc3\xbcll";                  // Müll
    const std::string nihon = "\xe6\x97\xa5\xe6\x9c\xac";     // 日本
    fs::create_directories(root / to_fs_path(muell) / to_fs_path(nihon));
    fs::create_directories(root / "z");
    make_file(root / to_fs_path(muell) / to_fs_path(nihon) / to_fs_path("\xc3\xa9t\xc3\xa9.pbo"));
    make_file(root / "top.txt");
    const auto visits = walk_all(root);
    // Four visits: the root, the two nested Unicode directories and "z".
    CHECK_EQ(visits.size(), std::size_t{4});
    REQUIRE(visits.count(muell + "/" + nihon));
    CHECK(visits.at(muell + "/" + nihon).filenames == (std::vector<std::string>{"\xc3\xa9t\xc3\xa9.pbo"}));
    // Sorted by bytes, the name starting with "M" comes before "z".
    CHECK(visits.at("").dirnames == (std::vector<std::string>{muell, "z"}));
    CHECK(visits.at("").filenames == (std::vector<std::string>{"top.txt"}));
}

TEST_CASE(WalkStaysOutOfRemovedNames) {
    // With "c" and "out" pruned at the top, only the top, "a" and b (through one of its two paths)
    // are visited.
    const auto visits = walk_all(link_tree() / "top", {"c", "out"});
    CHECK(!visits.count("c") && !visits.count("out"));
    CHECK(visits.count("a"));
    CHECK_EQ(visits.size(), std::size_t{3});
}

TEST_CASE(WalkReportsListingErrors) {
    Sandbox box;
    const fs::path missing = to_fs_path(box.path()) / "missing";
    std::vector<std::string> errors;
    int yielded = 0;
    // The missing top yields no step; its listing error reaches the callback exactly once, with
    // path1 naming the top.
    walk(missing, [&](WalkStep&) { return ++yielded, true; }, true, false,
         [&](const fs::filesystem_error& e) { errors.push_back(from_fs_path(e.path1())); });
    CHECK_EQ(yielded, 0);
    REQUIRE(errors.size() == 1);
    CHECK_EQ(errors[0], from_fs_path(missing));
}

TEST_CASE(BottomUpWalkIsRefused) {
    bool thrown = false;
    try {
        // Constructing the walker with false as its second argument throws Error; the thrown flag
        // makes the case fail if nothing is thrown.
        Walker w(link_tree(), false);
    } catch (const Error& e) {
        thrown = true;
        CHECK_EQ(std::string(e.what()), std::string("You can't use topdown=False in this walker!"));
    }
    CHECK(thrown);
}
