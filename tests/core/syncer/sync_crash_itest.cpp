// The "sync" task as the launcher runs it, in a child process of the real
// executable, killed with SIGKILL at random moments while it downloads one
// mod from aria2c behind opentracker. After every kill the next sync must
// finish with the mod byte-identical to the seeder's copy, and the per-mod
// metadata file must never be truncated or invalid. Also: a child told to
// terminate while it still prepares ends without waiting for that work.
//
// Size: ZV_CRASH_MIB (default 256) MiB in 8 files, 256 KiB pieces. Rounds:
// ZV_CRASH_ROUNDS (default 20). Kill moments are drawn from the time a
// whole download took on this machine in the same run; ZV_CRASH_SEED fixes
// them.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "support/aria2_fixture.h"
#include "support/nginx_fixture.h"
#include "support/sandbox.h"
#include "support/tracker_fixture.h"
#include "support/ui_launcher_bundle.h"
#include "sync/mod.h"
#include "sync/quick_check.h"
#include "sync/torrent_utils.h"
#include "utils/metadata_file.h"
#include "utils/para/para.h"
#include "utils/scheduler.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string folder = "@crash";
constexpr int file_count = 8;

// Whether two files hold the same bytes (read in blocks: the mod is large).
bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20);
    std::vector<char> bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) {
            return false;
        }
    }
    return fa.eof() && fb.eof();
}

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

class SyncCrash : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LOCALAPPDATA", (box_ / "appdata").c_str(), 1);
        para::set_child_log_file(box_ / "children.log");
        write_mod();
        fs::create_directories(box_ / "www/torrents");
        fs::create_directories(mods_dir());
        nginx_ = std::make_unique<test::NginxServer>(box_ / "www");
        const fs::path torrent = box_ / "www/torrents" / (folder + "-1.torrent");
        test::make_v1_torrent(source(), torrent, {tracker_.announce_url()}, {}, 18);
        const std::string hash = test::torrent_info_hash(torrent);
        tracker_.allow(hash);
        seeder_ = std::make_unique<test::Aria2Peer>(
            test::Aria2Peer::seed(torrent, box_ / "www/files", box_ / "seeder.log"));
        ASSERT_TRUE(test::wait_for([&] { return tracker_.seeders(hash) >= 1; }, 120s))
            << test::read_file(box_ / "seeder.log");
    }
    void TearDown() override {
        para::wait_for_children();
        para::set_child_log_file({});
        unsetenv("LOCALAPPDATA");
    }

    fs::path source() const { return box_ / "www/files" / folder; }
    fs::path mods_dir() const { return box_ / "mods"; }

    void write_mod() const {
        const std::size_t per_file = static_cast<std::size_t>(env_int("ZV_CRASH_MIB", 256)) * 1024 * 1024 / file_count;
        std::mt19937_64 gen(7);
        std::vector<std::uint64_t> block(1 << 16);
        fs::create_directories(source() / "addons");
        for (int i = 0; i < file_count; ++i) {
            std::ofstream out(source() / "addons" / ("part_" + std::to_string(i) + ".pbo"), std::ios::binary);
            std::size_t left = per_file + static_cast<std::size_t>(i) * 4099;
            while (left > 0) {
                for (auto& w : block) {
                    w = gen();
                }
                const std::size_t n = std::min(left, block.size() * sizeof(std::uint64_t));
                out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
    }

    Mod mod() const {
        Mod m;
        m.foldername = folder;
        m.parent_location = mods_dir();
        m.torrent_url = nginx_->url("/torrents/" + folder + "-1.torrent");
        m.full_name = folder;
        m.up_to_date = false;
        return m;
    }

    std::shared_ptr<para::Para> start_sync() {
        return para::protected_para("sync", json::array({json::array({mod()}), 0, 0, false}), "sync", std::nullopt,
                                    false, &clock_);
    }

    // Serves the task's pipe as the user interface does until it ends or
    // `until` passes; answers whether it ended.
    bool serve(const std::shared_ptr<para::Para>& task, std::chrono::steady_clock::time_point until) {
        while (task->is_open() && std::chrono::steady_clock::now() < until) {
            clock_.advance(para::Para::HANDLE_MESSAGES_INTERVAL);
            std::this_thread::sleep_for(5ms);
        }
        return !task->is_open();
    }

    // A sync that runs to its end; the seconds it took.
    double complete_sync() {
        const auto start = std::chrono::steady_clock::now();
        auto task = start_sync();
        EXPECT_TRUE(serve(task, start + 300s)) << "the sync did not end";
        EXPECT_EQ(task->state(), "resolved") << task->lastdata().dump();
        EXPECT_EQ(task->lastdata().value("msg", ""), "Downloading mods finished.") << task->lastdata().dump();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Every metadata file is whole JSON; its resume data, when there is any,
    // decodes with a "file sizes" entry for every file.
    void expect_metadata_valid(const std::string& when) const {
        const fs::path dir = MetadataFile(folder).get_file_name().parent_path();
        if (!fs::exists(dir)) {
            return;
        }
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() != ".launcher_meta") {
                continue;
            }
            EXPECT_TRUE(json::accept(test::read_file(entry.path()))) << when << ": " << entry.path();
        }
        MetadataFile md(folder);
        try {
            md.read_data(true);
            if (auto resume = md.get_torrent_resume_data()) {
                EXPECT_EQ(read_file_sizes(*resume).size(), static_cast<std::size_t>(file_count)) << when;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << when << ": " << e.what();
        }
    }

    void expect_mod_identical(const std::string& when) const {
        for (const auto& entry : fs::directory_iterator(source() / "addons")) {
            const fs::path copy = mods_dir() / folder / "addons" / entry.path().filename();
            EXPECT_TRUE(same_bytes(copy, entry.path()))
                << when << ": " << entry.path().filename() << " differs";
        }
        MetadataFile md(folder);
        md.read_data(false);
        EXPECT_FALSE(md.get_dirty()) << when;
        EXPECT_TRUE(is_complete_quick(mod())) << when;
    }

    test::Sandbox box_;
    test::LauncherBundle bundle_{json{{"torrent_loopback_only", true}}};
    test::TrackerFixture tracker_;
    std::unique_ptr<test::NginxServer> nginx_;
    std::unique_ptr<test::Aria2Peer> seeder_;
    ManualScheduler clock_;
};

TEST_F(SyncCrash, EverySyncAfterAKillEndsWithTheSeedersBytes) {
    const double whole = complete_sync();
    expect_mod_identical("first download");
    const unsigned seed = static_cast<unsigned>(env_int("ZV_CRASH_SEED", static_cast<int>(std::random_device{}() >> 1)));
    const int rounds = env_int("ZV_CRASH_ROUNDS", 20);
    std::printf("whole download %.2f s; kill moments from seed %u\n", whole, seed);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> moment(0.0, whole);

    int kills = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each round starts from another kind of incomplete mod.
        switch (round % 3) {
            case 0:  // files gone, resume data claims them all
                fs::remove_all(mods_dir() / folder);
                break;
            case 1:  // nothing known
                fs::remove_all(mods_dir() / folder);
                fs::remove(MetadataFile(folder).get_file_name());
                break;
            default:  // every other file gone
                for (int i = 0; i < file_count; i += 2) {
                    fs::remove(mods_dir() / folder / "addons" / ("part_" + std::to_string(i) + ".pbo"));
                }
                break;
        }
        const double at = moment(gen);
        const std::string when = "round " + std::to_string(round) + ", kill after " + std::to_string(at) + " s";
        auto task = start_sync();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      std::chrono::duration<double>(at));
        if (!serve(task, deadline)) {
            ASSERT_GT(task->child_pid(), 0);
            // The child may end by itself between the deadline and the kill;
            // that round then checks a finished sync instead.
            const int killed = ::kill(task->child_pid(), SIGKILL);
            ASSERT_TRUE(killed == 0 || errno == ESRCH) << when << ": " << std::strerror(errno);
            if (killed == 0) {
                ++kills;
            }
            ASSERT_TRUE(serve(task, std::chrono::steady_clock::now() + 30s));
        }
        expect_metadata_valid(when);
        complete_sync();
        expect_mod_identical(when);
        expect_metadata_valid(when);
        if (HasFailure()) {
            break;
        }
    }
    std::printf("%d of %d rounds killed a running sync\n", kills, rounds);
}

