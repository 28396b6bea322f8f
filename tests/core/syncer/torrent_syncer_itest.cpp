// The "sync" task against real BitTorrent software on 127.0.0.1: nginx as
// the master server (torrents and web seeds), opentracker as the tracker and
// aria2c as the other peer. The task runs in a thread of the test with a
// real task pipe; the test plays the user interface on the other end.
#include "sync/torrent_syncer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "support/aria2_fixture.h"
#include "support/nginx_fixture.h"
#include "support/sandbox.h"
#include "support/tracker_fixture.h"
#include "sync/quick_check.h"
#include "sync/torrent_utils.h"
#include "utils/devmode.h"
#include "utils/metadata_file.h"
#include "utils/para/channel.h"
#include "utils/para/connection_wrapper.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::Sandbox;

// Deterministic pseudo-random bytes, different per seed.
std::string random_bytes(std::size_t size, unsigned seed) {
    // Each draw of the generator yields 32 bits and only the low 8 are kept, so the same seed
    // always gives the same bytes and a run of N bytes costs N draws.
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return out;
}

// One "sync" task running in a thread, seen from the user-interface end.
class SyncTask {
public:
    using TaskFunction = void (*)(para::ConnectionWrapper&, const json&);

    // The test keeps the raw parent end and the task gets the child end wrapped as a "sync"
    // connection. Both are built before the thread starts because the thread uses child_ through
    // the captured this. An exception that leaves the task function is sent as a reject with
    // details "escaped: …", so the test still receives a final message instead of the thread
    // ending the process.
    explicit SyncTask(json args, TaskFunction function = _sync_all) {
        auto [parent, child] = para::make_channel_pair();
        parent_ = std::make_unique<para::MessageChannel>(std::move(parent));
        child_ = std::make_unique<para::ConnectionWrapper>("sync", para::MessageChannel(std::move(child)), true);
        thread_ = std::thread([this, function, args = std::move(args)] {
            try {
                function(*child_, args);
            } catch (const std::exception& e) {
                child_->reject({{"details", std::string("escaped: ") + e.what()}});
            }
        });
    }
    // This only runs the shutdown when finish() has not already joined the thread. Destroying a
    // joinable std::thread calls std::terminate, so "terminate" is sent and the thread is joined
    // here; this works only if the task obeys that command.
    ~SyncTask() {
        if (thread_.joinable()) {
            send("terminate");
            thread_.join();
        }
    }

    // Builds the command envelope, for example {"command":"terminate"}; "params" is added only
    // when given, so commands without parameters carry no null field.
    void send(const std::string& command, const json& params = nullptr) {
        json m = {{"command", command}};
        if (!params.is_null()) {
            m["params"] = params;
        }
        parent_->send(m);
    }

    // Reads messages until `predicate` holds for one (answered) or the final
    // message arrives (nullopt).
    std::optional<json> wait_progress(const std::function<bool(const json&)>& predicate,
                                      std::chrono::seconds timeout = 120s) {
        // Each received message is stored in messages_ before it is classified, so progress_texts
        // and alert_messages later see everything read here. Once final_ is set, the loop
        // condition fails at once, so later calls return nullopt without reading. A timeout also
        // returns nullopt, which looks the same to the caller as a final message.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline && !final_) {
            json m;
            // The wait is 0.2 s per poll; any status other than a message just loops again until
            // the deadline.
            if (parent_->receive_wait(m, 0.2) != para::MessageChannel::Status::message) {
                continue;
            }
            messages_.push_back(m);
            const std::string status = m.value("status", "");
            // The predicate only ever sees progress messages; resolve and reject end the wait and
            // become final_.
            if (status == "resolve" || status == "reject") {
                final_ = m;
                return std::nullopt;
            }
            if (status == "progress" && predicate(m)) {
                return m;
            }
        }
        return std::nullopt;
    }

    // The task's final message (resolve or reject); waits for the thread.
    json finish(std::chrono::seconds timeout = 180s) {
        // The predicate never matches, so this reads until the final message or the timeout.
        wait_progress([](const json&) { return false; }, timeout);
        EXPECT_TRUE(final_.has_value()) << "the task did not end in time";
        // Without a final message the task is told to terminate so that the join below can return;
        // the join runs once, so finish may be called only once per task.
        if (!final_) {
            send("terminate");
        }
        // After this join the destructor finds the thread not joinable and sends nothing.
        thread_.join();
        return final_.value_or(json());
    }

    const std::vector<json>& messages() const { return messages_; }

    // Whatever the task sent after its final message; call after finish().
    std::vector<json> frames_after_final() {
        std::vector<json> out;
        json m;
        while (parent_->receive_wait(m, 0.5) == para::MessageChannel::Status::message) {
            out.push_back(m);
        }
        return out;
    }

    // Collects each progress message's data.msg in the order it was received, skipping progress
    // frames that carry no "msg".
    std::vector<std::string> progress_texts() const {
        std::vector<std::string> out;
        for (const auto& m : messages_) {
            if (m.value("status", "") == "progress" && m["data"].is_object() && m["data"].contains("msg")) {
                out.push_back(m["data"]["msg"].get<std::string>());
            }
        }
        return out;
    }

    // Flattens the data.log arrays of all progress messages into their "message" strings;
    // rechecked() and the checking tests search these strings.
    std::vector<std::string> alert_messages() const {
        std::vector<std::string> out;
        for (const auto& m : messages_) {
            if (m.value("status", "") == "progress" && m["data"].is_object() && m["data"].contains("log")) {
                for (const auto& a : m["data"]["log"]) {
                    out.push_back(a["message"].get<std::string>());
                }
            }
        }
        return out;
    }

