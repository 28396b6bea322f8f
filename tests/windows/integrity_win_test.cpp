// The integrity check's cleanup on Windows: the cleanup table shared with
// the POSIX test, deletion that never reaches through a link, writability
// on the system drive and atomic file replacement.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "check.h"
#include "core/integrity/cleanup_cases.h"
#include "external/junctions.h"
#include "sync/integrity.h"
#include "utils/fs_utils.h"
#include "utils/hashes.h"
#include "utils/long_path.h"
#include "utils/metadata_file.h"
#include "utils/tree_snapshot.h"
#include "utils/walker.h"
#include "win_support.h"

using namespace zv;
using namespace zv::wintest;
namespace fs = std::filesystem;

namespace {

// A "/"-separated relative path in the system's form.
std::string native(std::string rel) {
    // Each '/' is swapped for a backslash in the caller's copy, and backslashes already there
    // stay. For example, "@mod/addons/a.pbo" becomes "@mod\addons\a.pbo".
    for (char& c : rel) {
        if (c == '/') c = '\\';
    }
    return rel;
}

// The cleanup cases write their paths with "/", so each one goes through native before it is
// joined to the root, and it lands where the Windows code under test will look.
fs::path under(const fs::path& root, const std::string& rel) { return root / to_fs_path(native(rel)); }

// As the POSIX fixture: "x/" is a directory, anything else a file holding
// its own relative path.
void make_tree(const fs::path& root, const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        // A trailing '/' marks a directory. The empty check keeps back() from being called on an
        // empty entry.
        if (!entry.empty() && entry.back() == '/') {
            fs::create_directories(under(root, entry));
            continue;
        }
        // The parents are made first so that the ofstream can open. The file then holds its own
        // relative path, which the kept-file check compares later.
        const fs::path full = under(root, entry);
        fs::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << entry;
    }
}

// symlink_status does not follow a link, so a junction counts as present even when its target is
// gone. The error_code overload gives false for a missing path instead of throwing.
bool exists_itself(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Makes a junction at `link`; false, saying why, where this system cannot.
bool make_junction(const fs::path& link, const fs::path& target) {
    // A junction can fail in two ways: create_symlink throws, or something is made that islink
    // does not report as a link. Both lead to false, and the case is skipped.
    try {
        external::create_symlink(link, target);
    } catch (const std::exception& e) {
        std::printf("  no junction can be made here: %s\n", e.what());
        return false;
    }
    if (!external::islink(link)) {
        std::printf("  the junction was made but is no reparse point\n");
        return false;
    }
    return true;
}

// An empty value is passed to clear a variable for this process.
void set_env(const wchar_t* name, const std::wstring& value) { _wputenv_s(name, value.c_str()); }

}  // namespace

TEST_CASE(CleanupTable) {
    int skipped = 0;
    for (const auto& c : test::cleanup_cases()) {
        std::printf("  case: %s\n", c.name);
        Sandbox box;
        const fs::path root = to_fs_path(box.path());
        make_tree(root, c.on_disk);
        bool linked = true;
        // The && stops at the first junction that fails, so no later links of that case are tried.
        // The case is then counted as skipped.
        for (const auto& [link, target] : c.links) {
            linked = linked && make_junction(under(root, link), under(root, target));
        }
        if (!linked) {
            std::printf("  skipped: the case needs a junction\n");
            ++skipped;
            continue;
        }
        std::vector<std::string> listed;
        for (const auto& l : c.listed) listed.push_back(native(l));
        // The answer starts as the opposite of the expected one. If check_mod_directories throws,
        // CHECK_EQ then fails too instead of passing by chance.
        bool answer = !c.answer;
        try {
            answer = sync::check_mod_directories(listed, root, c.action);
        } catch (const std::exception& e) {
            fail(__FILE__, __LINE__, std::string(c.name) + ": " + e.what());
        }
        CHECK_EQ(answer, c.answer);
        for (const auto& p : c.gone) {
            if (exists_itself(under(root, p))) fail(__FILE__, __LINE__, std::string(c.name) + ": still there: " + p);
        }
        for (const auto& p : c.kept) {
            if (!exists_itself(under(root, p))) fail(__FILE__, __LINE__, std::string(c.name) + ": gone: " + p);
            // A kept regular file must still hold its own relative path, which shows the cleanup
            // did not rewrite or replace it. Directories skip this check.
            if (fs::is_regular_file(under(root, p))) CHECK_EQ(read_file(box.path(native(p))), p);
        }
    }
    // Only Wine, which makes no junctions, skips the junction rows.
    if (!running_under_wine()) CHECK_EQ(skipped, 0);
}

