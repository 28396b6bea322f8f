// Finding existing mod copies by name on a small sandbox tree with links,
// link loops, a mods directory and known mods.
#include "sync/finder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "support/sandbox.h"
#include "third_party/arma.h"
#include "utils/devmode.h"
#include "utils/paths.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Each name is case-folded and reduced to ASCII letters, digits and @: underscores, spaces,
// commas, brackets, dots and dashes vanish, Cyrillic letters and ß are dropped, while the Kelvin
// sign folds to k; a second pass must leave the form unchanged.
TEST(KeepMeaningfulData, FoldsCaseAndDropsEverythingButLettersDigitsAndAt) {
    struct Row {
        const char* name;
        const char* form;
    } rows[] = {
        {"@RHS_USF3", "@rhsusf3"},
        {"@rhs usf3", "@rhsusf3"},
        {"@Isla Grande, Terrain", "@islagrandeterrain"},
        {"@Isla_Grande_Terrain", "@islagrandeterrain"},
        {"@ACE (v3.1) [beta]-x.y", "@acev31betaxy"},
        {"@Мод", "@"},
        {"@Straße", "@strae"},
        {"\u212A@k", "k@k"},  // the Kelvin sign folds to an ASCII k
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(keep_meaningful_data(row.name), row.form) << row.name;
        EXPECT_EQ(keep_meaningful_data(keep_meaningful_data(row.name)), row.form) << "idempotent: " << row.name;
    }
    // Neither "@" nor "" is searchable, so a name that reduces to "@", such as "@Мод", can match
    // nothing.
    EXPECT_FALSE(is_searchable_form("@"));
    EXPECT_FALSE(is_searchable_form(""));
    EXPECT_TRUE(is_searchable_form("@a"));
}

TEST(CaseInsensitiveDict, KeysAndValuesAreHeldInMeaningfulForm) {
    // Keys and values are both reduced on insert, so any case or punctuation finds the entry and
    // get returns the reduced value, "@rhsafrf" instead of "@RHS AFRF".
    CaseInsensitiveDict dict{{"@RHS_AFRF3", "@RHS AFRF"}};
    dict.set("@Some Mod", "@Other_Mod");
    EXPECT_EQ(dict.get("@rhs-afrf3"), "@rhsafrf");
    EXPECT_EQ(dict.get("@SOME.MOD"), "@othermod");
    EXPECT_EQ(dict.get("@absent", "fallback"), "fallback");
    EXPECT_TRUE(dict.erase("@some mod"));
    EXPECT_FALSE(dict.contains("@SomeMod"));
    CaseInsensitiveDict more{{"@X", "@Y"}};
    dict.update(more);
    EXPECT_EQ(dict.get("@x"), "@y");
    // MOD_MAPPING is a shared dictionary of this type, so its lookups reduce keys the same way.
    EXPECT_EQ(MOD_MAPPING.get("@RHS_AFRF3"), "@rhsafrf");
    EXPECT_EQ(MOD_MAPPING.get("@the unsung vietnam war mod"), "@unsung");
}

