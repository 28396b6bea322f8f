// The tree snapshot on Windows: sizes and times straight from the listing,
// equal to what a per-file query gives, and no snapshot of a tree that is not
// plain.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "utils/tree_snapshot.h"
#include "win_support.h"

using namespace zv;
using namespace zv::wintest;
namespace fs = std::filesystem;

namespace {

// The trees of snapshot_tree.sh, as Wine sees them.
fs::path snapshot_tree(const std::string& name) { return to_fs_path(wine_path(ZV_SNAPSHOT_TREE)) / name; }

bool whitelisted(std::string_view name) { return name == ".sync" || name == ".synqinfo" || name == "tfr.ts3_plugin"; }

std::optional<TreeSnapshot> take(const fs::path& top, const TreeSnapshot::Ignored& ignored = whitelisted) {
    const std::atomic<bool> cancel{false};
    return TreeSnapshot::take(top, ignored, cancel);
}

constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t ticks_1601_to_1970 = 116'444'736'000'000'000;

FILETIME filetime(std::int64_t unix_ticks) {
    const auto value = static_cast<std::uint64_t>(unix_ticks + ticks_1601_to_1970);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Writes `size` bytes (a large size makes a sparse file) and sets the last
// write time to `unix_ticks` 100-nanosecond ticks after 1970-01-01 UTC.
void make_file(const fs::path& path, std::int64_t size, std::int64_t unix_ticks) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = size;
    const bool sized = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    const FILETIME written = filetime(unix_ticks);
    const bool timed = SetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
    REQUIRE(sized && timed);
}

// What a query of the one file gives.
struct Attributes {
    std::int64_t size;
    std::int64_t ticks;  // since 1970, 100 ns
};
Attributes query(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    REQUIRE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    const auto size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const auto time = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                      data.ftLastWriteTime.dwLowDateTime;
    return {size, time - ticks_1601_to_1970};
}

// The time as the check that stats each file reads it: through
// std::filesystem, whole seconds rounded down.
std::int64_t filesystem_seconds(const fs::path& path) {
    auto time = fs::last_write_time(path);
    return std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time)).time_since_epoch().count();
}

std::string key(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "mod\\" + path;
}

}  // namespace

TEST_CASE(SnapshotRecordsEveryFileOfAPlainTree) {
    struct Row {
        const char* path;  // below the top "mod", "/"-separated
        std::int64_t size;
        std::int64_t ticks;    // last write time, 100 ns since 1970
        std::int64_t seconds;  // what the snapshot must record: rounded down
        bool crt_time;         // the C runtime's stat has this time right under Wine
    };
    const std::int64_t s = ticks_per_second;
    const Row rows[] = {
        {"a.txt", 3, 1'700'000'000 * s + s - 1, 1'700'000'000, true},
        {"epoch.bin", 0, 0, 0, true},
        {"sub/half_before_epoch.bin", 1, -s / 2, -1, false},  // truncation would say 0
        {"sub/deeper/1960.pbo", 10, -315'619'200 * s + 1, -315'619'200, false},
        {"sub/deeper/M\xc3\xbcll \xe6\x97\xa5\xe6\x9c\xac.pbo", 7, 4'300'000'000 * s + s / 3, 4'300'000'000, false},
        {"sub/big.pbo", (std::int64_t{1} << 32) + 3, 1'600'000'000 * s + s / 2, 1'600'000'000, true},
    };
    Sandbox box;
    const fs::path top = to_fs_path(box.path()) / "mod";
    fs::create_directories(top / "sub" / "deeper");
    fs::create_directories(top / "sub" / "empty");
    for (const Row& row : rows) make_file(top / to_fs_path(row.path), row.size, row.ticks);

    const auto snapshot = take(top);
    REQUIRE(snapshot.has_value());
    CHECK_EQ(snapshot->file_count(), std::size(rows));
    CHECK_EQ(snapshot->directory_count(), std::size_t{3});  // sub, sub\deeper, sub\empty
    std::set<std::size_t> indices;
    for (const Row& row : rows) {
        const fs::path path = top / to_fs_path(row.path);
        const TreeSnapshot::Entry* entry = snapshot->find(key(row.path));
        if (entry == nullptr) {
            fail(__FILE__, __LINE__, std::string("no entry for ") + row.path);
            continue;
        }
        indices.insert(entry->index);
        const Attributes queried = query(path);
        CHECK_EQ(queried.ticks, row.ticks);  // the time was set as asked
        CHECK_EQ(entry->size, row.size);
        CHECK_EQ(entry->size, queried.size);
        CHECK_EQ(entry->size, static_cast<std::int64_t>(fs::file_size(path)));
        CHECK_EQ(entry->mtime, row.seconds);
        const std::int64_t through_crt = filesystem_seconds(path);
        if (row.crt_time) {
            CHECK_EQ(entry->mtime, through_crt);
        } else if (entry->mtime != through_crt) {
            std::printf("  %s: std::filesystem reads %lld, the listing %lld\n", row.path,
                        static_cast<long long>(through_crt), static_cast<long long>(entry->mtime));
        }
    }
    CHECK_EQ(indices.size(), std::size(rows));
    CHECK(indices.empty() || *indices.rbegin() == std::size(rows) - 1);

    // Directories are not files; lookups take the system's separator only.
    CHECK(snapshot->find("mod\\sub") == nullptr);
    CHECK(snapshot->find("mod\\sub\\empty") == nullptr);
    CHECK(snapshot->find("mod/a.txt") == nullptr);
    CHECK(snapshot->find("a.txt") == nullptr);
    CHECK(snapshot->find("mod\\missing.txt") == nullptr);
}

