// Download, web-seed download, full recheck and verify-and-repair of one mod
// (2 GiB in 40 files by default; ZV_BENCH_DOWNLOAD_MIB changes the size) on
// 127.0.0.1, each timed three ways in the same run (ZV_BENCH_DISK_IO, "posix"
// or "mmap", runs every task of the launcher on that disk back-end):
//   - the "sync" task, in a child process (its peak memory is reported);
//   - aria2c (downloads) or sha1sum over the same bytes (recheck);
//   - a bare libtorrent client of a few lines, the floor for our engine.
// The seeder is aria2c behind opentracker; the web seed is nginx. The data set
// is generated once and kept in $TMPDIR/zv-bench-download-<MiB>.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "support/aria2_fixture.h"
#include "support/nginx_fixture.h"
#include "support/sandbox.h"
#include "support/tracker_fixture.h"
#include "sync/mod.h"
#include "sync/torrent_syncer.h"
#include "utils/devmode.h"
#include "utils/para/channel.h"
#include "utils/para/connection_wrapper.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int file_count = 40;
const std::string folder = "@benchmod";

// Size in MiB from ZV_BENCH_DOWNLOAD_MIB; unset, non-numeric, zero or negative values fall back to
// 2048.
std::size_t data_mib() {
    const char* v = std::getenv("ZV_BENCH_DOWNLOAD_MIB");
    return v != nullptr && std::atoi(v) > 0 ? static_cast<std::size_t>(std::atoi(v)) : 2048;
}

