/*
 * Tests is_complete_quick and its helpers against a mod built by the SyncedMod fixture. The
 * fixture holds real files, a torrent created from them, and a metadata record with the torrent
 * URL, the torrent bytes, and resume data carrying each file's size and modification time. Each
 * case changes one thing, then checks the answer and the log line naming the rule that decided it.
 * Further tests cover resume data that does not fit the torrent, the answer cached by Mod, and
 * trees the quick route leaves to the full check. A randomised test checks that
 * snapshot_matches_exactly never claims a match that check_mod_directories rejects.
 */
#include "sync/quick_check.h"

#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <libtorrent/torrent_info.hpp>

#include "support/integrity_fixtures.h"
#include "support/log_capture.h"
#include "support/sandbox.h"
#include "sync/integrity.h"
#include "sync/mod.h"
#include "sync/torrent_utils.h"
#include "utils/metadata_file.h"
#include "utils/tree_snapshot.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using test::native_rel;

// A synchronised mod: its directory, its torrent and a metadata file as the
// syncer leaves it after a successful download. The log is captured.
struct SyncedMod {
    // LOCALAPPDATA is set before rebuild so the metadata file lands in the sandbox. The log
    // capture starts only after setup.
    SyncedMod() {
        ::setenv("LOCALAPPDATA", (box / "appdata").c_str(), 1);
        test::make_tree(box / "mods", {"@mod/addons/a.pbo", "@mod/addons/sub/b.pbo", "@mod/mod.cpp"});
        rebuild();
        log = std::make_unique<test::LogCapture>();
    }

    // Makes the torrent and the metadata file from the tree as it is now.
    void rebuild() {
        // The torrent is built from the tree on disk. Its file list then gives sizes and paths in
        // the same order, so sizes[i] belongs to paths[i], which shift_mtime relies on.
        fs::path torrent_path = create_torrent(box / "mods" / "@mod", {}, box / "@mod.torrent");
        torrent = test::read_file(torrent_path);
        auto info = get_torrent_info_from_bytestring(torrent);
        sizes = build_file_sizes(*info, box / "mods");
        paths = torrent_file_paths(*info);

        mod.foldername = "@mod";
        mod.parent_location = box / "mods";
        // The stored torrent_url below is copied from this value. Changing either one later makes
        // the URLs differ.
        mod.torrent_url = "http://127.0.0.1/@mod_2024.torrent";

        MetadataFile meta("@mod");
        meta.set_torrent_url(*mod.torrent_url);
        meta.set_torrent_content(torrent);
        // The resume data is a small bencoded dictionary with the current file sizes and times
        // added, as a finished download would leave it.
        meta.set_torrent_resume_data(add_file_sizes("d11:file-formati1ee", sizes));
        // dirty must be false for the mod to count as complete.
        meta.set_dirty(false);
        meta.write_data();
    }
    ~SyncedMod() { ::unsetenv("LOCALAPPDATA"); }
    SyncedMod(const SyncedMod&) = delete;
    SyncedMod& operator=(const SyncedMod&) = delete;

    // Read, change and write back the stored record. Reading without the ignore flag makes a
    // missing file throw instead of silently starting empty.
    void edit_meta(const std::function<void(MetadataFile&)>& change) {
        MetadataFile meta("@mod");
        meta.read_data(false);
        change(meta);
        meta.write_data();
    }

    // Sets a file's modification time relative to what the resume data holds.
    void shift_mtime(const std::string& rel, int seconds) {
        // Finds the file's position in torrent order by its platform-form path. The assertion
        // stops if the path is not there. The new time is the recorded mtime plus seconds, so 301
        // puts the file 301 s after the record.
        std::size_t index = std::find(paths.begin(), paths.end(), native_rel(rel)) - paths.begin();
        ASSERT_LT(index, sizes.size());
        // The recorded mtime is in whole seconds since the system clock's epoch and is converted
        // to the file clock before being set.
        auto when = std::chrono::system_clock::time_point(std::chrono::seconds(sizes[index].mtime + seconds));
        fs::last_write_time(box / "mods" / rel, std::chrono::file_clock::from_sys(when));
    }