TEST_CASE(SnapshotFindsEveryFileOfALargeDirectory) {
    // Listings come in the file system's order (by upper-case name on NTFS,
    // by hash under Wine), not in the byte order of the names.
    Sandbox box;
    const fs::path top = to_fs_path(box.path()) / "mod";
    fs::create_directories(top);
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        const std::string stem = std::string(1, static_cast<char>((i % 2 ? 'a' : 'A') + i % 26)) + std::to_string(i);
        names.push_back(i % 3 == 0 ? "_" + stem : stem);
        make_file(top / to_fs_path(names.back()), i, std::int64_t{i} * ticks_per_second);
    }
    const auto snapshot = take(top);
    REQUIRE(snapshot.has_value());
    CHECK_EQ(snapshot->file_count(), names.size());
    std::set<std::size_t> indices;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const TreeSnapshot::Entry* entry = snapshot->find("mod\\" + names[i]);
        if (entry == nullptr) {
            fail(__FILE__, __LINE__, "no entry for " + names[i]);
            continue;
        }
        CHECK_EQ(entry->size, static_cast<std::int64_t>(i));
        CHECK_EQ(entry->mtime, static_cast<std::int64_t>(i));
        indices.insert(entry->index);
    }
    CHECK_EQ(indices.size(), names.size());
}

TEST_CASE(SnapshotLeavesOutIgnoredNames) {
    Sandbox box;
    const fs::path top = to_fs_path(box.path()) / "mod";
    fs::create_directories(top / ".synqinfo" / "inner");
    fs::create_directories(top / "sub");
    // The file system ignores case: ".SYNC" stands in another directory than ".sync".
    for (const char* path : {".sync", "sub/.SYNC", "keep.txt", ".synqinfo/x.txt", ".synqinfo/inner/y.txt",
                             "sub/tfr.ts3_plugin", "sub/plugin.ts3_plugin"}) {
        make_file(top / to_fs_path(path), 1, 0);
    }
    const auto snapshot = take(top);
    REQUIRE(snapshot.has_value());
    CHECK_EQ(snapshot->file_count(), std::size_t{3});
    CHECK_EQ(snapshot->directory_count(), std::size_t{1});
    CHECK(snapshot->find("mod\\sub\\.SYNC") != nullptr);
    CHECK(snapshot->find("mod\\keep.txt") != nullptr);
    CHECK(snapshot->find("mod\\sub\\plugin.ts3_plugin") != nullptr);
    CHECK(snapshot->find("mod\\.sync") == nullptr);
    CHECK(snapshot->find("mod\\.synqinfo\\x.txt") == nullptr);
    CHECK(snapshot->find("mod\\sub\\tfr.ts3_plugin") == nullptr);
}

TEST_CASE(SnapshotOfTreesMadeOnTheLinuxSide) {
    struct Row {
        const char* tree;
        bool plain;
        std::size_t files;   // when plain
        const char* lookup;  // a file the snapshot holds, when plain
        bool seen_by_wine;   // Wine shows what makes the tree not plain
    };
    const Row rows[] = {
        {"case_file", false, 0, nullptr, true},
        {"case_dir", false, 0, nullptr, true},
        {"case_dir_lower", false, 0, nullptr, true},
        {"link_dir", false, 0, nullptr, true},
        // Wine lists a link to a file as the file itself, without the
        // reparse point attribute that Windows shows.
        {"link_file", false, 0, nullptr, false},
        // A clash and a link inside an ignored directory do not count.
        {"ignored", true, 1, "mod\\keep.txt", true},
        // The top may be a link: the snapshot lists through it.
        {"top_link", true, 2, "mod\\sub\\sub.txt", true},
    };
    for (const Row& row : rows) {
        std::printf("  tree %s\n", row.tree);
        const auto snapshot = take(snapshot_tree(row.tree) / "mod");
        if (!row.seen_by_wine && running_under_wine()) {
            std::printf("    not checked under Wine: snapshot %s\n", snapshot ? "taken" : "empty");
            continue;
        }
        CHECK_EQ(snapshot.has_value(), row.plain);
        if (snapshot && row.plain) {
            CHECK_EQ(snapshot->file_count(), row.files);
            CHECK(snapshot->find(row.lookup) != nullptr);
        }
    }
}

TEST_CASE(NoSnapshotOfATopThatIsNotADirectory) {
    Sandbox box;
    const fs::path root = to_fs_path(box.path());
    fs::create_directories(root / "mod");
    make_file(root / "file", 1, 0);
    const fs::path tops[] = {root / "missing", root / "file", root / "missing" / "mod", root / "mod" / ""};
    for (const fs::path& top : tops) {
        std::printf("  top %s\n", from_fs_path(top).c_str());
        CHECK(!take(top).has_value());
    }
    CHECK(take(root / "mod").has_value());  // the same directory, named without a trailing separator
}

TEST_CASE(CancelEndsTheSnapshotEmpty) {
    Sandbox box;
    const fs::path top = to_fs_path(box.path()) / "mod";
    fs::create_directories(top / "sub");
    for (const char* path : {"a.txt", "b.txt", "sub/c.txt", "sub/d.txt"}) make_file(top / path, 1, 0);

    std::atomic<bool> cancel{true};
    CHECK(!TreeSnapshot::take(top, whitelisted, cancel).has_value());

    // Cancelled in the middle of the walk, after a few names were seen.
    cancel = false;
    int names = 0;
    const auto cancel_after_three = [&](std::string_view) {
        if (++names == 3) cancel = true;
        return false;
    };
    CHECK(!TreeSnapshot::take(top, cancel_after_three, cancel).has_value());
    CHECK_EQ(names, 3);

    cancel = false;
    const auto whole = TreeSnapshot::take(top, whitelisted, cancel);
    REQUIRE(whole.has_value());
    CHECK_EQ(whole->file_count(), std::size_t{4});
}