private:
    // parent_ is the test's end of the pipe; sends go out on it and wait_progress reads from it.
    std::unique_ptr<para::MessageChannel> parent_;
    // The task's end of the pipe, used only inside the thread.
    std::unique_ptr<para::ConnectionWrapper> child_;
    std::thread thread_;
    // Every message read by wait_progress, in order, including the final one.
    std::vector<json> messages_;
    // Set once, by the first resolve or reject message.
    std::optional<json> final_;
};

// A master server with its tracker, the torrents of the mods it publishes,
// and the launcher's mods directory.
class SwarmTest : public ::testing::Test {
protected:
    // The torrent and files directories must exist before nginx starts on box_/www, so that
    // /torrents/… and /files/… map to www/torrents and www/files.
    void SetUp() override {
        // Points LOCALAPPDATA into the sandbox so that anything the code under test puts there
        // stays inside this test.
        setenv("LOCALAPPDATA", (box_ / "appdata").c_str(), 1);
        // This dev-mode setting stays in force for the whole test and is reset in TearDown.
        set_devmode_for_tests(DevMode(json{{"torrent_loopback_only", true}}));
        fs::create_directories(box_ / "www/torrents");
        fs::create_directories(mods_dir());
        nginx_ = std::make_unique<test::NginxServer>(box_ / "www");
    }
    // Restores the default dev mode and environment so that later tests in the same process do not
    // inherit them.
    void TearDown() override {
        set_devmode_for_tests(DevMode());
        unsetenv("LOCALAPPDATA");
    }

    fs::path mods_dir() const { return box_ / "mods"; }
    fs::path source_dir() const { return box_ / "www/files"; }

    // Writes the mod's files below the master server's files directory and
    // publishes its torrent; answers the info-hash.
    std::string publish(const std::string& folder, const std::map<std::string, std::string>& files,
                        bool with_tracker = true, bool with_web_seed = false) {
        // Files go to www/files/<folder>/<rel>, for example www/files/@alpha/addons/a.pbo, so the
        // torrent's root directory is the folder name.
        for (const auto& [rel, content] : files) {
            fs::path p = source_dir() / folder / rel;
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << content;
        }
        std::vector<std::string> announces;
        if (with_tracker) {
            // One tracker is shared by all mods of a test and is created on the first publish that
            // asks for one.
            if (!tracker_) {
                tracker_ = std::make_unique<test::TrackerFixture>();
            }
            announces.push_back(tracker_->announce_url());
        }
        std::vector<std::string> seeds;
        if (with_web_seed) {
            // The web seed is the /files/ base URL; a client adds the torrent's root folder and
            // relative path to it, which lands on the files written above.
            seeds.push_back(nginx_->url("/files/"));
        }
        // With neither a tracker nor a web seed the torrent names no source at all.
        auto torrent = test::make_v1_torrent(source_dir() / folder, torrent_path(folder), announces, seeds);
        const std::string hash = test::torrent_info_hash(torrent);
        if (with_tracker) {
            // The hash exists only once the torrent is built, so the tracker is told to allow it
            // afterwards.
            tracker_->allow(hash);
        }
        return hash;
    }

    // The "-1" suffix matches the default URL in mod(): "@alpha" is stored at
    // www/torrents/@alpha-1.torrent and served as /torrents/@alpha-1.torrent.
    fs::path torrent_path(const std::string& folder) const { return box_ / "www/torrents" / (folder + "-1.torrent"); }

    // aria2c seeding the published files; waits until the tracker knows it.
    void start_seeder(const std::string& folder, const std::string& hash,
                      const std::vector<std::string>& extra_args = {}) {
        // aria2c is given source_dir() rather than the folder because the torrent's root already
        // names the folder. This needs a tracker, so the mod must have been published with
        // with_tracker left true. On failure the peer's log is printed.
        seeders_.push_back(test::Aria2Peer::seed(torrent_path(folder), source_dir(),
                                                 box_ / ("seed-" + folder + ".log"), extra_args));
        ASSERT_TRUE(test::wait_for([&] { return tracker_->seeders(hash) >= 1; }, 30s))
            << test::read_file(box_ / ("seed-" + folder + ".log"));
    }

    // The default URL points at the torrent publish() wrote; a custom URL (a 404 path or another
    // server) replaces it.
    Mod mod(const std::string& folder, const std::string& torrent_url = {}) const {
        Mod m;
        m.foldername = folder;
        m.parent_location = mods_dir();
        m.torrent_url = torrent_url.empty() ? nginx_->url("/torrents/" + folder + "-1.torrent") : torrent_url;
        m.full_name = folder;
        // Every mod starts as not up to date; tests that seed or verify set the flag themselves.
        m.up_to_date = false;
        return m;
    }