    bool logged(const std::string& text) const { return log->contains(text); }

    test::Sandbox box;
    std::string torrent;
    std::vector<FileSizeEntry> sizes;
    std::vector<std::string> paths;
    Mod mod;
    std::unique_ptr<test::LogCapture> log;
};

TEST(QuickCheck, RulesInOrder) {
    struct Row {
        const char* name;
        std::function<void(SyncedMod&)> change;
        bool complete;
        const char* log_line;
    };
    // Rows follow the order in which the rules apply. An earlier rule decides before a later one:
    // being forced complete beats dirty and even a missing directory.
    const Row rows[] = {
        {"a synchronised mod is complete", [](SyncedMod&) {}, true, "Is_complete: Checking mod @mod for completeness..."},
        {"no metadata file", [](SyncedMod& t) { fs::remove_all(t.box / "appdata"); }, false,
         "Is_complete: Metadata file could not be read successfully. Marking as not complete"},
        {"forced complete by the creator, even with the directory gone",
         [](SyncedMod& t) {
             // Forced complete, dirty set and the directory deleted: the answer is still true, so
             // the forced flag is read before the dirty flag and before any disk access.
             t.edit_meta([](MetadataFile& m) { m.set_force_creator_complete(true); m.set_dirty(true); });
             fs::remove_all(t.box / "mods" / "@mod");
         },
         true, "Is_complete: Torrent marked as (forced) complete by the creator. Treating as complete"},
        {"dirty", [](SyncedMod& t) { t.edit_meta([](MetadataFile& m) { m.set_dirty(true); }); }, false,
         "Is_complete: Torrent marked as dirty (not completed successfully). Marking as not complete"},
        {"a new release in the document", [](SyncedMod& t) { t.mod.torrent_url = "http://127.0.0.1/@mod_2025.torrent"; },
         false, "Is_complete: Torrent urls differ. Marking as not complete"},
        {"no cached torrent", [](SyncedMod& t) { t.edit_meta([](MetadataFile& m) { m.set_torrent_content(""); }); },
         false, "Is_complete: Could not get torrent file content. Marking as not complete"},
        {"cached torrent does not parse",
         [](SyncedMod& t) { t.edit_meta([](MetadataFile& m) { m.set_torrent_content("d4:info"); }); }, false,
         "Is_complete: Could not parse torrent file content. Marking as not complete"},
        {"cached torrent of another folder",
         [](SyncedMod& t) {
             // A valid torrent for another folder does not fit @mod. It is reported with the same
             // parse-failure line.
             t.box.write("mods/@other/x.pbo", "x");
             std::string other = test::read_file(create_torrent(t.box / "mods" / "@other", {}, t.box / "o.torrent"));
             t.edit_meta([&](MetadataFile& m) { m.set_torrent_content(other); });
         },
         false, "Is_complete: Could not parse torrent file content. Marking as not complete"},
        {"no resume data", [](SyncedMod& t) { t.edit_meta([](MetadataFile& m) { m.set_torrent_resume_data(""); }); },
         false, "Is_complete: Could not get resume data. Marking as not complete"},
        {"file shortened by one byte", [](SyncedMod& t) {
             // The file's content was its relative path, so this is one byte shorter. The mtime is
             // set back to the recorded one, so only the size differs.
             t.box.write("mods/@mod/mod.cpp", "@mod/mod.cp");
             t.shift_mtime("@mod/mod.cpp", 0);
         }, false, "Is_complete: Some files seem to have been modified in the meantime. Marking as not complete"},
        {"file grown by one byte", [](SyncedMod& t) {
             // The same file one byte larger, with the recorded time, is accepted: only a smaller
             // size fails here.
             t.box.write("mods/@mod/mod.cpp", "@mod/mod.cppX");
             t.shift_mtime("@mod/mod.cpp", 0);
         }, true, "Is_complete: Checking mod"},
        {"modified 200 s after the record", [](SyncedMod& t) { t.shift_mtime("@mod/addons/a.pbo", 200); }, true,
         "Is_complete: Checking mod"},
        {"modified 300 s after the record", [](SyncedMod& t) { t.shift_mtime("@mod/addons/a.pbo", 300); }, true,
         "Is_complete: Checking mod"},
        {"modified 301 s after the record", [](SyncedMod& t) { t.shift_mtime("@mod/addons/a.pbo", 301); }, false,
         "check_files_mtime_correct: Incorrect modification time for"},
        {"modified 1 s before the record", [](SyncedMod& t) { t.shift_mtime("@mod/addons/a.pbo", -1); }, true,
         "Is_complete: Checking mod"},
        {"modified 2 s before the record", [](SyncedMod& t) { t.shift_mtime("@mod/addons/a.pbo", -2); }, false,
         "Is_complete: Some files seem to have been modified in the meantime. Marking as not complete"},
        {"a file missing", [](SyncedMod& t) { fs::remove(t.box / "mods" / "@mod" / "addons" / "sub" / "b.pbo"); }, false,
         "check_files_mtime_correct: Could not perform stat on"},
        {"an extra file", [](SyncedMod& t) { t.box.write("mods/@mod/addons/sub/extra.txt", "x"); }, false,
         "Is_complete: Superfluous files in mod directory. Marking as not complete"},
        {"an extra file named .sync", [](SyncedMod& t) { t.box.write("mods/@mod/addons/.sync", "x"); }, true,
         "Is_complete: Checking mod"},
        {"an extra empty directory", [](SyncedMod& t) { fs::create_directories(t.box / "mods" / "@mod" / "new"); }, false,
         "Is_complete: Superfluous files in mod directory. Marking as not complete"},
    };
    // A fresh fixture per row, so one row's change never leaks into the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SyncedMod t;
        row.change(t);
        EXPECT_EQ(is_complete_quick(t.mod), row.complete);
        EXPECT_TRUE(t.logged(row.log_line)) << t.log->text();
    }
}