// The sandbox tree:
//   search/@Isla Grande, Terrain/addons
//   search/@ACE
//   search/deep/@RHS_AFRF3
//   search/deep/@rhs_usf3/@CBA_A3           (a match inside a match)
//   search/loop -> search                    (a link loop)
//   dup/copies/@CUP, dup/alias -> dup/copies (one copy, two ways)
//   store/@LinkedTarget/@Known               (inside a known mod's link target)
//   store/@KnownAlias -> @Ancestor/@Mods/@Known (a link into a known mod)
//   @Ancestor/@Mods                          (the mods directory)
//   @Ancestor/@Mods/@Known, @Ancestor/@Mods/@Linked -> store/@LinkedTarget
//   homes/@Homey                             (the home directory)
//   odd/@Другой
class FinderTree : public ::testing::Test {
protected:
    // Creates the directories, then the links, then points HOME at homes/@Homey so it counts as
    // the home directory; the previous HOME is saved for TearDown, and an unset one comes back as
    // an empty string.
    void SetUp() override {
        for (const char* dir : {"search/@Isla Grande, Terrain/addons", "search/@ACE", "search/deep/@RHS_AFRF3",
                                "search/deep/@rhs_usf3/@CBA_A3", "dup/copies/@CUP", "store/@LinkedTarget/@Known",
                                "@Ancestor/@Mods/@Known", "homes/@Homey", "odd/@Другой"}) {
            fs::create_directories(box_ / dir);
        }
        // search/loop points back at search, so a walk that followed links without loop detection
        // would never end.
        fs::create_directory_symlink(box_ / "search", box_ / "search/loop");
        fs::create_directory_symlink(box_ / "dup/copies", box_ / "dup/alias");
        fs::create_directory_symlink(box_ / "store/@LinkedTarget", box_ / "@Ancestor/@Mods/@Linked");
        fs::create_directory_symlink(box_ / "@Ancestor/@Mods/@Known", box_ / "store/@KnownAlias");
        const char* home = std::getenv("HOME");
        old_home_ = home ? home : "";
        setenv("HOME", (box_ / "homes/@Homey").c_str(), 1);
    }
    void TearDown() override { setenv("HOME", old_home_.c_str(), 1); }

    fs::path mods_dir() const { return box_ / "@Ancestor/@Mods"; }

    // Both known mods sit in the mods directory; @Linked is itself a link to store/@LinkedTarget.
    std::vector<Mod> known_mods() const {
        std::vector<Mod> mods;
        for (const char* name : {"@Known", "@Linked"}) {
            Mod m;
            m.foldername = name;
            m.parent_location = mods_dir();
            mods.push_back(m);
        }
        return mods;
    }

    // The result with paths relative to the sandbox.
    std::map<std::string, std::vector<std::string>> find(const std::vector<std::string>& names,
                                                         const std::vector<std::string>& locations) {
        // Locations are joined onto the sandbox root; an empty string names the root itself.
        std::vector<fs::path> where;
        for (const auto& l : locations) {
            where.push_back(box_ / l);
        }
        std::map<std::string, std::vector<std::string>> out;
        // Only names with at least one proposed location get a map entry; paths are made relative
        // to the sandbox in generic form so rows can compare plain strings.
        for (const auto& proposal : find_mods(mods_dir(), names, known_mods(), where)) {
            for (const auto& p : proposal.locations) {
                out[proposal.name].push_back(p.lexically_relative(box_.path()).generic_string());
            }
        }
        return out;
    }

    test::Sandbox box_;
    std::string old_home_;
};