// "terminate" while the child still fetches a torrent from a server that
// never answers: the task resolves, and the child process ends without
// waiting for the fetch.
TEST(SyncChild, TerminateWhilePreparingEndsTheChildProcess) {
    test::Sandbox box;
    setenv("LOCALAPPDATA", (box / "appdata").c_str(), 1);
    test::LauncherBundle bundle(json{{"torrent_loopback_only", true}});
    para::set_child_log_file(box / "children.log");
    test::SilentServer server;

    Mod m;
    m.foldername = "@silent";
    m.parent_location = box / "mods";
    m.torrent_url = server.url("/torrents/@silent-1.torrent");
    m.up_to_date = false;
    ManualScheduler clock;
    bool progressed = false;
    para::Para::Then then;
    then.progress = [&](const json&, double) { progressed = true; };
    auto task = para::protected_para("sync", json::array({json::array({m}), 0, 0, false}), "sync", then, false, &clock);
    auto poll_until = [&](const std::function<bool()>& done) {
        return test::wait_for(
            [&] {
                clock.advance(para::Para::HANDLE_MESSAGES_INTERVAL);
                return done();
            },
            60s, 5ms);
    };
    ASSERT_TRUE(poll_until([&] { return progressed; }));
    task->request_termination();
    ASSERT_TRUE(poll_until([&] { return !task->is_open(); }));
    EXPECT_EQ(task->state(), "resolved") << task->lastdata().dump();
    EXPECT_EQ(task->lastdata().value("msg", ""), "Syncing finished.");
    para::wait_for_children();
    EXPECT_NE(test::read_file(box / "children.log").find("Ending without waiting for the interrupted preparation"),
              std::string::npos);
    para::set_child_log_file({});
    unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace zv::sync