// Writes the mod's files once; later runs reuse them.
fs::path data_set() {
    // The size is part of the directory name, so each size keeps its own cached data set.
    const fs::path root = fs::temp_directory_path() / ("zv-bench-download-" + std::to_string(data_mib()));
    // The marker is written only after every file, so a generation cut short has none and is wiped
    // and redone at the next start.
    const fs::path done = root / ".complete";
    if (fs::exists(done)) {
        return root;
    }
    fs::remove_all(root);
    // At the default 2048 MiB: 2147483648 / 40 = 53687091 bytes per file before the per-file
    // extra.
    const std::size_t per_file = data_mib() * 1024 * 1024 / file_count;
    std::mt19937_64 gen(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (int i = 0; i < file_count; ++i) {
        const fs::path p = root / "www/files" / folder / ("addons/part_" + std::to_string(i) + ".pbo");
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        // File i gets i * 977 extra bytes, so file 39 is 38103 bytes longer than file 0 and file
        // boundaries do not line up with pieces.
        std::size_t left = per_file + static_cast<std::size_t>(i) * 977;  // uneven sizes
        while (left > 0) {
            for (auto& w : block) {
                w = gen();
            }
            const std::size_t n = std::min(left, block.size() * sizeof(std::uint64_t));
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    // Written last, after all files are closed, marking the set as complete for later runs.
    std::ofstream(done) << "ok";
    return root;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// seconds is wall time including fork. peak_kib is the child's ru_maxrss. status is the exit code,
// 128 when the child did not exit normally, -1 before any run.
struct ChildRun {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs `body` in a forked child; its wall time, peak memory and exit status.
ChildRun in_child(const std::function<int()>& body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::_Exit(body());
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {seconds_since(start), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128};
}

// The bare client: a session kept on loopback like the tests' override, one
// torrent, wait until it is a seed.
int bare_libtorrent(const fs::path& torrent, const fs::path& save_path) {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::status);
    lt::session session(pack);
    lt::add_torrent_params atp;
    atp.ti = std::make_shared<lt::torrent_info>(torrent.string());
    atp.save_path = save_path.string();
    lt::torrent_handle h = session.add_torrent(atp);
    while (!h.status().is_seeding) {
        session.wait_for_alert(std::chrono::milliseconds(100));
        // Alerts are popped and dropped so the queue does not grow and wait_for_alert waits again
        // instead of returning at once on old alerts.
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
    }
    return 0;
}

// The "sync" task as the launcher runs it, with a reader on the other end of
// its pipe. Exit status 0 when it resolved.
int sync_task(const std::string& torrent_url, const fs::path& mods_dir, const fs::path& appdata,
              bool verify = false) {
    setenv("LOCALAPPDATA", appdata.c_str(), 1);
    json overrides = {{"torrent_loopback_only", true}};
    if (const char* disk_io = std::getenv("ZV_BENCH_DISK_IO")) {
        overrides["torrent_disk_io"] = disk_io;
    }
    zv::set_devmode_for_tests(zv::DevMode(overrides));
    spdlog::set_level(spdlog::level::warn);
    zv::sync::Mod mod;
    mod.foldername = folder;
    mod.parent_location = mods_dir;
    mod.torrent_url = torrent_url;
    mod.up_to_date = false;
    auto [parent, child] = zv::para::make_channel_pair();
    zv::para::ConnectionWrapper connection("sync", zv::para::MessageChannel(std::move(child)), true);
    zv::para::MessageChannel ui(std::move(parent));
    bool resolved = false;
    std::thread reader([&] {
        json m;
        while (true) {
            // Waits at most 0.5 s per call; a timeout just loops again.
            const auto st = ui.receive_wait(m, 0.5);
            if (st == zv::para::MessageChannel::Status::closed || st == zv::para::MessageChannel::Status::malformed) {
                return;
            }
            if (st == zv::para::MessageChannel::Status::message && m.value("status", "") != "progress") {
                resolved = m.value("status", "") == "resolve";
                if (!resolved) {
                    std::fprintf(stderr, "sync task: %s\n", m.dump().c_str());
                }
                return;
            }
        }
    });
    if (verify) {
        // The mod list leads the argument array, with the other positions filled by the fixed
        // values shown for each task.
        zv::sync::_verify_and_repair(connection, json::array({json::array({mod}), 0, 0}));
    } else {
        zv::sync::_sync_all(connection, json::array({json::array({mod}), 0, 0, false}));
    }
    reader.join();
    return resolved ? 0 : 1;
}

void fresh_dir(const fs::path& p) {
    fs::remove_all(p);
    fs::create_directories(p);
}

// Any failed step ends the benchmark with status 1 before anything is printed.
void check(const ChildRun& run, const char* what) {
    if (run.status != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", what, run.status);
        std::exit(1);
    }
}

// Downloads with an aria2c peer and returns its exit code, waiting at most 20 minutes.
int run_aria2c(const fs::path& torrent, const fs::path& dir, const fs::path& log) {
    auto peer = zv::test::Aria2Peer::download(torrent, dir, log);
    return peer.wait_exit_code(std::chrono::minutes(20));
}

}  // namespace

int main() {
    // The data set comes first, so the torrents and servers below are built over files already
    // complete.
    const fs::path data = data_set();
    zv::test::Sandbox box;
    const fs::path www = data / "www";
    zv::test::TrackerFixture tracker;
    zv::test::NginxServer nginx(www);

    fs::create_directories(www / "torrents");
    const fs::path swarm_torrent = www / "torrents" / (folder + "-1.torrent");
    const fs::path web_torrent = www / "torrents" / (folder + "-2.torrent");
    // Both torrents cover the same files: the first announces only to the tracker, the second
    // lists only the nginx web seed.
    zv::test::make_v1_torrent(www / "files" / folder, swarm_torrent, {tracker.announce_url()}, {}, 21);
    zv::test::make_v1_torrent(www / "files" / folder, web_torrent, {}, {nginx.url("/files/")}, 21);
    const std::string hash = zv::test::torrent_info_hash(swarm_torrent);
    tracker.allow(hash);
    auto seeder = zv::test::Aria2Peer::seed(swarm_torrent, www / "files", box / "seeder.log");
    // Waits up to 600 s until the tracker counts a seeder, so no download starts against an empty
    // swarm.
    if (!zv::test::wait_for([&] { return tracker.seeders(hash) >= 1; }, 600s)) {
        std::fprintf(stderr, "the seeder did not come up\n");
        return 1;
    }
    const fs::path down = box / "down";
    const fs::path appdata = box / "appdata";
    const double mib = static_cast<double>(data_mib());

    // Clears appdata before each run, so the task finds no metadata or resume data from an earlier
    // run. The download folder is left to the caller.
    auto sync_run = [&](const fs::path& torrent) {
        fs::remove_all(appdata);
        const std::string url = nginx.url("/torrents/" + torrent.filename().string());
        return in_child([&] { return sync_task(url, down, appdata); });
    };

    // Peer download.
    fresh_dir(down);
    // Each download, aria2c, bare client, then the sync task, starts from an empty folder.
    const ChildRun aria_dl = in_child([&] { return run_aria2c(swarm_torrent, down, box / "aria2c.log"); });
    check(aria_dl, "aria2c download");
    fresh_dir(down);
    const ChildRun bare_dl = in_child([&] { return bare_libtorrent(swarm_torrent, down); });
    check(bare_dl, "bare libtorrent download");
    fresh_dir(down);
    const ChildRun sync_dl = sync_run(swarm_torrent);
    check(sync_dl, "sync download");

    // Verify and repair of the complete mod, metadata and all.
    const std::string swarm_url = nginx.url("/torrents/" + swarm_torrent.filename().string());
    // Runs on the mod downloaded by the sync task just before, with that run's appdata kept, since
    // sync_run clears it only at the start.
    const ChildRun sync_verify = in_child([&] { return sync_task(swarm_url, down, appdata, true); });
    check(sync_verify, "verify and repair");

    // Full recheck of the complete mod, without resume data.
    const ChildRun sync_check = sync_run(swarm_torrent);
    check(sync_check, "sync recheck");
    std::vector<std::string> sha_argv = {"sha1sum"};
    // sha1sum gets every regular file of the downloaded mod, the same bytes the recheck reads.
    for (const auto& e : fs::recursive_directory_iterator(down / folder)) {
        if (e.is_regular_file()) {
            sha_argv.push_back(e.path().string());
        }
    }
    const ChildRun sha = in_child([&] {
        std::string out;
        // The hashes are captured into out and dropped; only the time and exit status matter.
        return zv::test::run_command(sha_argv, &out);
    });
    check(sha, "sha1sum");

    // Web seed only.
    seeder.stop();
    fresh_dir(down);
    const ChildRun aria_web = in_child([&] { return run_aria2c(web_torrent, down, box / "aria2c-web.log"); });
    check(aria_web, "aria2c web seed");
    fresh_dir(down);
    const ChildRun bare_web = in_child([&] { return bare_libtorrent(web_torrent, down); });
    check(bare_web, "bare libtorrent web seed");
    fresh_dir(down);
    const ChildRun sync_web = sync_run(web_torrent);
    check(sync_web, "sync web seed");

    std::printf("data: %.0f MiB in %d files\n", mib, file_count);
    std::printf("download_sync: %.2f s\n", sync_dl.seconds);
    std::printf("download_aria2c: %.2f s\n", aria_dl.seconds);
    std::printf("download_bare_libtorrent: %.2f s\n", bare_dl.seconds);
    std::printf("download_sync_speed: %.1f MiB/s\n", mib / sync_dl.seconds);
    std::printf("sync_peak_memory: %.1f MiB\n", static_cast<double>(sync_dl.peak_kib) / 1024.0);
    std::printf("bare_libtorrent_peak_memory: %.1f MiB\n", static_cast<double>(bare_dl.peak_kib) / 1024.0);
    std::printf("webseed_sync: %.2f s\n", sync_web.seconds);
    std::printf("webseed_aria2c: %.2f s\n", aria_web.seconds);
    std::printf("webseed_bare_libtorrent: %.2f s\n", bare_web.seconds);
    std::printf("recheck_sync: %.2f s\n", sync_check.seconds);
    std::printf("recheck_sha1sum: %.2f s\n", sha.seconds);
    std::printf("verify_sync: %.2f s\n", sync_verify.seconds);
    std::printf("verify_peak_memory: %.1f MiB\n", static_cast<double>(sync_verify.peak_kib) / 1024.0);
    std::printf("disk_io: %s\n",
                std::getenv("ZV_BENCH_DISK_IO") != nullptr ? std::getenv("ZV_BENCH_DISK_IO") : "launcher's choice");
    // The memory target uses the peak of the sync download, not of the verify run.
    std::printf("memory sync: %.0f MiB (target <= 512)\n", static_cast<double>(sync_dl.peak_kib) / 1024.0);
    std::printf("ratio verify: %.2f (target <= 0.6)\n", sync_verify.seconds / sha.seconds);
    std::printf("ratio download_over_bare: %.2f (target <= 1.1)\n", sync_dl.seconds / bare_dl.seconds);
    std::printf("ratio webseed_over_bare: %.2f (target <= 1.1)\n", sync_web.seconds / bare_web.seconds);
    std::printf("ratio webseed: %.2f (target <= 0.7)\n", sync_web.seconds / aria_web.seconds);
    std::printf("ratio recheck: %.2f (target <= 1.0)\n", sync_check.seconds / sha.seconds);
    std::printf("ratio download: %.2f (target <= 0.7)\n", sync_dl.seconds / aria_dl.seconds);
    return 0;
}
