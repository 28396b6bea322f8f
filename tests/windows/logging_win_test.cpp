// Log files on Windows: creation times from the file system, pruning by
// them, and a run's file in the log directory.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "check.h"
#include "utils/logging.h"
#include "win_support.h"

using namespace zv;
using namespace zv::wintest;
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

using Instant = chr::sys_time<chr::nanoseconds>;
using Ticks = chr::duration<long long, std::ratio<1, 10000000>>;

// FILETIME of a UTC instant: 100 ns intervals since 1601-01-01.
FILETIME filetime_of(Instant t) {
    const auto ticks = static_cast<unsigned long long>(chr::floor<Ticks>(t.time_since_epoch()).count() +
                                                       116444736000000000LL);
    return FILETIME{static_cast<DWORD>(ticks & 0xffffffffULL), static_cast<DWORD>(ticks >> 32)};
}

// Gives `path` the creation time `created` and the modification time
// `written`. Wine keeps no creation time of its own and reports the
// modification time in its place; there both become `created`.
void set_times(const fs::path& path, Instant created, Instant written) {
    if (running_under_wine()) written = created;
    const FILETIME c = filetime_of(created);
    const FILETIME w = filetime_of(written);
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    REQUIRE(h != INVALID_HANDLE_VALUE);
    const BOOL ok = SetFileTime(h, &c, nullptr, &w);
    CloseHandle(h);
    REQUIRE(ok);
}

fs::path make_file(const fs::path& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(from_fs_path(e.path().filename()));
    return out;
}

Instant at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
    return chr::sys_days(chr::year{y} / mo / d) + chr::hours(h) + chr::minutes(mi) + chr::seconds(s) +
           chr::nanoseconds(ns);
}

// Gives the default logger back its console-only form, closing the run's file.
struct RestoreLogger {
    ~RestoreLogger() { spdlog::set_default_logger(std::make_shared<spdlog::logger>("test")); }
};

}  // namespace

TEST_CASE(CreationTimeIsTheFileSystemsCreationTime) {
    struct Row {
        const char* name;
        Instant created;
    };
    const Row rows[] = {
        {"with 100 ns digits", at(2019, 7, 4, 12, 30, 15, 123456700)},
        {"before 1970", at(1969, 12, 31, 23, 59, 59)},
        {"after 2038", at(2040, 2, 29, 6, 0, 0, 500)},
    };
    Sandbox box;
    const fs::path file = make_file(to_fs_path(box.path("log.txt")));
    for (const auto& row : rows) {
        std::printf("  %s\n", row.name);
        set_times(file, row.created, at(2024, 1, 1, 0, 0, 0));
        CHECK(logging::creation_time(file) ==
              fs::file_time_type::clock::from_sys(chr::time_point_cast<chr::system_clock::duration>(row.created)));
        if (!running_under_wine()) {
            CHECK(logging::creation_time(file) != fs::last_write_time(file));
        }
    }
}

TEST_CASE(PruningRemovesTheOldestByCreationTime) {
    Sandbox box;
    const fs::path dir = to_fs_path(box.path());
    // Creation times run against the names (and on Windows against the
    // modification times), so that only the creation time gives the right
    // answer.
    const int count = static_cast<int>(logging::max_log_files) + 2;
    for (int i = 0; i < count; ++i) {
        const fs::path file = make_file(dir / ("ZorvaneLauncher_26-01-01_" + std::to_string(i) + ".txt"));
        set_times(file, at(2026, 1, 1, 0, 0, 0) - chr::minutes(i), at(2026, 1, 1, 0, 0, 0) + chr::minutes(i));
    }
    logging::prune_logs(dir);
    const auto left = names(dir);
    CHECK_EQ(left.size(), logging::max_log_files);
    CHECK(!left.count("ZorvaneLauncher_26-01-01_" + std::to_string(count - 1) + ".txt"));
    CHECK(!left.count("ZorvaneLauncher_26-01-01_" + std::to_string(count - 2) + ".txt"));
    CHECK(left.count("ZorvaneLauncher_26-01-01_0.txt"));
    logging::prune_logs(dir);
    CHECK_EQ(names(dir).size(), logging::max_log_files);
}

TEST_CASE(EachRunWritesItsOwnFileWithTheEarlyMessages) {
    struct Row {
        const char* name;
        std::string dir;
    };
    const Row rows[] = {
        {"plain directory", "logs"},
        {"directory with spaces", "Zorvane Launcher/logs"},
        // User names with a character of the Western ANSI code page (é) and
        // with characters outside it (Cyrillic, Chinese): the file must land
        // in this very folder, not in one named by the garbled bytes.
        {"non-ASCII directory in the ANSI code page", "Users/Jos\u00e9/Zorvane Launcher/logs"},
        {"non-ASCII directory outside the ANSI code page",
         "Users/\u0416\u0435\u043d\u044f \u5f20\u4f1f/Zorvane Launcher/logs"},
    };
    for (const auto& row : rows) {
        std::printf("  %s\n", row.name);
        Sandbox box;
        RestoreLogger restore;
        const fs::path dir = to_fs_path(box.path(row.dir));
        logging::start_early_logging();
        spdlog::info("Settings: before the file");
        fs::path first;
        try {
            first = logging::configure_file_logging(dir);
        } catch (const std::exception& e) {
            CHECK_EQ(std::string(e.what()), std::string("no failure"));
            continue;
        }
        spdlog::info("Settings: after the file");
        CHECK_EQ(first.parent_path(), dir);
        CHECK(fs::is_regular_file(first));
        const std::string text = read_file(from_fs_path(first));
        CHECK(text.find("Settings: before the file") != std::string::npos);
        CHECK(text.find("Settings: after the file") != std::string::npos);
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("test"));
        const fs::path second = logging::configure_file_logging(dir);
        CHECK(second != first);
        CHECK(fs::is_regular_file(second));
        CHECK_EQ(names(dir).size(), std::size_t{2});
        // Nothing went to a look-alike folder: both files are all the sandbox holds.
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(to_fs_path(box.path()))) {
            if (e.is_regular_file()) {
                ++files;
                const bool in_dir = fs::equivalent(e.path().parent_path(), dir);
                if (!in_dir) std::printf("  stray file %s\n", from_fs_path(e.path()).c_str());
                CHECK(in_dir);
            }
        }
        CHECK_EQ(files, std::size_t{2});
    }
}