// A resume record that does not fit the cached torrent makes that one mod
// incomplete (the sync rechecks it) instead of failing the whole check.
TEST(QuickCheck, ResumeDataThatDoesNotFitTheTorrentMakesTheModIncomplete) {
    SyncedMod t;
    const auto& sizes = t.sizes;
    const std::string info_hash = [&] {
        // The raw 20-byte v1 info-hash, kept as bytes so it can be spliced into bencoding.
        auto hash = get_torrent_info_from_bytestring(t.torrent)->info_hashes().v1;
        return std::string(hash.data(), hash.size());
    }();
    std::string other_hash = info_hash;
    // Flipping the lowest bit of the first byte gives a hash that differs in a single bit.
    other_hash[0] = static_cast<char>(other_hash[0] ^ 1);
    // A bencoded dictionary with a 20-byte info-hash, then the file sizes added to it.
    auto with_hash = [&](const std::string& hash) { return add_file_sizes("d9:info-hash20:" + hash + "e", sizes); };
    struct Row {
        const char* name;
        std::string resume;
        bool complete;
    };
    const Row rows[] = {
        {"the torrent's own info-hash", with_hash(info_hash), true},
        {"not bencoding", "this is not bencoding", false},
        {"no file sizes entry", "d11:file-formati1ee", false},
        {"one element too few", add_file_sizes("de", std::vector<FileSizeEntry>(sizes.begin(), sizes.end() - 1)), false},
        {"one element too many", [&] { auto s = sizes; s.push_back({1, 1}); return add_file_sizes("de", s); }(), false},
        {"another torrent's info-hash", with_hash(other_hash), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        t.edit_meta([&](MetadataFile& m) { m.set_torrent_resume_data(row.resume); });
        // The old capture is destroyed before the new one starts, so each row sees only its own
        // messages.
        t.log.reset();
        t.log = std::make_unique<test::LogCapture>();
        // Starts at the wrong answer, so a throw inside is_complete_quick also fails the equality
        // check.
        bool complete = !row.complete;
        EXPECT_NO_THROW(complete = is_complete_quick(t.mod));
        EXPECT_EQ(complete, row.complete);
        EXPECT_EQ(t.logged("Is_complete: The resume data of @mod does not fit its torrent: "), !row.complete)
            << t.log->text();
    }
}

TEST(QuickCheck, ModRecordKeepsItsFirstAnswer) {
    SyncedMod t;
    EXPECT_TRUE(t.mod.is_complete());
    t.box.write("mods/@mod/extra.txt", "x");
    EXPECT_TRUE(t.mod.is_complete()) << "the answer is cached in up_to_date";
    // The copy carries the cached up_to_date. Resetting it forces a fresh check, which now sees
    // extra.txt.
    Mod fresh = t.mod;
    fresh.up_to_date.reset();
    EXPECT_FALSE(fresh.is_complete());
}

TEST(QuickCheck, TreesWithLinksAndUnusualTorrentsGetTheSameAnswers) {
    // Cases the quick route leaves to the full check: the answers must not
    // change with the route.
    struct Row {
        const char* name;
        std::function<void(SyncedMod&)> change;
        bool complete;
    };
    const Row rows[] = {
        {"the mod folder is a link", [](SyncedMod& t) {
             fs::rename(t.box / "mods" / "@mod", t.box / "real");
             fs::create_directory_symlink(t.box / "real", t.box / "mods" / "@mod");
         }, true},
        {"a directory inside is a link", [](SyncedMod& t) {
             fs::rename(t.box / "mods" / "@mod" / "addons" / "sub", t.box / "sub");
             fs::create_directory_symlink(t.box / "sub", t.box / "mods" / "@mod" / "addons" / "sub");
         }, true},
        {"an extra link", [](SyncedMod& t) { fs::create_symlink("mod.cpp", t.box / "mods" / "@mod" / "x.cpp"); }, false},
        {"an extra name differing in case", [](SyncedMod& t) { t.box.write("mods/@mod/Mod.cpp", "x"); }, false},
        {"a torrent with a non-ASCII name", [](SyncedMod& t) {
             // A two-byte UTF-8 file name. rebuild then remakes the torrent and the record, so the
             // name is listed.
             t.box.write("mods/@mod/addons/\xc3\xa4.pbo", "umlaut");
             t.rebuild();
         }, true},
        {"a torrent with a non-ASCII name and an extra file", [](SyncedMod& t) {
             t.box.write("mods/@mod/addons/\xc3\xa4.pbo", "umlaut");
             t.rebuild();
             t.box.write("mods/@mod/extra", "x");
         }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SyncedMod t;
        row.change(t);
        EXPECT_EQ(is_complete_quick(t.mod), row.complete) << t.log->text();
    }
}

TEST(SnapshotMatchesExactly, NeverDisagreesWithTheComparison) {
    // Random trees, changed in one of several ways after the list was taken:
    // where the snapshot says "exactly these files", the full comparison
    // finds nothing superfluous and nothing missing. An unchanged tree is
    // always recognised. ZV_TEST_SEED replays one round.
    const char* fixed = std::getenv("ZV_TEST_SEED");
    // A set seed replays just that round. Otherwise seeds 1 to 150 run.
    const unsigned first = fixed ? static_cast<unsigned>(std::atoi(fixed)) : 1;
    const unsigned last = fixed ? first : 150;
    int recognised = 0;
    for (unsigned seed = first; seed <= last; ++seed) {
        SCOPED_TRACE("ZV_TEST_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        static const char* names[] = {"a", "b", "addons", "x.pbo", "y.bisign", "keys", "Keys", "c"};
        std::set<std::string> files;
        std::set<std::string> dirs = {"@mod"};
        // Twelve tries to add an entry below a random known directory, about one in three as a
        // directory. A name already taken skips the try.
        for (int i = 0; i < 12; ++i) {
            std::string dir = *std::next(dirs.begin(), static_cast<long>(pick(dirs.size())));
            std::string path = dir + "/" + names[pick(std::size(names))];
            if (files.count(path) || dirs.count(path)) {
                continue;
            }
            (pick(3) == 0 ? dirs : files).insert(path);
        }
        // Directories with nothing below them would not be in a torrent.
        std::set<std::string> used;
        for (const auto& f : files) {
            // The search starts at index 5, past the '/' after '@mod', so '@mod' itself is not
            // added. '@mod/a/b/x.pbo' adds '@mod/a' and '@mod/a/b'.
            for (auto pos = f.find('/', 5); pos != std::string::npos; pos = f.find('/', pos + 1)) used.insert(f.substr(0, pos));
        }
        test::Sandbox box;
        std::vector<std::string> entries(files.begin(), files.end());
        // A trailing '/' makes the entry a directory, so ancestors of listed files exist even if
        // empty.
        for (const auto& d : used) entries.push_back(d + "/");
        if (files.empty()) continue;
        test::make_tree(box / "mods", entries);
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(native_rel(f));
        // Shuffled, so the check cannot rely on the list being sorted.
        std::shuffle(paths.begin(), paths.end(), rng);

        // The changes: 0 none; 1 an extra file; 2 an extra directory; 3 a listed file removed; 4 a
        // duplicate list entry; 5 a whitelisted .sync file; 6 a list entry below .sync; 7 an entry
        // dropped from the list; 8 a nested .sync directory.
        const std::size_t change = pick(9);
        const std::string some = *std::next(files.begin(), static_cast<long>(pick(files.size())));
        switch (change) {
        case 0: break;
        case 1: box.write("mods/" + some + ".extra", "x"); break;
        case 2: fs::create_directories(box / "mods" / (some + ".d")); break;
        case 3: fs::remove(box / "mods" / some); break;
        case 4: paths.push_back(paths.front()); break;
        case 5: box.write("mods/" + some.substr(0, some.rfind('/')) + "/.sync", "x"); break;
        case 6: paths.push_back(native_rel(some.substr(0, some.rfind('/')) + "/.sync/state")); break;
        case 7: paths.pop_back(); break;
        case 8: fs::create_directories(box / "mods" / "@mod" / ".sync" / "deep"); break;
        }
        std::atomic<bool> cancel{false};
        // The snapshot can be empty, and then quick stays false.
        auto snapshot = TreeSnapshot::take(box / "mods" / "@mod", [](std::string_view n) { return is_whitelisted_name(n); },
                                           cancel);
        bool quick = snapshot && snapshot_matches_exactly(*snapshot, paths);
        bool full = false;
        try {
            // 'warn' never deletes, so the tree stays as the snapshot saw it. A refusal leaves
            // full false.
            full = check_mod_directories(paths, box / "mods", "warn");
        } catch (const FishyPathError&) {
        }
        // The test checks one direction only. A quick match must imply a full match, while a quick
        // miss is allowed where the full check passes.
        if (quick) {
            EXPECT_TRUE(full) << "change " << change;
            ++recognised;
        }
        // An unchanged tree must be recognised whenever a snapshot was taken.
        if (change == 0 && snapshot) {
            EXPECT_TRUE(quick);
        }
    }
    if (!fixed) {
        // At least 21 matches over 150 seeds, so a snapshot that always answers false cannot pass.
        EXPECT_GT(recognised, 20);
    }
}

TEST(CheckFilesMtimeCorrect, EmptyListAndSymlinksAreNotFollowed) {
    test::Sandbox box;
    box.write("target.bin", std::string(100, 'x'));
    fs::create_symlink(box / "target.bin", box / "link.bin");
    // An empty list has nothing to reject.
    EXPECT_TRUE(check_files_mtime_correct(box.path(), {}));
    // The current time, floored to seconds. The file was just written, so its mtime is close to
    // this value.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
    EXPECT_TRUE(check_files_mtime_correct(box.path(), {{"target.bin", 100, now}}));
    // The link is examined itself and not followed. Its own size differs from the recorded 100, so
    // the check fails.
    EXPECT_FALSE(check_files_mtime_correct(box.path(), {{"link.bin", 100, now}}))
        << "the link itself is smaller than its target";
}

}  // namespace
}  // namespace zv::sync