    // The task's arguments are positional: [mods, download limit, upload limit, seed flag]; 0 is
    // the default limit for both.
    static json args(const std::vector<Mod>& mods, bool seed = false, int down = 0, int up = 0) {
        return json::array({json(mods), down, up, seed});
    }

    // The relative path keeps the folder, so www/files/@alpha/addons/a.pbo is compared with
    // mods/@alpha/addons/a.pbo. Only files in the source are checked; extra files in the mod are
    // not.
    void expect_same_tree(const std::string& folder) const {
        for (const auto& entry : fs::recursive_directory_iterator(source_dir() / folder)) {
            if (entry.is_regular_file()) {
                const fs::path rel = fs::relative(entry.path(), source_dir());
                // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch prints only the path and
                // not megabytes of content.
                EXPECT_TRUE(test::read_file(mods_dir() / rel) == test::read_file(entry.path())) << rel << " differs";
            }
        }
    }

    // The MetadataFile is opened by folder name alone and read at once, so callers get the stored
    // dirty flag, torrent and resume data.
    static MetadataFile metadata(const std::string& folder) {
        MetadataFile m(folder);
        m.read_data(false);
        return m;
    }

    // Makes a synchronised mod look synchronised `seconds` ago: its files'
    // modification times and those its resume data records move back.
    void age_install(const std::string& folder, int seconds) const {
        // Disk times and recorded times move back by the same amount, so they still agree; a later
        // change then stamps the file with the current time, an hour past its record when seconds
        // is 3600.
        for (const auto& entry : fs::recursive_directory_iterator(mods_dir() / folder)) {
            if (entry.is_regular_file()) {
                fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - std::chrono::seconds(seconds));
            }
        }
        auto md = metadata(folder);
        // Throws if the mod has no resume data, so this is only for mods that completed a sync.
        std::vector<FileSizeEntry> sizes = read_file_sizes(md.get_torrent_resume_data().value());
        for (auto& e : sizes) {
            e.mtime -= seconds;
        }
        // The shifted entries are written back into the same resume data, replacing the old sizes
        // and times.
        md.set_torrent_resume_data(add_file_sizes(*md.get_torrent_resume_data(), sizes));
        md.write_data();
    }

    // Whether the resume data stored for the mod records its files as they
    // are on disk now.
    bool resume_data_matches_disk(const std::string& folder) const {
        // The stored torrent is parsed to learn the file list, then each recorded size and time is
        // compared with mods_dir.
        auto md = metadata(folder);
        auto info = get_torrent_info_from_bytestring(md.get_torrent_content().value());
        // A missing resume record is passed as an empty string; the reason for a mismatch is
        // printed with the folder.
        auto why = resume_data_mismatch(md.get_torrent_resume_data().value_or(""), *info, mods_dir());
        EXPECT_FALSE(why.has_value()) << folder << ": " << why.value_or("");
        return !why;
    }

    // Whether libtorrent checked the mod's files piece by piece in the run.
    static bool rechecked(const SyncTask& task, const std::string& folder) {
        // Alerts for a torrent begin with "<folder>:"; rfind(…, 0) == 0 is a prefix test, so
        // "@delta:" does not match alerts of another folder.
        for (const auto& a : task.alert_messages()) {
            // The checking state only appears when libtorrent hashes pieces, not when it accepts
            // resume data.
            if (a.rfind(folder + ":", 0) == 0 && a.find("state changed to: checking") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Everything a test writes, served or installed lives under box_.
    Sandbox box_;
    std::unique_ptr<test::NginxServer> nginx_;
    std::unique_ptr<test::TrackerFixture> tracker_;
    // The aria2c peers started by start_seeder; clearing the vector is how tests take the files
    // away from the swarm.
    std::vector<test::Aria2Peer> seeders_;
};

// Two mods with tracker and aria2c peer only, no web seed, so every byte must come from the peer.
TEST_F(SwarmTest, DownloadsTwoModsFromThePeerByteForByte) {
    const std::string hash_a = publish("@alpha", {{"addons/a.pbo", random_bytes(3'000'000, 1)},
                                                  {"addons/a.pbo.bisign", random_bytes(543, 2)},
                                                  {"mod.cpp", "name = \"Alpha\";\n"}});
    // Different seeds make the two mods' contents, and so their info-hashes, distinct.
    const std::string hash_b = publish("@bravo", {{"b.pbo", random_bytes(1'500'000, 3)}, {"keys/b.bikey", "key"}});
    start_seeder("@alpha", hash_a);
    start_seeder("@bravo", hash_b);

    // No seeding and no limits: the task should end by itself once both mods are complete.
    SyncTask task(args({mod("@alpha"), mod("@bravo")}));
    const json final = task.finish();
    EXPECT_EQ(final["status"], "resolve") << final.dump();
    EXPECT_EQ(final["data"]["msg"], "Downloading mods finished.");
    expect_same_tree("@alpha");
    expect_same_tree("@bravo");

    const auto texts = task.progress_texts();
    ASSERT_FALSE(texts.empty());
    // The first progress text the task sends is fixed; the per-mod texts follow with the folder in
    // brackets.
    EXPECT_EQ(texts.front(), "Downloading metadata...");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "[@alpha] Mod synchronized."), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "[@bravo] Mod synchronized."), texts.end());
    // No progress text may contain "100.00%".
    for (const auto& t : texts) {
        EXPECT_EQ(t.find("100.00%"), std::string::npos) << t;
    }
    for (const std::string folder : {"@alpha", "@bravo"}) {
        auto md = metadata(folder);
        EXPECT_FALSE(md.get_dirty()) << folder;
        EXPECT_EQ(md.get_torrent_content(), test::read_file(torrent_path(folder))) << folder;
        ASSERT_TRUE(md.get_torrent_resume_data().has_value()) << folder;
        // "10:file sizes" is the bencoded key, a length prefix of 10 followed by the 10-character
        // name, so this finds the recorded sizes inside the raw resume data.
        EXPECT_NE(md.get_torrent_resume_data()->find("10:file sizes"), std::string::npos) << folder;
        // The next start sees the mod complete without hashing anything.
        EXPECT_TRUE(is_complete_quick(mod(folder))) << folder;
    }
    // A changed file is noticed by the same check.
    std::ofstream(mods_dir() / "@bravo/b.pbo", std::ios::binary | std::ios::trunc) << "short";
    // Truncating b.pbo to the 5 bytes of "short" changes its size, which the quick check compares
    // without hashing.
    EXPECT_FALSE(is_complete_quick(mod("@bravo")));
}

