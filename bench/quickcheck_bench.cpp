// The quick completeness check of a synchronised mod of 20,000 files in 500
// directories, timed next to `find DIR -printf '%s %T@\n'` over the same tree
// in the same run (warm cache). Best of several runs each.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <spdlog/spdlog.h>

#include "sync/mod.h"
#include "sync/quick_check.h"
#include "sync/torrent_utils.h"
#include "utils/metadata_file.h"

// Declared so that run_find can pass this process's environment, including PATH, to find.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using zv::sync::Mod;

// Runs body `runs` times and returns the shortest wall time in milliseconds; with zero runs it
// returns 1e30.
double best_ms(int runs, const std::function<void()>& body) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        body();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
    }
    return best;
}

// Spawns find to print the size and modification time of every entry, with stdout sent to
// /dev/null. Its exit status is not checked, and a failed spawn ends the benchmark.
void run_find(const fs::path& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string d = dir.string();
    const char* argv[] = {"find", d.c_str(), "-printf", "%s %T@\n", nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        std::perror("find");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int main() {
    // The process id in the name keeps concurrent runs apart.
    fs::path root = fs::temp_directory_path() / ("zv-quickcheck-bench-" + std::to_string(::getpid()));
    fs::path mods = root / "mods";
    ::setenv("LOCALAPPDATA", (root / "appdata").c_str(), 1);
    spdlog::set_level(spdlog::level::warn);

    // 25 x 20 = 500 directories of 40 files, 20,000 in all. Each file holds its own d/s/f text, so
    // sizes vary: "3/12/7" is 6 bytes.
    for (int d = 0; d < 25; ++d) {
        for (int s = 0; s < 20; ++s) {
            fs::path dir = mods / "@mod" / ("addons" + std::to_string(d)) / ("sub" + std::to_string(s));
            fs::create_directories(dir);
            for (int f = 0; f < 40; ++f) {
                std::ofstream(dir / ("file" + std::to_string(f) + ".pbo")) << d << '/' << s << '/' << f;
            }
        }
    }
    // A torrent of the mod with no trackers, from which the metadata below is built.
    fs::path torrent_path = zv::sync::create_torrent(mods / "@mod", {}, root / "@mod.torrent");
    std::ifstream in(torrent_path, std::ios::binary);
    std::string torrent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto info = zv::sync::get_torrent_info_from_bytestring(torrent);

    Mod mod;
    mod.foldername = "@mod";
    mod.parent_location = mods;
    mod.torrent_url = "http://127.0.0.1/@mod.torrent";
    // Writes the metadata a finished sync would leave: URL, torrent bytes and resume data holding
    // the file sizes read from disk. It is marked not dirty before being written.
    zv::MetadataFile meta("@mod");
    meta.set_torrent_url(*mod.torrent_url);
    meta.set_torrent_content(torrent);
    meta.set_torrent_resume_data(zv::sync::add_file_sizes("de", zv::sync::build_file_sizes(*info, mods)));
    meta.set_dirty(false);
    meta.write_data();

    // Must pass before timing; together with the find below it also warms the cache for both
    // sides.
    if (!zv::sync::is_complete_quick(mod)) {
        std::fprintf(stderr, "the synchronised mod did not check complete\n");
        return 1;
    }
    run_find(mods / "@mod");

    // ZV_BENCH_PROFILE=N: only N quick checks, for a profiler.
    if (const char* n = std::getenv("ZV_BENCH_PROFILE")) {
        for (int i = std::atoi(n); i > 0; --i) {
            zv::sync::is_complete_quick(mod);
        }
        fs::remove_all(root);
        return 0;
    }

    const int runs = 7;
    // All runs of the quick check come first, then all runs of find; they are not taken in turns.
    double ours = best_ms(runs, [&] { zv::sync::is_complete_quick(mod); });
    double find = best_ms(runs, [&] { run_find(mods / "@mod"); });
    fs::remove_all(root);

    std::printf("quickcheck files: 20000 files\n");
    std::printf("quickcheck: %.1f ms\n", ours);
    std::printf("find: %.1f ms\n", find);
    // Above 1 means the quick check took longer than find over the same tree.
    std::printf("ratio quickcheck: %.2f (target <= 1.2)\n", ours / find);
    return 0;
}
