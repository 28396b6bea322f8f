// ModManager's task starters running the real tasks: "checkmods" in a child
// process of the launcher, "download_description" against nginx.
#include "sync/mod_manager.h"

#include <gtest/gtest.h>

#include "support/nginx_fixture.h"
#include "sync/metadata_tasks.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/para/para.h"

namespace zv::sync {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds a small metadata document with one launcher, one base mod and one server that carries one
// optional mod. The tests below read these exact names and values back, so a change here means
// changing their expectations too.
json document() {
    return json{{"protocol", "1.0"},
                {"launcher", json{{"foldername", "@Launcher"}, {"torrent-timestamp", "2024-01-01_1704067200"}}},
                {"mods", json::array({json{{"foldername", "@Base"}, {"torrent-timestamp", "2024-01-08_1704738744"}}})},
                {"servers", json::array({json{{"name", "Main"},
                                              {"ip", "10.0.0.1"},
                                              {"port", "2302"},
                                              {"password", "pw"},
                                              {"mods", json::array({json{{"foldername", "@Extra"},
                                                                         {"torrent-timestamp", "2024-01-08_1704738744"},
                                                                         {"optional", true}}})}}})}};
}

// Fixture that sets the child executable and registers the metadata tasks before any task is
// started. It also points both mod directories into a sandbox, so no check touches real folders.
class ManagerTasks : public ::testing::Test {
protected:
    ManagerTasks() : settings_(data::settings_fields()) {
        // This must be set before any starter runs, because the checkmods task needs a child
        // process to spawn.
        para::set_child_executable(ZV_LAUNCHER_EXE);
        register_metadata_tasks();
        settings_.set("launcher_moddir", (box_ / "mods").string());
        settings_.set("launcher_basedir", (box_ / "base").string());
        // Selects the optional @Extra mod before the check, so the first test can see this
        // selection arrive in the child's records.
        settings_.set("selected_optional_mods", json::array({"@Extra"}));
    }
    // Restores the default dev mode, because the download test overrides it for each row and the
    // setting would otherwise stay for later tests.
    ~ManagerTasks() override { set_devmode_for_tests(DevMode()); }

    // Drives a task by advancing the manual clock one message-handling interval per poll, so the
    // task's messages are handled only as this loop ticks. It polls every 5 ms and returns false
    // if the task is still open after 30 s.
    bool run_until_closed(const std::shared_ptr<para::Para>& task) {
        return test::wait_for(
            [&] {
                clock_.advance(para::Para::HANDLE_MESSAGES_INTERVAL);
                return !task->is_open();
            },
            30s, 5ms);
    }