// No tracker and no aria2c peer: nginx's /files/ is the only source.
TEST_F(SwarmTest, DownloadsFromTheWebSeedAlone) {
    publish("@webonly", {{"data/w1.bin", random_bytes(2'500'000, 7)}, {"data/w2.bin", random_bytes(70'000, 8)}},
            /*with_tracker=*/false, /*with_web_seed=*/true);
    // A 2.5 MB and a 70 KB file, both under data/, must arrive through HTTP requests to the web
    // seed.
    SyncTask task(args({mod("@webonly")}));
    const json final = task.finish();
    EXPECT_EQ(final["status"], "resolve") << final.dump();
    expect_same_tree("@webonly");
}

// The foreign files and the .sync files are put in place before the first sync, so the install
// runs over an existing directory.
TEST_F(SwarmTest, TheHookRemovesForeignFilesButKeepsSyncFiles) {
    const std::string hash = publish("@charlie", {{"addons/c.pbo", random_bytes(400'000, 11)}});
    start_seeder("@charlie", hash);
    // The reference is used only for shorter writes below.
    Sandbox& box = box_;
    box.write("mods/@charlie/addons/foreign.pbo", "not in the torrent");
    box.write("mods/@charlie/foreign_dir/deep/x.txt", "x");
    box.write("mods/@charlie/.sync", "kept");
    box.write("mods/@charlie/addons/.sync", "kept too");

    // The ".sync" entries at two depths test that the cleanup keeps this name anywhere in the
    // tree.
    SyncTask task(args({mod("@charlie")}));
    const json final = task.finish();
    EXPECT_EQ(final["status"], "resolve") << final.dump();
    expect_same_tree("@charlie");
    EXPECT_FALSE(fs::exists(mods_dir() / "@charlie/addons/foreign.pbo"));
    EXPECT_FALSE(fs::exists(mods_dir() / "@charlie/foreign_dir"));
    EXPECT_EQ(test::read_file(mods_dir() / "@charlie/.sync"), "kept");
    EXPECT_EQ(test::read_file(mods_dir() / "@charlie/addons/.sync"), "kept too");
}

// Three runs on one mod: one cut off, one that resumes, and one that has to hash again.
TEST_F(SwarmTest, TerminateMidDownloadThenResumeWithoutAFullRecheck) {
    const std::string hash = publish("@delta", {{"big.bin", random_bytes(3'000'000, 21)}});
    // A slow peer (libtorrent does not limit peers on the local network).
    start_seeder("@delta", hash, {"--max-upload-limit=500K"});
    // The alert text whose absence shows that the resumed run did no piece-by-piece check.
    const std::string state_checking = "state changed to: checking";

    {
        SyncTask task(args({mod("@delta")}));
        // The percentage is read at the message's top level, not under data; waiting for more than
        // 0.2 makes some pieces already written before the cut.
        auto midway = task.wait_progress([](const json& m) {
            return m["percentage"].get<double>() > 0.2;
        });
        ASSERT_TRUE(midway.has_value()) << "no progress before the end";
        // A terminate during a download still resolves, with the text for an interrupted run, and
        // leaves the mod dirty with resume data for the next start.
        task.send("terminate");
        const json final = task.finish();
        EXPECT_EQ(final["status"], "resolve") << final.dump();
        EXPECT_EQ(final["data"]["msg"], "Syncing finished.");
        auto md = metadata("@delta");
        // Dirty marks an incomplete install even though resume data was written.
        EXPECT_TRUE(md.get_dirty());
        EXPECT_TRUE(md.get_torrent_resume_data().has_value());
    }
    {
        // The same mod list again; the stored resume data lets it continue without rehashing.
        SyncTask task(args({mod("@delta")}));
        const json final = task.finish();
        EXPECT_EQ(final["status"], "resolve") << final.dump();
        EXPECT_EQ(final["data"]["msg"], "Downloading mods finished.");
        expect_same_tree("@delta");
        // No alert may show the checking state.
        for (const auto& a : task.alert_messages()) {
            EXPECT_EQ(a.find(state_checking), std::string::npos) << a;
        }
        EXPECT_FALSE(metadata("@delta").get_dirty());
    }
    {
        // Without resume data the same files are checked piece by piece:
        // the alert the resumed run must not show appears here.
        auto md = metadata("@delta");
        // An empty resume record makes the next run unable to trust anything on disk.
        md.set_torrent_resume_data("");
        md.write_data();
        SyncTask task(args({mod("@delta")}));
        EXPECT_EQ(task.finish()["status"], "resolve");
        const auto alerts = task.alert_messages();
        EXPECT_TRUE(std::any_of(alerts.begin(), alerts.end(),
                                [&](const std::string& a) { return a.find(state_checking) != std::string::npos; }))
            << testing::PrintToString(alerts);
    }
}

// The URL names a torrent nginx does not have, so the fetch gets HTTP 404 and no download starts.
TEST_F(SwarmTest, AMissingTorrentRejectsAndLeavesTheModDirty) {
    SyncTask task(args({mod("@echo", nginx_->url("/torrents/@echo-404.torrent"))}));
    const json final = task.finish();
    EXPECT_EQ(final["status"], "reject");
    EXPECT_EQ(final["data"]["msg"],
              "Torrent file could not be downloaded from the master server.\n"
              "Reason: file not found on the server (HTTP 404).\n"
              "\n"
              "This may be because the mods are updated on the server right now.\n"
              "Please try again in a few minutes.\n");
    // The mod never got files, yet its metadata exists and is marked dirty.
    EXPECT_TRUE(metadata("@echo").get_dirty());
}

// The cleanup of @foxtrot fails on a file it cannot remove while another mod keeps the session
// busy.
TEST_F(SwarmTest, ACleanupThatCannotDeleteLeavesTheModDirty) {
    const std::string hash = publish("@foxtrot", {{"f.pbo", random_bytes(300'000, 31)}});
    start_seeder("@foxtrot", hash);
    // A second mod still downloading keeps the loop going after the reject.
    const std::string slow_hash = publish("@foxtrot_slow", {{"s.pbo", random_bytes(3'000'000, 32)}});
    start_seeder("@foxtrot_slow", slow_hash, {"--max-upload-limit=200K"});
    // Append-only: the file opens for writing, so the directory check
    // passes, but it cannot be deleted, like a file held open on Windows.
    const fs::path stuck = box_.write("mods/@foxtrot/in_use.log", "held open elsewhere");
    // chattr needs a filesystem with the append-only flag and enough rights; without them the test
    // is skipped, not failed.
    if (test::run_command({"chattr", "+a", stuck.string()}) != 0) {
        GTEST_SKIP() << "chattr +a is not available here";
    }
    // The slow mod comes first in the list.
    SyncTask task(args({mod("@foxtrot_slow"), mod("@foxtrot")}));
    const json final = task.finish();
    // The flag is removed before any check so the sandbox can delete the file afterwards.
    test::run_command({"chattr", "-a", stuck.string()});
    // A failed cleanup ends the whole task with a reject even though the other mod is still
    // downloading.
    EXPECT_EQ(final["status"], "reject") << final.dump();
    // The parent stops reading at the reject: nothing may follow it.
    EXPECT_EQ(task.frames_after_final(), std::vector<json>{});
    EXPECT_EQ(final["data"]["msg"],
              "Could not perform mod @foxtrot cleanup. Make sure the files are not in use by another program.");
    EXPECT_TRUE(metadata("@foxtrot").get_dirty());
    // Dirty metadata alone makes the quick check fail.
    EXPECT_FALSE(is_complete_quick(mod("@foxtrot")));
}

// A TorrentSyncer is driven directly, without SyncTask, to read its live session limits.
TEST_F(SwarmTest, TorrentSettingsChangeTheLimitsOfTheRunningSession) {
    publish("@hotel", {{"h.bin", random_bytes(100'000, 51)}}, /*with_tracker=*/false, /*with_web_seed=*/true);
    auto [parent, child] = para::make_channel_pair();
    para::ConnectionWrapper connection("sync", para::MessageChannel(std::move(child)), true);
    para::MessageChannel ui(std::move(parent));
    // The limits are given in KiB/s: 100 and 200 become 102400 and 204800 bytes/s.
    TorrentSyncer syncer(connection, {mod("@hotel")}, 100, 200);
    // The limits are set at construction, before sync() runs.
    EXPECT_EQ(syncer.session().download_rate_limit(), 100 * 1024);
    EXPECT_EQ(syncer.session().upload_rate_limit(), 200 * 1024);
    // Seed-only mode keeps the loop running until "terminate", so the settings can be sent while
    // it runs.
    std::thread loop([&] { syncer.sync(/*just_seed=*/true); });

    // 5'000'000 KiB/s is above the highest value the syncer applies, so the session gets 999999 ×
    // 1024 bytes/s.
    ui.send({{"command", "torrent_settings"}, {"params", {{"max_download_speed", 5'000'000}}}});
    // A change to one limit leaves the other unchanged.
    EXPECT_TRUE(test::wait_for([&] { return syncer.session().download_rate_limit() == 999999 * 1024; }, 10s));
    EXPECT_EQ(syncer.session().upload_rate_limit(), 200 * 1024);
    // A null max_download_speed keeps the current download limit; upload becomes 300 × 1024 =
    // 307200.
    ui.send({{"command", "torrent_settings"}, {"params", {{"max_upload_speed", 300}, {"max_download_speed", nullptr}}}});
    EXPECT_TRUE(test::wait_for([&] { return syncer.session().upload_rate_limit() == 300 * 1024; }, 10s));
    EXPECT_EQ(syncer.session().download_rate_limit(), 999999 * 1024);

    // The raw channel speaks the same envelope as SyncTask::send.
    ui.send({{"command", "terminate"}});
    loop.join();
    // force_termination reports that the loop ended by command.
    EXPECT_TRUE(syncer.force_termination());
}

// The launcher first installs @golf from aria2c, then becomes its only seeder for a second aria2c
// client.
TEST_F(SwarmTest, SeedOnlyModeServesTheOtherClientUntilTerminated) {
    const std::string hash = publish("@golf", {{"g.pbo", random_bytes(2'000'000, 41)}, {"sub/g2.bin", "small"}});
    start_seeder("@golf", hash);
    {
        SyncTask task(args({mod("@golf")}));
        ASSERT_EQ(task.finish()["status"], "resolve");
    }
    // From here, any count above known_before can only be the launcher announcing itself.
    seeders_.clear();  // only the launcher has the files now
    // The tracker may still list the stopped peer, so the test waits for a higher count rather
    // than for 1.
    const int known_before = tracker_->seeders(hash);

    // Marked up to date so the seed run has nothing to download.
    Mod complete = mod("@golf");
    complete.up_to_date = true;
    SyncTask task(args({complete}, /*seed=*/true));
    // The launcher has announced as a seeder once the tracker count rises.
    ASSERT_TRUE(test::wait_for([&] { return tracker_->seeders(hash) > known_before; }, 30s));

    fs::create_directories(box_ / "other");
    // A fresh aria2c downloads into "other"; the launcher is the only peer holding the files.
    auto other = test::Aria2Peer::download(torrent_path("@golf"), box_ / "other", box_ / "other.log");
    ASSERT_EQ(other.wait_exit_code(120s), 0) << test::read_file(box_ / "other.log");
    // The torrent's root folder puts the download at other/@golf/….
    EXPECT_EQ(test::read_file(box_ / "other/@golf/g.pbo"), test::read_file(source_dir() / "@golf/g.pbo"));

    // Still seeding: the task does not end by itself.
    auto seeding = task.wait_progress(
        [](const json& m) { return m["data"]["msg"].get<std::string>().rfind("Ready to play. Seeding mods", 0) == 0; },
        10s);
    // The prefix match accepts the text with any mod count or rates after it.
    ASSERT_TRUE(seeding.has_value());
    task.send("terminate");
    const json final = task.finish();
    // Seed-only mode ends with the same text as an interrupted sync.
    EXPECT_EQ(final["status"], "resolve");
    EXPECT_EQ(final["data"]["msg"], "Syncing finished.");
    const auto texts = task.progress_texts();
    // A mod that was only seeded is never reported as synchronised.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("Mod synchronized") != std::string::npos; }),
              0);
}


// Files changed behind the launcher's back are repaired although the stored
// resume data says every piece is there: libtorrent 2.0 would take such data
// as long as no file is smaller, so the syncer compares its recorded sizes
// and times with the disk first.
TEST_F(SwarmTest, ChangedFilesAreRepairedWhateverTheResumeDataClaims) {
    // Each row installs one mod, damages its main.pbo in its own way, and expects a repair.
    struct Row {
        const char* folder;
        const char* what;
        std::function<void(const fs::path& file)> damage;
        bool dirty;  // left dirty, as by a repair that was killed
    };
    // @untouched is the control: its resume data must still be accepted without a recheck.
    const Row rows[] = {
        {"@edited", "edited at the same size",
         [](const fs::path& f) {
             // Overwrites the first 14 bytes in place: same size, new time.
             std::fstream(f, std::ios::binary | std::ios::in | std::ios::out).write("EDITED BY HAND", 14);
         },
         false},
        {"@grown", "grown by a few bytes",
         [](const fs::path& f) { std::ofstream(f, std::ios::binary | std::ios::app) << "extra"; }, false},
        {"@truncated", "truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 3); }, false},
        {"@zeroed", "zero-filled at full size, mod left dirty",
         [](const fs::path& f) {
             // Same size but all zeros; the mod is also marked dirty, as an interrupted repair
             // would leave it.
             const auto size = fs::file_size(f);
             std::ofstream(f, std::ios::binary | std::ios::trunc) << std::string(size, '\0');
         },
         true},
        {"@untouched", "not changed", [](const fs::path&) {}, false},
    };
    std::vector<Mod> mods;
    // Each row takes two seeds, 101 and 102 for the first and 109 and 110 for the last, so no two
    // files are alike.
    unsigned seed = 100;
    for (const auto& row : rows) {
        // Every row has three files; only addons/main.pbo is damaged later.
        const std::string hash = publish(row.folder, {{"addons/main.pbo", random_bytes(1'200'000, ++seed)},
                                                      {"addons/small.bin", random_bytes(20'000, ++seed)},
                                                      {"mod.cpp", "name = \"x\";\n"}});
        start_seeder(row.folder, hash);
        mods.push_back(mod(row.folder));
    }
    {
        SyncTask task(args(mods));
        ASSERT_EQ(task.finish()["status"], "resolve");
    }
    // Ageing happens before the damage so that the damaged file's time differs from its record by
    // about an hour.
    for (const auto& row : rows) {
        // Installed an hour ago, changed now.
        age_install(row.folder, 3600);
        // Only main.pbo is changed; small.bin and mod.cpp stay as installed.
        row.damage(mods_dir() / row.folder / "addons/main.pbo");
        // Dirty is set after the damage, as a separate change to the metadata.
        if (row.dirty) {
            auto md = metadata(row.folder);
            md.set_dirty(true);
            md.write_data();
        }
    }

    // All mods in one run, so a recheck can be checked per mod.
    SyncTask task(args(mods));
    const json final = task.finish();
    EXPECT_EQ(final["status"], "resolve") << final.dump();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.folder) + ": " + row.what);
        expect_same_tree(row.folder);
        // A finished repair clears dirty for every row, including @zeroed.
        EXPECT_FALSE(metadata(row.folder).get_dirty());
        // The new resume data records the repaired files as they now are on disk.
        EXPECT_TRUE(resume_data_matches_disk(row.folder));
        EXPECT_TRUE(is_complete_quick(mod(row.folder)));
        // Valid resume data is still used: only changed mods are rechecked.
        EXPECT_EQ(rechecked(task, row.folder), std::string(row.folder) != "@untouched");
    }
}

// The second entry differs only by letter case; on a case-sensitive filesystem it would be another
// directory, so the syncer has to see the two as one.
TEST_F(SwarmTest, AModListedTwiceIsSynchronisedOnce) {
    const std::string hash = publish("@india", {{"i.pbo", random_bytes(200'000, 61)}});
    start_seeder("@india", hash);
    Mod again = mod("@india");
    again.foldername = "@INDIA";  // the same directory on Windows
    // The lowercase entry comes first.
    SyncTask task(args({mod("@india"), again}));
    const json final = task.finish();
    EXPECT_EQ(final["status"], "resolve") << final.dump();
    EXPECT_EQ(final["data"]["msg"], "Downloading mods finished.");
    expect_same_tree("@india");
    const auto texts = task.progress_texts();
    // Exactly one "Mod synchronized" text across both entries.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("Mod synchronized") != std::string::npos; }),
              1);
}

// A mod whose files change while only seeding is not seeded any more and
// counts as not complete at the next check; one that changed before seeding
// starts is neither seeded nor downloaded.
TEST_F(SwarmTest, SeedingNeverRecordsChangedFilesAsCorrect) {
    // change_before_seeding picks whether the damage comes before the seed run starts or during
    // it.
    struct Row {
        const char* folder;
        bool change_before_seeding;
    };
    // @juliet changes while seeding, @kilo before.
    const Row rows[] = {{"@juliet", false}, {"@kilo", true}};
    std::vector<Mod> complete;
    unsigned seed = 70;
    for (const auto& row : rows) {
        const std::string hash = publish(row.folder, {{"k.pbo", random_bytes(600'000, ++seed)}, {"k.txt", "text"}});
        start_seeder(row.folder, hash);
        SyncTask install(args({mod(row.folder)}));
        ASSERT_EQ(install.finish()["status"], "resolve");
        complete.push_back(mod(row.folder));
        complete.back().up_to_date = true;
    }
    // No peer remains, so a download of @kilo could not get its data from anyone.
    seeders_.clear();
    // Ageing first makes the later truncation show up as a new time as well as a new size.
    age_install("@kilo", 3600);
    // Cuts k.pbo to 1000 bytes before seeding starts.
    fs::resize_file(mods_dir() / "@kilo/k.pbo", 1000);
    // The truncated content is kept to show later that nothing was written into it.
    const std::string kilo_before = test::read_file(mods_dir() / "@kilo/k.pbo");

    // Both mods are marked up to date and the task only seeds.
    SyncTask task(args(complete, /*seed=*/true));
    ASSERT_TRUE(task.wait_progress([](const json& m) {
        return m["data"]["msg"].get<std::string>().rfind("Ready to play. Seeding mods", 0) == 0;
    }, 60s));
    {
        // Overwrites 21 bytes at the start while the file is being seeded; the size stays the same
        // and the time changes.
        std::fstream f(mods_dir() / "@juliet/k.pbo", std::ios::binary | std::ios::in | std::ios::out);
        // The stream closes at the end of the block, before "terminate" is sent.
        f.write("changed while seeding", 21);
    }
    task.send("terminate");
    const json final = task.finish();
    EXPECT_EQ(final["status"], "resolve") << final.dump();
    EXPECT_EQ(final["data"]["msg"], "Syncing finished.");

    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        // Both mods end dirty: @juliet changed during seeding, @kilo before it started.
        EXPECT_TRUE(metadata(row.folder).get_dirty());
        EXPECT_FALSE(is_complete_quick(mod(row.folder)));
    }
    // The file must still be the truncated one: seed-only mode does not download.
    EXPECT_EQ(test::read_file(mods_dir() / "@kilo/k.pbo"), kilo_before) << "seeding downloaded";
}

// "terminate" while a torrent is still being fetched ends the task at once;
// the fetch is left to end by itself.
TEST_F(SwarmTest, TerminateWhilePreparingEndsTheTask) {
    // The torrent URL points at this server, so the torrent fetch is still running when the test
    // sends "terminate".
    test::SilentServer server;
    const std::string url = server.url("/torrents/@lima-1.torrent");
    {
        // The first progress message shows the task has started preparing.
        SyncTask task(args({mod("@lima", url)}));
        // Any progress message will do; 10 s is enough for the first one.
        ASSERT_TRUE(task.wait_progress([](const json&) { return true; }, 10s));
        task.send("terminate");
        const json final = task.finish(30s);
        EXPECT_EQ(final["status"], "resolve") << final.dump();
        EXPECT_EQ(final["data"]["msg"], "Syncing finished.");
    }
    // The abandoned fetch is counted by the class, not by the task, and must reach 0 within 60 s
    // after the task has ended.
    EXPECT_TRUE(test::wait_for([] { return TorrentSyncer::abandoned_work() == 0; }, 60s));
}

// Verify and repair finds what the resume data cannot show: a file changed
// without a trace in its size or time, and a file the torrent does not list.
TEST_F(SwarmTest, VerifyAndRepairChecksEveryPiece) {
    // First a normal install from aria2c, then damage that the quick check cannot see.
    const std::string hash = publish("@mike", {{"addons/m.pbo", random_bytes(900'000, 81)}, {"m.txt", "text"}});
    start_seeder("@mike", hash);
    {
        SyncTask task(args({mod("@mike")}));
        ASSERT_EQ(task.finish()["status"], "resolve");
    }
    const fs::path file = mods_dir() / "@mike/addons/m.pbo";
    // The time is saved so it can be put back after the overwrite.
    const auto when = fs::last_write_time(file);
    std::fstream(file, std::ios::binary | std::ios::in | std::ios::out).write("silent damage", 13);
    // Restoring the time means neither the size nor the time of m.pbo shows the 13 changed bytes.
    fs::last_write_time(file, when);
    // The quick check passes, which proves the damage is hidden from size and time checks.
    ASSERT_TRUE(is_complete_quick(mod("@mike"))) << "the damage shows in no size or time";
    // A file that is not in the torrent is added next to m.pbo.
    box_.write("mods/@mike/addons/stray.pbo", "not in the torrent");

    {
        // A normal synchronisation trusts the resume data.
        SyncTask task(args({mod("@mike")}));
        // The normal sync ends without repairing m.pbo.
        ASSERT_EQ(task.finish()["status"], "resolve");
        // m.pbo still differs from the source, so the normal sync trusted the resume data.
        EXPECT_TRUE(test::read_file(file) != test::read_file(source_dir() / "@mike/addons/m.pbo"));
    }
    // The stray file is written again so the verify run surely has a file to remove.
    box_.write("mods/@mike/addons/stray.pbo", "not in the torrent");
    Mod complete = mod("@mike");
    complete.up_to_date = true;
    // The verify task gets three positional arguments (mods, download limit, upload limit) and no
    // seed flag.
    SyncTask task(json::array({json::array({complete}), 0, 0}), _verify_and_repair);
    const json final = task.finish();
    // Verify and repair reports success with the same text as a normal download.
    EXPECT_EQ(final["status"], "resolve") << final.dump();
    EXPECT_EQ(final["data"]["msg"], "Downloading mods finished.");
    expect_same_tree("@mike");
    // Verify and repair removes a file that the torrent does not list.
    EXPECT_FALSE(fs::exists(mods_dir() / "@mike/addons/stray.pbo"));
    EXPECT_FALSE(metadata("@mike").get_dirty());
    EXPECT_TRUE(resume_data_matches_disk("@mike"));
    // The checking state shows that every piece was hashed despite valid resume data.
    EXPECT_TRUE(rechecked(task, "@mike"));
    // Verify and repair starts with the same first progress text as a normal sync.
    EXPECT_EQ(task.progress_texts().front(), "Downloading metadata...");
}

}  // namespace
}  // namespace zv::sync