TEST_F(FinderTree, ProposesMatchingDirectoriesAndNothingElse) {
    using Found = std::map<std::string, std::vector<std::string>>;
    // Each row: the requested names, the locations searched, and the exact expected map.
    // "@RHSAFRF" finds @RHS_AFRF3 only through MOD_MAPPING, since the reduced forms "@rhsafrf3"
    // and "@rhsafrf" differ.
    struct Row {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> locations;
        Found expected;
    } rows[] = {
        {"names match whatever their case and punctuation",
         {"@Isla_Grande_Terrain", "@ace"},
         {"search"},
         {{"@Isla_Grande_Terrain", {"search/@Isla Grande, Terrain"}}, {"@ace", {"search/@ACE"}}}},
        {"a disk name maps to the community's name", {"@RHSAFRF"}, {"search"}, {{"@RHSAFRF", {"search/deep/@RHS_AFRF3"}}}},
        {"a mapped directory is proposed only when its mod is requested",
         {"@RHSUSAF"},
         {"search"},
         {{"@RHSUSAF", {"search/deep/@rhs_usf3"}}}},
        {"a match inside a match is proposed as well",
         {"@RHSUSAF", "@CBA_A3"},
         {"search"},
         {{"@RHSUSAF", {"search/deep/@rhs_usf3"}}, {"@CBA_A3", {"search/deep/@rhs_usf3/@CBA_A3"}}}},
        {"a location named like the mod is proposed itself",
         {"@cba a3"},
         {"search/deep/@rhs_usf3/@CBA_A3"},
         {{"@cba a3", {"search/deep/@rhs_usf3/@CBA_A3"}}}},
        {"two names of one form: the earlier takes the directory",
         {"@ACE", "@a-c-e"},
         {"search"},
         {{"@ACE", {"search/@ACE"}}}},
        {"the mods directory, its ancestors and the home directory are never proposed",
         {"@Mods", "@Ancestor", "@Homey"},
         {""},
         {}},
        {"a known mod, its link target, what lies inside them and links into them are never proposed",
         {"@Known", "@Linked", "@LinkedTarget"},
         {""},
         {}},
        {"a link into a known mod is never proposed", {"@KnownAlias"}, {"store"}, {}},
        {"a link loop ends the walk; unmatched names are absent", {"@Nothing"}, {"search"}, {}},
        {"a name without letters or digits matches nothing", {"@Мод"}, {"odd"}, {}},
        {"a directory reached in two locations is proposed once", {"@ace"}, {"search", "search"}, {{"@ace", {"search/@ACE"}}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(find(row.names, row.locations), row.expected) << row.what;
    }
}

TEST_F(FinderTree, ACopyReachableDirectlyAndThroughALinkIsProposedOnce) {
    // dup/alias links to dup/copies, so @CUP is reachable by two paths; either path may be the one
    // kept, but only one.
    auto found = find({"@CUP"}, {"dup"});
    ASSERT_EQ(found["@CUP"].size(), 1u);
    EXPECT_TRUE(found["@CUP"][0] == "dup/copies/@CUP" || found["@CUP"][0] == "dup/alias/@CUP") << found["@CUP"][0];
}

TEST_F(FinderTree, TheHookSeesEveryDirectoryAndCanEndTheSearch) {
    int visited = 0;
    struct Stop {};
    // The hook runs per directory visited; throwing from it ends find_mods with that exception, so
    // the count stops at 5. No known mods are passed here.
    EXPECT_THROW(find_mods(mods_dir(), {"@ace"}, {}, std::vector<fs::path>{box_.path()},
                           [&] {
                               if (++visited == 5) {
                                   throw Stop{};
                               }
                           }),
                 Stop);
    EXPECT_EQ(visited, 5);
}

TEST_F(FinderTree, DefaultLocationIsTheArmaDirectory) {
    // An override names the directory as it is.
    set_devmode_for_tests(DevMode(json{{"arma_path", (box_ / "search").string()}}));
    EXPECT_EQ(get_mod_locations(), std::vector<fs::path>{box_ / "search"});
    EXPECT_EQ(find({"@ace"}, {}).size(), 0u) << "explicit locations win over the default";
    // Passing an empty list searches nowhere; leaving the argument out searches
    // get_mod_locations().
    auto found = find_mods(mods_dir(), {"@ace"}, known_mods());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].locations, std::vector<fs::path>{box_ / "search/@ACE"});

    // Without it, a bundle whose directory holds Arma3.exe (any case); the
    // path found first is kept for the process.
    set_devmode_for_tests(DevMode());
    third_party::Arma::forget_installation_path_for_tests();
    fs::create_directories(box_ / "bundle/common_resources");
    paths::set_executable_path_for_tests(box_ / "bundle/ZV_Launcher");
    // Arma3.exe isn't there yet, so the lookup fails; find_mods lets the failure through, caught
    // here as SoftwareNotInstalled.
    EXPECT_THROW(get_mod_locations(), third_party::ArmaNotInstalled);
    EXPECT_THROW(find_mods(mods_dir(), {"@ace"}, {}), third_party::SoftwareNotInstalled);
    box_.write("bundle/ARMA3.EXE", "");
    EXPECT_EQ(get_mod_locations(), std::vector<fs::path>{box_ / "bundle"});
    // Resetting the executable path and the cached installation keeps this state out of other
    // tests.
    paths::set_executable_path_for_tests({});
    third_party::Arma::forget_installation_path_for_tests();
}

}  // namespace
}  // namespace zv::sync
