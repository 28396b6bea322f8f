// Randomised trees with links leading out of the mod: the cleanup in "remove"
// mode may delete inside the mod, refuse, or answer false, but never touches
// anything outside the mod's own directory.
#include "sync/integrity.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "support/integrity_fixtures.h"
#include "support/sandbox.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;

class RandomTree {
public:
    explicit RandomTree(unsigned seed) : rng_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return pick(100) < percent; }

    std::string name() {
        static const char* names[] = {"a", "B", "addons", "keys", "x.pbo", "y.bisign", ".sync", "c", "Addons"};
        return names[pick(static_cast<int>(std::size(names)))];
    }

    // Random relative directories below `top` (always including `top`).
    std::vector<std::string> dirs(const std::string& top, int count) {
        std::vector<std::string> out = {top};
        for (int i = 0; i < count; ++i) {
            out.push_back(out[pick(static_cast<int>(out.size()))] + "/" + name());
        }
        return out;
    }

private:
    std::mt19937 rng_;
};

TEST(CheckModDirectoriesRandom, RemoveNeverTouchesAnythingOutsideTheMod) {
    // ZV_TEST_SEED replays a failing round.
    const char* fixed = std::getenv("ZV_TEST_SEED");
    const unsigned first_seed = fixed ? static_cast<unsigned>(std::stoul(fixed)) : std::random_device{}();
    for (unsigned round = 0; round < 60; ++round) {
        const unsigned seed = first_seed + round;
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomTree r(seed);
        test::Sandbox box;
        const fs::path mods = box / "mods";

        // Outside the mod: a sibling mod, a directory beside the mod
        // location, and a file in the mod location itself.
        std::vector<std::string> outside_entries;
        for (const auto& d : r.dirs("outside", 4)) outside_entries.push_back(d + "/" + r.name() + ".o");
        for (const auto& d : r.dirs("mods/@other", 3)) outside_entries.push_back(d + "/" + r.name() + ".o");
        outside_entries.push_back("mods/loose.txt");
        test::make_tree(box.path(), outside_entries);

        // The mod: random files, some of them in the list.
        std::vector<std::string> mod_dirs = r.dirs("@mod", 5);
        for (const auto& d : mod_dirs) fs::create_directories(mods / d);
        std::vector<std::string> listed;
        for (int i = 0; i < 12; ++i) {
            std::string rel = mod_dirs[r.pick(static_cast<int>(mod_dirs.size()))] + "/" + r.name() + ".f";
            test::make_tree(mods, {rel});
            if (r.chance(60)) listed.push_back(test::native_rel(rel));
        }
        for (const auto& d : mod_dirs) {
            if (r.chance(30)) listed.push_back(test::native_rel(d + "/" + r.name() + ".f"));
        }

        // Links inside the mod leading out (and some back up the mod), under
        // names that the list sometimes expects as directories.
        const fs::path targets[] = {box / "outside", mods / "@other", mods, box.path(), box / "outside" / "missing",
                                    mods / "@mod", mods / "loose.txt"};
        for (int i = 0; i < 4; ++i) {
            fs::path where = mods / mod_dirs[r.pick(static_cast<int>(mod_dirs.size()))];
            std::error_code ec;
            if (!fs::is_directory(where, ec)) continue;
            std::string link_name = "link" + std::to_string(i);
            const fs::path& target = targets[r.pick(static_cast<int>(std::size(targets)))];
            fs::create_symlink(target, where / link_name, ec);
            if (fixed) std::printf("link %s -> %s\n", (where / link_name).c_str(), target.c_str());
            if (r.chance(50)) {
                std::string rel = (where / link_name).lexically_relative(mods).generic_string();
                listed.push_back(test::native_rel(rel + "/" + r.name()));
            }
        }
        if (listed.empty()) listed.push_back(test::native_rel("@mod/x.pbo"));

        if (fixed) for (auto& l : listed) std::printf("listed %s\n", l.c_str());
        auto outside_before = test::snapshot(box / "outside");
        auto other_before = test::snapshot(mods / "@other");
        try {
            check_mod_directories(listed, mods, "remove");
        } catch (const FishyPathError&) {
            // Refusing is fine; deleting outside is not.
        }
        ASSERT_EQ(test::snapshot(box / "outside"), outside_before);
        ASSERT_EQ(test::snapshot(mods / "@other"), other_before);
        ASSERT_TRUE(fs::exists(mods / "loose.txt"));
    }
}

}  // namespace
}  // namespace zv::sync
