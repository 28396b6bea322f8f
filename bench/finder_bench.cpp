// The search for existing mod copies over a tree of 200,000 directories,
// timed next to `find DIR -type d` over the same tree in the same run (warm
// cache). Best of several runs each, taken in turns.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <spdlog/spdlog.h>

#include "sync/finder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double elapsed_ms(const std::function<void()>& body) {
    auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void run_find(const fs::path& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string d = dir.string();
    const char* argv[] = {"find", d.c_str(), "-type", "d", nullptr};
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
    const fs::path root = fs::temp_directory_path() / ("zv-finder-bench-" + std::to_string(::getpid()));
    const fs::path tree = root / "tree";
    spdlog::set_level(spdlog::level::warn);

    // 100 x 40 x 50 directories below the top, named like the folders of a
    // game installation, with a few mod copies among them.
    std::size_t dirs = 0;
    for (int a = 0; a < 100; ++a) {
        for (int b = 0; b < 40; ++b) {
            const fs::path mid = tree / ("Addons_" + std::to_string(a)) / ("data_" + std::to_string(b));
            for (int c = 0; c < 50; ++c) {
                fs::create_directories(mid / ("Sub Folder " + std::to_string(c)));
            }
            dirs += 50 + 1;
        }
        dirs += 1;
    }
    for (const char* copy : {"Addons_3/@ACE", "Addons_50/data_7/@RHS_AFRF3", "Addons_99/@CBA_A3"}) {
        fs::create_directories(tree / copy);
        dirs += 1;
    }
    const std::vector<std::string> names = {"@ace", "@RHSAFRF", "@CBA_A3", "@Missing_Mod"};
    const std::vector<fs::path> locations = {tree};
    auto ours = [&] {
        auto found = zv::sync::find_mods(root / "mods", names, {}, locations);
        if (found.size() != 3) {
            std::fprintf(stderr, "expected 3 proposals, got %zu\n", found.size());
            std::exit(1);
        }
    };
    ours();
    run_find(tree);

    const int runs = 5;
    double best_ours = 1e30;
    double best_find = 1e30;
    for (int i = 0; i < runs; ++i) {
        best_ours = std::min(best_ours, elapsed_ms(ours));
        best_find = std::min(best_find, elapsed_ms([&] { run_find(tree); }));
    }
    fs::remove_all(root);

    std::printf("finder directories: %zu dirs\n", dirs);
    std::printf("finder: %.1f ms\n", best_ours);
    std::printf("find: %.1f ms\n", best_find);
    std::printf("ratio finder: %.2f (target <= 1.5)\n", best_ours / best_find);
    return 0;
}