// Wine shows a Unix link made from the Linux side (cleanup_link_tree.sh) as
// a reparse point but can neither read nor remove it as a link: the cleanup
// must then fail rather than reach through the link.
TEST_CASE(CleanupNeverReachesThroughALinkItCannotRemove) {
    // The tree lies outside the sandbox and is shared by runs. REQUIRE stops the test when the
    // link is not seen as a link, since the checks below would then prove nothing.
    const fs::path root = to_fs_path(wine_path(ZV_CLEANUP_LINK_TREE));
    REQUIRE(external::islink(root / "mods" / "@mod" / "addons" / "junk" / "link"));
    const std::vector<std::string> listed = {native("@mod/addons/a.pbo"), native("@mod/addons/sub/b.pbo"),
                                             native("@mod/mod.cpp")};
    // answer starts true. If the cleanup throws, only a removed junk directory satisfies the last
    // check; if it returns false, the junk may stay.
    bool answer = true;
    try {
        answer = sync::check_mod_directories(listed, root / "mods", "remove");
    } catch (const std::exception& e) {
        std::printf("  the cleanup failed: %s\n", e.what());
    }
    std::printf("  the cleanup answered %s\n", answer ? "true" : "false");
    // The files reachable only through the link must survive in every outcome.
    CHECK(exists_itself(root / "outside" / "keep.txt"));
    CHECK(exists_itself(root / "outside" / "deeper" / "keep2.txt"));
    CHECK(!answer || !exists_itself(root / "mods" / "@mod" / "addons" / "junk"));
}

TEST_CASE(ResolveLinksOfPlainPathsIsTheAbsolutePath) {
    Sandbox box;
    const fs::path root = to_fs_path(box.path());
    fs::create_directories(root / "a" / "b");
    // The "." and ".." steps must collapse to the same path as root/a/b. The comparison ignores
    // case, and a path that does not exist must throw std::system_error.
    const fs::path resolved = fs_utils::resolve_links(root / "a" / "." / "b" / ".." / "b");
    CHECK(platform::caseless_equal(from_fs_path(resolved), from_fs_path(root / "a" / "b")));
    CHECK_THROWS_AS(fs_utils::resolve_links(root / "missing" / "x"), std::system_error);
}