    test::Sandbox box_;
    data::Model settings_;
    // Handed to each ModManager; nothing the tasks send is processed until run_until_closed
    // advances it.
    ManualScheduler clock_;
};

// Runs prepare_and_check end to end. The records the child sends replace the manager's own, with
// parent locations taken from the two directory settings and the torrent URL built from the folder
// name and timestamp.
TEST_F(ManagerTasks, CheckmodsInAChildProcessReplacesTheRecords) {
    ModManager manager(settings_, &clock_);
    auto task = manager.prepare_and_check(document());
    json resolved;
    task->then([&](const json& data) { resolved = data; });
    ASSERT_TRUE(run_until_closed(task));
    // Dumps the last data on failure, so a rejection's details from the child show in the test
    // output.
    ASSERT_EQ(task->state(), "resolved") << task->lastdata().dump();

    ASSERT_NE(manager.get_launcher(), nullptr);
    EXPECT_TRUE(manager.get_launcher()->is_launcher);
    EXPECT_EQ(manager.get_launcher()->parent_location, box_ / "base");
    // Choosing the server after the check is enough for get_mods to add that server's mods: the
    // one base mod plus @Extra gives two.
    settings_.set("selected_server", "Main");
    const auto mods = manager.get_mods();
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(mods[0]->torrent_url, "http://launcher.zorvane.example/torrents/@Base-2024-01-08_1704738744.torrent");
    EXPECT_EQ(mods[0]->parent_location, box_ / "mods");
    EXPECT_TRUE(mods[1]->selected) << "the optional-mod selection reached the child";
    EXPECT_TRUE(mods[1]->up_to_date.has_value()) << "decided in the child";
    EXPECT_EQ(manager.get_servers()[0].password, std::optional<std::string>("pw"));
    EXPECT_FALSE(std::filesystem::exists(box_ / "mods")) << "the check creates no directory";
}

// A base mod without a foldername makes the child reject with details, and the manager is left
// with no server records.
TEST_F(ManagerTasks, MalformedDocumentRejectsWithDetailsFromTheChild) {
    ModManager manager(settings_, &clock_);
    json doc = document();
    doc["mods"][0].erase("foldername");
    auto task = manager.prepare_and_check(doc);
    ASSERT_TRUE(run_until_closed(task));
    EXPECT_EQ(task->state(), "rejected");
    EXPECT_TRUE(task->lastdata().contains("details")) << task->lastdata().dump();
    EXPECT_TRUE(manager.get_servers().empty());
}

// Runs download_mod_description against a local server that checks credentials, once per row. The
// rows run in order and share the cache, so each expected cache value depends on the rows before
// it.
TEST_F(ManagerTasks, DownloadStoresTheDocumentOrForgetsTheRecords) {
    test::Sandbox files;
    files.write("metadata.json", document().dump());
    test::NginxServer nginx(files.path(), {test::NginxOptions::User{"bob", "secret"}});
    ModManager manager(settings_, &clock_, true);
    settings_.set("auth_login", "bob");
    settings_.set("auth_password", "secret");

    struct Row {
        const char* path;
        bool dry_run;
        const char* state;
        json cache_after;
        bool records_after;
    };
    // A dry run leaves mod_data_cache as it was: still null in the first row, and the stored
    // document in the third. A real success stores the document. Only a failure that is not a dry
    // run drops the records.
    const Row rows[] = {
        {"private/metadata.json", true, "resolved", nullptr, true},
        {"private/metadata.json", false, "resolved", document(), true},
        {"status/503", true, "rejected", document(), true},
        {"status/503", false, "rejected", document(), false},
    };
    for (const auto& row : rows) {
        set_devmode_for_tests(DevMode(json{{"launcher_domain", nginx.host() + "/"}, {"metadata_path", row.path}}));
        // Re-seeds one server before every row, so records_after reflects that row alone.
        manager.take_over(json{{"mods", json::array()},
                               {"servers", json::array({json(Server::fromDict(document()["servers"][0]))})},
                               {"launcher", nullptr}});
        auto task = manager.download_mod_description(row.dry_run);
        ASSERT_TRUE(run_until_closed(task)) << row.path;
        EXPECT_EQ(task->state(), row.state) << row.path << " dry_run " << row.dry_run;
        EXPECT_EQ(settings_.get("mod_data_cache"), row.cache_after) << row.path << " dry_run " << row.dry_run;
        EXPECT_EQ(!manager.get_servers().empty(), row.records_after) << row.path << " dry_run " << row.dry_run;
    }
    // The first logged request carries the login set in the settings.
    EXPECT_EQ(nginx.requests(4)[0].user, "bob") << "the settings' credentials were sent";
}

// Inspects the arguments the sync starters build before their tasks finish. Index 0 of args is the
// function name and index 2 holds the task's own arguments.
TEST_F(ManagerTasks, SyncStartersPassTheChosenRecordsAndSpeeds) {
    ModManager manager(settings_, &clock_, true);
    auto check = manager.prepare_and_check(document());
    ASSERT_TRUE(run_until_closed(check));
    manager.select_server("Main");
    settings_.set("max_download_speed", 100);
    settings_.set("max_upload_speed", 50);
    // Only @Extra is made complete. With seeding requested it is the one mod passed; it sits at
    // index 1 because the selected server's mods follow the base mod.
    manager.get_mods()[1]->force_completion();  // @Extra

    auto task = manager.sync_all(true);
    const auto& args = task->args();  // [func, action, task arguments]
    ASSERT_EQ(args.at(0), "sync");
    const auto& sync_args = args.at(2);
    const auto mods = sync_args.at(0).get<std::vector<Mod>>();
    ASSERT_EQ(mods.size(), 1u) << "only the complete mod is seeded";
    EXPECT_EQ(mods[0].foldername, "@Extra");
    // The speed limits from the settings follow the mods, download first and then upload.
    EXPECT_EQ(sync_args.at(1), 100);
    EXPECT_EQ(sync_args.at(2), 50);
    // Echoes the true passed to sync_all.
    EXPECT_EQ(sync_args.at(3), true);
    ASSERT_TRUE(run_until_closed(task));

    // The launcher sync passes only the launcher record, and its flag at index 3 is false, unlike
    // the sync_all(true) call above.
    auto launcher_task = manager.sync_launcher();
    const auto launcher_args = launcher_task->args().at(2);
    ASSERT_EQ(launcher_args.at(0).size(), 1u);
    EXPECT_EQ(launcher_args.at(0)[0]["foldername"], "@Launcher");
    EXPECT_EQ(launcher_args.at(3), false);
    ASSERT_TRUE(run_until_closed(launcher_task));
}

}  // namespace
}  // namespace zv::sync
