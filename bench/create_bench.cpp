// create_torrent on a 2 GiB mod of 40 files, timed next to `mktorrent -t 1`
// on the same bytes in the same run (warm cache), best of two runs each.
// We hash every file whole as well as every piece; mktorrent only pieces.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "sync/torrent_utils.h"

// Declared so that run() can hand the benchmark's own environment, including PATH, to the spawned
// mktorrent.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Calls body `runs` times and returns the shortest wall time in seconds on the steady clock. The
// 1e30 start lets the first run replace it; with zero runs the result stays 1e30.
double best_s(int runs, const std::function<void()>& body) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Sums user and system CPU time in seconds for RUSAGE_SELF or RUSAGE_CHILDREN; for example tv_sec
// 2 and tv_usec 500000 give 2.5. Children count only once reaped, which run's waitpid does.
double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Spawns args[0], looked up in PATH, with stdout and stderr sent to /dev/null, and waits for it.
// Returns its exit status, or -1 when it did not exit normally. A failed spawn ends the whole
// benchmark with status 1.
int run(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main() {
    spdlog::set_level(spdlog::level::warn);
    fs::path root = fs::temp_directory_path() / ("zv-create-bench-" + std::to_string(::getpid()));
    fs::path mod = root / "@mod";
    const int files = 40;
    // 2 GiB split over 40 files: 2147483648 / 40 = 53687091 bytes each, the remainder of 8 bytes
    // dropped.
    const std::size_t file_size = (std::size_t{2} << 30) / files;
    // A 1 MiB block (2^17 words of 8 bytes), refilled with fresh random words before every write.
    // The fixed seed gives the same bytes on every run.
    std::vector<std::uint64_t> block(1 << 17);
    std::mt19937_64 rng(42);
    for (int f = 0; f < files; ++f) {
        // f % 4 spreads the files over addons0 to addons3, ten in each.
        fs::path dir = mod / ("addons" + std::to_string(f % 4));
        fs::create_directories(dir);
        std::ofstream out(dir / ("file" + std::to_string(f) + ".pbo"), std::ios::binary);
        for (std::size_t written = 0; written < file_size;) {
            for (auto& w : block) w = rng();
            // Trims the last write of a file: 53687091 bytes are 51 full blocks plus 209715 bytes.
            std::size_t n = std::min(file_size - written, block.size() * sizeof(std::uint64_t));
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            written += n;
        }
    }
    // Warm the cache and check that mktorrent works here.
    if (run({"mktorrent", "-t", "1", "-a", "http://127.0.0.1:1/announce", "-o", (root / "warm.torrent").string(),
             mod.string()}) != 0) {
        std::fprintf(stderr, "mktorrent failed\n");
        return 1;
    }

    // ZV_BENCH_PROFILE=N: only N torrents of ours, for a profiler.
    if (const char* n = std::getenv("ZV_BENCH_PROFILE")) {
        for (int i = std::atoi(n); i > 0; --i) {
            zv::sync::create_torrent(mod, {"http://127.0.0.1:1/announce"}, root / "ours.torrent");
        }
        fs::remove_all(root);
        return 0;
    }

    // CPU time is the difference around both timed runs divided by 2, a mean per run, while wall
    // time is the best of the two.
    double cpu_before = cpu_seconds(RUSAGE_SELF);
    double ours = best_s(2, [&] { zv::sync::create_torrent(mod, {"http://127.0.0.1:1/announce"}, root / "ours.torrent"); });
    double ours_cpu = (cpu_seconds(RUSAGE_SELF) - cpu_before) / 2;
    double children_before = cpu_seconds(RUSAGE_CHILDREN);
    double theirs = best_s(2, [&] {
        // Removed before each run so every mktorrent run writes a new file instead of meeting the
        // last run's output.
        fs::remove(root / "mk.torrent");
        run({"mktorrent", "-t", "1", "-a", "http://127.0.0.1:1/announce", "-o", (root / "mk.torrent").string(),
             mod.string()});
    });
    // The warm-up mktorrent was reaped before children_before was read, so only the two timed runs
    // count here.
    double theirs_cpu = (cpu_seconds(RUSAGE_CHILDREN) - children_before) / 2;
    fs::remove_all(root);

    std::printf("create mod: 2048 MiB in %d files\n", files);
    std::printf("create: %.2f s\n", ours);
    std::printf("mktorrent: %.2f s\n", theirs);
    std::printf("create cpu: %.2f s\n", ours_cpu);
    std::printf("mktorrent cpu: %.2f s\n", theirs_cpu);
    std::printf("ratio create: %.2f (target <= 1.2)\n", ours / theirs);
    return 0;
}