TEST_CASE(RemoveTreeClearsReadOnlyFiles) {
    Sandbox box;
    const fs::path root = to_fs_path(box.path());
    make_tree(root, {"tree/a/ro.txt", "tree/b/c/x.txt"});
    // Only one file is made read-only, and remove_tree must still take away the whole tree.
    SetFileAttributesW((root / "tree" / "a" / "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    fs_utils::remove_tree(root / "tree");
    CHECK(!exists_itself(root / "tree"));
}

TEST_CASE(Sha1OfAFile) {
    Sandbox box;
    const fs::path file = to_fs_path(box.path()) / "abc.txt";
    std::ofstream(file, std::ios::binary) << "abc";
    // The digest of the three bytes "abc" is compared with the expected digest. Hashing a file
    // that does not exist must throw fs::filesystem_error.
    CHECK_EQ(sha1(file, true), std::string("a9993e364706816aba3e25717850c26c9cd0d89d"));
    CHECK_THROWS_AS(sha1(to_fs_path(box.path()) / "missing.txt"), fs::filesystem_error);
}

// The system drive is "C:", a drive without a directory: the virtual-store
// mapping of every path on it begins right below "VirtualStore".
TEST_CASE(DirectoriesOnTheSystemDriveAreWritable) {
    Sandbox box;
    const fs::path root = to_fs_path(box.path());
    // The virtual-store paths below take the root's part after the drive, so the sandbox must lie
    // on C:.
    REQUIRE(platform::caseless_equal(from_fs_path(root.root_name()), "C:"));
    fs::create_directories(root / "mods");
    fs::create_directories(root / "local");
    // The store lookups are pointed into the sandbox: LOCALAPPDATA goes to root/local and
    // PROGRAMFILES to root/Program Files. The other program-files and system-root variables are
    // cleared so that only these two can count.
    set_env(L"LOCALAPPDATA", (root / "local").wstring());
    set_env(L"SYSTEMDRIVE", L"C:");
    set_env(L"PROGRAMFILES", (root / "Program Files").wstring());
    for (const wchar_t* unset : {L"PROGRAMFILES(X86)", L"ProgramW6432", L"SYSTEMROOT"}) set_env(unset, L"");

    CHECK(fs_utils::is_dir_writable(root / "mods"));
    const fs::path file = root / "mods" / "x.txt";
    std::ofstream(file) << "x";
    CHECK(!fs_utils::is_file_in_virtual_store(file));
    // The mirror is LOCALAPPDATA\VirtualStore, then the root without its drive and leading
    // backslash, then mods\x.txt. A root of C:\t\box gives local\VirtualStore\t\box\mods\x.txt.
    const fs::path stored = root / "local" / "VirtualStore" / root.relative_path() / "mods" / "x.txt";
    fs::create_directories(stored.parent_path());
    std::ofstream(stored) << "x";
    // The file counts as stored only once that mirror copy exists, because the real file alone
    // gave false above.
    CHECK(fs_utils::is_file_in_virtual_store(file));

    const fs::path game = root / "Program Files" / "Arma 3";
    fs::create_directories(game);
    std::ofstream(game / "y.txt") << "y";
    CHECK(!fs_utils::is_file_in_virtual_store(game / "y.txt"));
    // Under PROGRAMFILES the expected mirror starts at "Program Files\Arma 3" right below
    // VirtualStore, without the sandbox directories that come before it.
    fs::create_directories(root / "local" / "VirtualStore" / "Program Files" / "Arma 3");
    std::ofstream(root / "local" / "VirtualStore" / "Program Files" / "Arma 3" / "y.txt") << "y";
    CHECK(fs_utils::is_file_in_virtual_store(game / "y.txt"));
}

TEST_CASE(MetadataFileIsRewrittenInPlace) {
    Sandbox box;
    set_env(L"LOCALAPPDATA", to_fs_path(box.path()).wstring());
    // The explicit length keeps the embedded nul and the bytes after it, which a C-string
    // constructor would cut off. The split literal keeps the hex escape from swallowing the e
    // characters that follow.
    const std::string torrent("d4:infod\0\xff" "ee", 11);
    {
        // The block ends meta before the reread. Writing first with dirty set and then without it
        // makes the second write replace an existing file.
        MetadataFile meta("@mod \xc3\xa4");
        meta.set_torrent_content(torrent);
        meta.set_dirty(true);
        meta.write_data();
        meta.set_dirty(false);
        meta.write_data();
    }
    MetadataFile again("@mod \xc3\xa4");
    again.read_data(false);
    // The reread must show the flag from the second write, with the binary torrent content
    // unchanged.
    CHECK(!again.get_dirty());
    CHECK(again.get_torrent_content() == std::optional<std::string>(torrent));
}

TEST_CASE(AtomicWritesReplaceAnExistingFile) {
    Sandbox box;
    const fs::path file = to_fs_path(box.path()) / "config.json";
    fs_utils::write_file_atomically(file, "first");
    fs_utils::write_file_atomically(file, "second, longer");
    CHECK_EQ(read_file(box.path("config.json")), std::string("second, longer"));
    // Only config.json may remain in the directory, so no temporary file from either write is left
    // behind.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(to_fs_path(box.path()))) {
        static_cast<void>(e);
        ++entries;
    }
    CHECK_EQ(entries, 1);
}

// Paths beyond the classic 260 characters: a mod whose files lie deeper is
// walked, snapshotted, cleaned and removed. (Wine's own file functions take
// long plain paths; what fails there is mingw's std::filesystem listing.)
TEST_CASE(TreesDeeperThan260CharactersAreWalkedCleanedAndRemoved) {
    Sandbox box;
    const fs::path root = to_fs_path(box.path());
    std::string deep;
    // "/directory level N" segments are added until they reach 300 characters, so both files lie
    // well past the 260-character limit.
    for (int i = 0; deep.size() < 300; ++i) deep += "/directory level " + std::to_string(i);
    const std::string kept = "@mod/addons" + deep + "/kept.pbo";
    const std::string junk = "@mod/extra" + deep + "/junk.txt";
    for (const std::string& rel : {kept, junk}) {
        std::string made;
        std::string dir = rel.substr(0, rel.rfind('/'));
        // Each directory level is made separately through its long_path form. next is the
        // following '/', or npos on the last level, where substr gives the whole dir and ends the
        // loop. For example, "@mod/a/b" makes "@mod", then "@mod/a", then "@mod/a/b". Results are
        // not checked, so a prefix shared with the first file is simply passed over.
        for (std::size_t at = 0; at != std::string::npos;) {
            const std::size_t next = dir.find('/', at + 1);
            made = dir.substr(0, next);
            CreateDirectoryW(long_path(under(root, made)).c_str(), nullptr);
            at = next;
        }
        HANDLE file = CreateFileW(long_path(under(root, rel)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // REQUIRE stops the test if the empty file could not be created at that depth.
        REQUIRE(file != INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    REQUIRE(under(root, kept).native().size() > 300);

    std::vector<std::string> walked;
    std::vector<std::string> errors;
    // Every file name seen by the walk is collected, and every filesystem_error is kept for
    // printing. Both deep files must be found with no errors.
    walk(root / "@mod", [&](WalkStep& step) {
        for (const auto& name : step.filenames) walked.push_back(from_fs_path(name));
        return true;
    }, true, false, [&](const fs::filesystem_error& e) { errors.push_back(e.what()); });
    CHECK_EQ(walked.size(), std::size_t{2});
    CHECK(errors.empty());
    for (const auto& e : errors) std::printf("  walk error: %s\n", e.c_str());

    std::atomic<bool> cancel{false};
    // The filter returns false for every path and cancel is never set, so the snapshot must hold
    // both files.
    auto snapshot = TreeSnapshot::take(root / "@mod", [](std::string_view) { return false; }, cancel);
    REQUIRE(snapshot.has_value());
    CHECK_EQ(snapshot->file_count(), std::size_t{2});

    // Only kept.pbo is listed. The cleanup must answer true, leave that file, and remove the whole
    // @mod/extra branch that holds the junk.
    CHECK(sync::check_mod_directories({native(kept)}, root, "remove"));
    CHECK(GetFileAttributesW(long_path(under(root, kept)).c_str()) != INVALID_FILE_ATTRIBUTES);
    CHECK(GetFileAttributesW(long_path(under(root, "@mod/extra")).c_str()) == INVALID_FILE_ATTRIBUTES);

    fs_utils::remove_tree(root / "@mod");
    CHECK(GetFileAttributesW(long_path(root / "@mod").c_str()) == INVALID_FILE_ATTRIBUTES);
}
