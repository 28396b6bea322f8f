// The install screen's checking flow against a real master server (nginx on
// 127.0.0.1) with real task children: start-up without network and without
// or with a cached document, a good document, a stored server that vanished,
// the watchdog, changes while a "sync" task runs, and hostile settings and
// server answers.
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/install_screen.h"
#include "gui/qt_scheduler.h"
#include "support/nginx_fixture.h"
#include "support/ui_fixtures.h"
#include "support/ui_launcher_bundle.h"
#include "support/ui_log_capture.h"
#include "sync/mod_manager.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/para/para.h"

namespace zv::gui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using view::DynamicButtonStates;
namespace fs = std::filesystem;

// The longest each flow wait may take.
constexpr auto kFlow = 30000ms;

// A document with two servers; Alpha has `background` unless it is empty.
json document(const std::string& background, json mods, json refresh = 600) {
    json alpha = {{"name", "Alpha"}, {"ip", "127.0.0.1"}, {"port", "2302"}};
    if (!background.empty()) {
        alpha["background"] = background;
    }
    return {
        {"protocol", "1.0"},
        {"refresh", refresh},
        {"mods", std::move(mods)},
        {"servers", json::array({alpha, {{"name", "Bravo"}, {"ip", "127.0.0.1"}, {"port", "2402"}}})},
    };
}

// A single mod that no test installs, so a document carrying it leads to the install state.
json one_mod() {
    return json::array({{{"foldername", "@zv_core"},
                         {"torrent-timestamp", "2024-01-01_1704067200"},
                         {"full_name", "Zorvane Core"}}});
}

// One popup as the services received it; title stays empty for error popups.
struct Popup {
    std::string kind;  // "error" or "message"
    std::string text;
    std::string title;
};

class InstallFlowTest : public ::testing::Test {
protected:
    // news.md and the PNG are written before nginx serves the sandbox. metadata.json is not
    // written here: each test publishes its own document, or none.
    void SetUp() override {
        server_root_.write("news.md", "# Operation Nightfall\nSaturday 20:00 UTC.");
        server_root_.write("img/alpha.png", test::png_bytes(QSize(100, 66), QColor(30, 90, 120)));
        nginx_ = std::make_unique<test::NginxServer>(server_root_.path());
        set_default_scheduler(&scheduler_);
        data::SettingsServices services;
        services.credential_store = std::make_shared<test::MemoryCredentialStore>();
        settings_ = std::make_unique<data::Settings>(std::vector<std::string>{}, services);
        settings_->set("launcher_basedir", (home_.sandbox() / "base").string());
    }

    // The controller goes first, then any test task that is still open is ended and children are
    // reaped; only then are the global devmode and default scheduler cleared.
    void TearDown() override {
        controller_.reset();
        if (sync_task_ && sync_task_->is_open()) {
            sync_task_->request_termination_and_break_promises();
        }
        para::wait_for_children();
        set_devmode_for_tests(DevMode());
        set_default_scheduler(nullptr);
    }

    // Serves `doc` as metadata.json.
    void publish(const json& doc) { server_root_.write("metadata.json", doc.dump()); }

    // Points the children (and this process) at `domain` for the metadata.
    void use_domain(const std::string& domain) {
        // Both the bundle and this process's devmode get launcher_domain. Giving it a free port
        // that nothing listens on makes the metadata download fail to connect.
        const json dev = {{"launcher_domain", domain}};
        bundle_ = std::make_unique<test::LauncherBundle>(dev);
        set_devmode_for_tests(DevMode(dev));
    }

    // Error popups are recorded with an empty title, message popups with their title (their bool
    // is ignored). install_action only counts calls. set_background records each URL, nullopt
    // included.
    InstallScreenServices services() {
        InstallScreenServices s;
        s.error_popup = [this](const std::string& message, const json&) {
            popups_.push_back({"error", message, ""});
        };
        s.message_popup = [this](const std::string& text, const std::string& title, bool) {
            popups_.push_back({"message", text, title});
        };
        s.install_action = [this] { ++installs_; };
        s.set_background = [this](const std::optional<QString>& url) { backgrounds_.push_back(url); };
        return s;
    }

    // Builds the controller as the layout would see it: laid out, with its
    // action button.
    void start() {
        // News and statistics go to nginx; the rest is fixed text the screen shows. For example,
        // the build id becomes "1A2B3C4", its first seven characters in upper case, in the footer.
        InstallScreenConfig config;
        config.news_url = nginx_->url("/news.md");
        config.stats_url = nginx_->url("");
        config.domain = nginx_->host() + "/";
        config.original_url = "https://zorvane.example/launcher";
        config.version = "1.21.0";
        config.build_id = "1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5";
        controller_ = std::make_unique<InstallScreenController>(*settings_, scheduler_, network_,
                                                                services(), config);
        // These are the size and button properties the layout would otherwise set on the
        // controller.
        controller_->setProperty("server_list_folded_height", 0.0);
        controller_->setProperty("server_list_unfolded_height", 120.0);
        controller_->setProperty("news_width_final", 380.0);
        controller_->setProperty("view_has_action_button", true);
        controller_->setProperty("view_width", 1000.0);
    }

    // Waits until the check has ended (no task left) with the button in
    // `state`, or with a failure shown.
    bool wait_for_state(DynamicButtonStates state) {
        // The state alone is not enough: a task may still be running and change the state again.
        return test::spin_until(
            [&] { return !controller_->is_para_running() && controller_->get_action_button_state() == state; },
            kFlow);
    }
    // Requires at least n popups, and no running task, so later popups from the same check can
    // still arrive.
    bool wait_for_popups(std::size_t n) {
        return test::spin_until([&] { return popups_.size() >= n && !controller_->is_para_running(); }, kFlow);
    }

    test::LauncherHome home_;
    test::Sandbox server_root_;
    std::unique_ptr<test::NginxServer> nginx_;
    std::unique_ptr<test::LauncherBundle> bundle_;
    // Its calls() counter is what the quiet-timer checks compare across a pause.
    QtScheduler scheduler_;
    QNetworkAccessManager network_;
    std::unique_ptr<data::Settings> settings_;
    std::unique_ptr<InstallScreenController> controller_;
    // Held here so TearDown can end a test task that is still open.
    std::shared_ptr<para::Para> sync_task_;
    std::vector<Popup> popups_;
    std::vector<std::optional<QString>> backgrounds_;
    // Counts install_action calls.
    int installs_ = 0;
};

TEST_F(InstallFlowTest, FirstStartWithoutNetworkAndWithoutCache) {
    // A free port nobody listens on, with no cached document, so the check has nothing to fall
    // back on.
    use_domain("127.0.0.1:" + std::to_string(test::free_port()) + "/");
    start();
    ASSERT_TRUE(wait_for_popups(1));
    // The extra 300 ms catches a second popup arriving after the first.
    test::spin_for(300ms);
    ASSERT_EQ(popups_.size(), 1u);
    EXPECT_EQ(popups_[0].kind, "error");
    EXPECT_EQ(popups_[0].text, "Downloading metadata: Could not connect to the server.");
    EXPECT_EQ(controller_->status_label(), QStringLiteral("Downloading metadata: Could not connect to the server."));
    EXPECT_EQ(controller_->status_box(), QString());
    EXPECT_EQ(controller_->status_full(), QString());
    EXPECT_EQ(controller_->status_image()->loaded_image_name(), QStringLiteral("attention"));
    EXPECT_TRUE(controller_->status_image()->image_shown());
    // The button stays at CHECKING and disabled, and the server button is disabled too; only the
    // options button still works.
    EXPECT_EQ(controller_->action_button()->text(), QStringLiteral("CHECKING..."));
    EXPECT_FALSE(controller_->action_button_enabled());
    EXPECT_FALSE(controller_->selected_server_button()->enabled());
    EXPECT_TRUE(controller_->options_button()->enabled());
    EXPECT_EQ(controller_->footer_label(), QStringLiteral("VERSION: 1.21.0 | BUILD: 1A2B3C4"));
}

TEST_F(InstallFlowTest, WithoutNetworkTheCachedDocumentIsChecked) {
    // A cached document with a background, and no network: this gives two popups, the connection
    // error and then the cached-data notice, and PLAY comes from the cache.
    settings_->set("mod_data_cache", document(nginx_->url("/img/alpha.png"), json::array()));
    use_domain("127.0.0.1:" + std::to_string(test::free_port()) + "/");
    start();
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::play));
    ASSERT_EQ(popups_.size(), 2u);
    EXPECT_EQ(popups_[0].text, "Downloading metadata: Could not connect to the server.");
    EXPECT_EQ(popups_[1].text,
              "\nThe launcher could not download mod requirements from the master server.\n\n"
              "Using cached data from the last time the launcher has been used.\n");
    // The attention icon stays through the check.
    EXPECT_EQ(controller_->status_image()->loaded_image_name(), QStringLiteral("attention"));
    EXPECT_TRUE(controller_->status_image()->image_shown());
    EXPECT_TRUE(controller_->action_button_enabled());
}

TEST_F(InstallFlowTest, OutOfDateLauncherOffersTheNewVersionInsteadOfTheCache) {
    settings_->set("mod_data_cache", document("", json::array()));
    json doc = document("", json::array());
    // A protocol the launcher does not accept must stop the check even though a cache exists.
    doc["protocol"] = "9.0";
    publish(doc);
    use_domain(nginx_->host() + "/");
    start();
    ASSERT_TRUE(wait_for_popups(1));
    test::spin_for(300ms);
    ASSERT_EQ(popups_.size(), 1u);
    EXPECT_EQ(popups_[0].kind, "message");
    EXPECT_EQ(popups_[0].title, "Get the new version of the launcher!");
    EXPECT_EQ(popups_[0].text,
              "\nThis launcher is out of date!\nYou won't be able to download mods until you update to the "
              "latest version!\n\nGet it here:\n\n[ref=https://zorvane.example/launcher][color=3572b0]"
              "https://zorvane.example/launcher[/color][/ref]\n");
    // No check on the cached document.
    EXPECT_EQ(controller_->get_action_button_state(), DynamicButtonStates::checking);
    EXPECT_FALSE(controller_->action_button_enabled());
}

TEST_F(InstallFlowTest, FailedCheckKeepsCheckingAndMarksSyncingFailed) {
    json doc = document("", json::array());
    // A document with an empty servers list fails the check.
    doc["servers"] = json::array();
    publish(doc);
    use_domain(nginx_->host() + "/");
    start();
    ASSERT_TRUE(wait_for_popups(1));
    ASSERT_EQ(popups_.size(), 1u);
    EXPECT_EQ(popups_[0].kind, "error");
    EXPECT_EQ(popups_[0].text, "No servers present in the metadata!\nContact the master server owner!");
    // The whole message: its first line, the rest below it, all of it on hover.
    EXPECT_EQ(controller_->status_label(), QStringLiteral("No servers present in the metadata!"));
    EXPECT_EQ(controller_->status_box(), QStringLiteral("Contact the master server owner!"));
    EXPECT_EQ(controller_->status_full(),
              QStringLiteral("No servers present in the metadata!\nContact the master server owner!"));
    EXPECT_TRUE(controller_->syncing_failed());
    EXPECT_EQ(controller_->action_button()->text(), QStringLiteral("CHECKING..."));
    EXPECT_FALSE(controller_->action_button_enabled());
    EXPECT_TRUE(controller_->options_button()->enabled());
    EXPECT_FALSE(controller_->status_image()->image_shown());
}

TEST_F(InstallFlowTest, GoodDocumentWithMissingModsOffersUpdate) {
    test::UiLogCapture log;
    // Mods go to a sandbox folder in which the published mod does not exist.
    settings_->set("launcher_moddir", (home_.sandbox() / "mods").string());
    publish(document(nginx_->url("/img/alpha.png"), one_mod()));
    use_domain(nginx_->host() + "/");
    start();
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::install));
    EXPECT_TRUE(popups_.empty());
    // The mod directory existed when the button was set up.
    EXPECT_EQ(controller_->action_button()->text(), QStringLiteral("UPDATE"));
    EXPECT_TRUE(controller_->action_button_enabled());
    EXPECT_EQ(controller_->status_label(),
              QStringLiteral("You need to install or update mods. Your existing mods will be autodetected!"));
    EXPECT_FALSE(controller_->status_image()->image_shown());
    EXPECT_EQ(controller_->selected_server_button()->text(), QStringLiteral("Alpha"));
    // With no server stored, the first one, Alpha, is selected and written to settings.
    EXPECT_EQ(settings_->get("selected_server"), "Alpha");
    // The served document is cached exactly as published.
    EXPECT_EQ(settings_->get("mod_data_cache"), document(nginx_->url("/img/alpha.png"), one_mod()));
    ASSERT_EQ(controller_->servers().size(), 2);
    EXPECT_TRUE(controller_->servers()[0].toMap()[QStringLiteral("selected")].toBool());

    // News grows in, the statistics request went out, the background was asked for.
    ASSERT_TRUE(test::spin_until([&] { return !controller_->news_text().isEmpty(); }));
    EXPECT_EQ(controller_->news_text(), QStringLiteral("# Operation Nightfall\nSaturday 20:00 UTC."));
    EXPECT_EQ(controller_->news_width(), 380.0);
    bool stats = false;
    for (const auto& r : nginx_->requests()) {
        stats = stats || r.uri == "/launcher?domain=127.0.0.1%3A" + std::to_string(nginx_->port()) + "/";
    }
    EXPECT_TRUE(stats);
    // Exactly one background request, for Alpha's URL.
    ASSERT_EQ(backgrounds_.size(), 1u);
    EXPECT_EQ(backgrounds_[0], QString::fromStdString(nginx_->url("/img/alpha.png")));
    EXPECT_TRUE(log.contains("watchdog_reschedule: Scheduling check every 600 seconds"));
}

// No mods in the document, so nothing needs installing, PLAY is offered directly and
// install_action is never called.
TEST_F(InstallFlowTest, GoodDocumentWithEverythingCompleteOffersPlay) {
    publish(document(nginx_->url("/img/alpha.png"), json::array()));
    use_domain(nginx_->host() + "/");
    start();
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::play));
    EXPECT_EQ(controller_->action_button()->text(), QStringLiteral("PLAY"));
    EXPECT_EQ(controller_->status_label(), QStringLiteral("Ready to play"));
    EXPECT_TRUE(controller_->action_button_enabled());
    EXPECT_EQ(installs_, 0);
}

TEST_F(InstallFlowTest, StoredServerThatVanishedIsReplacedByTheFirst) {
    // "Charlie" is not in the document, so a message popup explains the change and Alpha takes its
    // place in settings and in the list.
    settings_->set("selected_server", "Charlie");
    publish(document(nginx_->url("/img/alpha.png"), json::array()));
    use_domain(nginx_->host() + "/");
    start();
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::play));
    ASSERT_EQ(popups_.size(), 1u);
    EXPECT_EQ(popups_[0].kind, "message");
    EXPECT_EQ(popups_[0].text,
              "\nThe server you selected previously is not available anymore:\nCharlie\n\n"
              "The first server from the servers list has been automatically\n"
              "selected. To change that, click the server name.\n");
    EXPECT_EQ(settings_->get("selected_server"), "Alpha");
    EXPECT_EQ(controller_->selected_server_button()->text(), QStringLiteral("Alpha"));
    EXPECT_TRUE(controller_->servers()[0].toMap()[QStringLiteral("selected")].toBool());
    EXPECT_FALSE(controller_->servers()[1].toMap()[QStringLiteral("selected")].toBool());
}

TEST_F(InstallFlowTest, WatchdogIntervalFollowsRefresh) {
    struct Row {
        json refresh;
        int interval;
    };
    publish(document("", json::array()));
    use_domain(nginx_->host() + "/");
    start();
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::play));
    // Traces: 30 and "45" are used as they are (numeric strings count); 5, 9.5 and "soon" fall
    // back to 600; 10 is accepted; 3000000, as a number or as a string, is clamped to 86400.
    for (const Row& r : {Row{5, 600}, Row{30, 30}, Row{"45", 45}, Row{"soon", 600}, Row{9.5, 600}, Row{10, 10},
                         Row{86400, 86400}, Row{"3000000", 86400}, Row{3000000, 86400}}) {
        json doc = document("", json::array());
        doc["refresh"] = r.refresh;
        controller_->watchdog_reschedule(doc);
        EXPECT_EQ(controller_->watchdog_interval(), r.interval) << r.refresh;
    }
    // The clamped period waits: nothing fires but the 1 s seeding upkeep
    // (once the server list's status query has ended).
    ASSERT_TRUE(test::spin_until([&] { return !controller_->server_list()->querying(); }, kFlow));
    const auto calls = scheduler_.calls();
    test::spin_for(500ms);
    // At most one scheduled call in 500 ms, which is the 1 s seeding upkeep; the watchdog itself
    // must not fire.
    EXPECT_LE(scheduler_.calls() - calls, 1u);
    // No "sync" task runs: the watchdog does not download.
    test::UiLogCapture log;
    // With no "sync" task, a watchdog tick starts no fetch and logs exactly one debug line.
    controller_->metadata_watchdog(0);
    EXPECT_EQ(controller_->watchdog_para(), nullptr);
    EXPECT_EQ(log.count_at(spdlog::level::debug, "metadata_watchdog: Requirements not met."), 1);
}

TEST_F(InstallFlowTest, ChangedDocumentWhileSyncingRestartsAndInstalls) {
    test::UiLogCapture log;
    publish(document("", json::array()));
    use_domain(nginx_->host() + "/");
    start();
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::play));

    // A running "sync" task that reports every command it receives.
    std::vector<json> received;
    // A real child task named "sync"; its third callback collects each command it echoes back
    // under "received".
    sync_task_ = para::protected_para(
        "test_commands", json::array(), "sync",
        para::Para::Then{{}, {}, [&](const json& d, double) {
                             if (d.contains("received")) {
                                 received.push_back(d["received"]);
                             }
                         }});
    // Passing it to set_para makes it the controller's running task, so settings changes are
    // forwarded to it.
    controller_->set_para(sync_task_);

    // Speed limits go to the running sync, one key at a time.
    settings_->set("max_upload_speed", 250);
    ASSERT_TRUE(test::spin_until([&] { return !received.empty(); }));
    EXPECT_EQ(received[0], json({{"command", "torrent_settings"}, {"params", {{"max_upload_speed", 250}}}}));
    EXPECT_TRUE(log.contains("InstallScreen: Passing setting max_upload_speed=250 to syncing subprocess"));

    // The same document: nothing happens. A tick while that fetch is still
    // open starts no second one.
    controller_->metadata_watchdog(0);
    const auto first_fetch = controller_->watchdog_para();
    ASSERT_NE(first_fetch, nullptr);
    controller_->metadata_watchdog(0);
    EXPECT_EQ(controller_->watchdog_para(), first_fetch);
    EXPECT_EQ(log.count("metadata_watchdog: Requirements met proceeding with the download."), 1);
    EXPECT_TRUE(log.contains("metadata_watchdog: The previous download has not finished yet. Skipping."));
    // An unchanged document ends in "still the same", and the sync task stays open.
    ASSERT_TRUE(test::spin_until([&] { return log.contains("on_watchdog_metadata_fetch: Fetch completed."); }, kFlow));
    EXPECT_EQ(log.count("on_watchdog_metadata_fetch: Fetch completed."), 1);
    EXPECT_TRUE(log.contains("on_watchdog_metadata_fetch: Data is still the same. Not doing anything."));
    EXPECT_TRUE(sync_task_->is_open());

    // A new mod is published: the sync stops without handlers, the check
    // restarts with a fresh download and INSTALL starts by itself.
    publish(document("", one_mod()));
    controller_->metadata_watchdog(0);
    ASSERT_TRUE(test::spin_until([&] { return log.contains("Data differs, restarting the checking routine."); }, kFlow));
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::install));
    EXPECT_FALSE(sync_task_->is_open());
    EXPECT_EQ(installs_, 1);
    EXPECT_EQ(settings_->get("automatic_download"), false);
    ASSERT_FALSE(backgrounds_.empty());
    EXPECT_EQ(backgrounds_.back(), std::nullopt);
    EXPECT_EQ(settings_->get("mod_data_cache"), document("", one_mod()));
    // Nothing syncs now: a speed change is not sent anywhere.
    const auto before = received.size();
    settings_->set("max_download_speed", 500);
    EXPECT_FALSE(log.contains("Passing setting max_download_speed"));
    EXPECT_EQ(received.size(), before);
}

TEST_F(InstallFlowTest, ModDirectoryChangeRestartsFromTheCache) {
    test::UiLogCapture log;
    publish(document("", json::array()));
    use_domain(nginx_->host() + "/");
    start();
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::play));
    // Counts metadata downloads, so the test can show that the restart uses the cache.
    const auto downloads = [&] {
        int n = 0;
        for (const auto& r : nginx_->requests()) {
            n += r.uri == "/metadata.json" ? 1 : 0;
        }
        return n;
    };
    const int before = downloads();
    // Changing the mod directory leaves the button at PLAY at first, then runs "checkmods" on the
    // cached document without downloading again.
    settings_->set("launcher_moddir", (home_.sandbox() / "elsewhere").string());
    EXPECT_EQ(controller_->get_action_button_state(), DynamicButtonStates::play);
    ASSERT_TRUE(test::spin_until([&] { return controller_->is_para_running("checkmods"); }, kFlow));
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::play));
    EXPECT_EQ(downloads(), before);
}

TEST_F(InstallFlowTest, ApplicationStopTerminatesTheRunningTask) {
    test::UiLogCapture log;
    publish(document("", json::array()));
    use_domain(nginx_->host() + "/");
    start();
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::play));
    // With no task open, stop only logs that the app can close.
    controller_->on_application_stop();
    EXPECT_TRUE(log.contains("No open para. App can just close"));

    bool resolved = false;
    // The first callback is the task's resolve handler; it sets resolved once the task ends after
    // the termination sent by on_application_stop.
    sync_task_ = para::protected_para("test_commands", json::array(), "sync",
                                      para::Para::Then{[&](const json&) { resolved = true; }, {}, {}});
    controller_->set_para(sync_task_);
    controller_->on_application_stop();
    EXPECT_TRUE(log.contains("sending termination to para action sync"));
    ASSERT_TRUE(test::spin_until([&] { return resolved; }, kFlow));
}

TEST_F(InstallFlowTest, RestartWaitingOnAnOldTaskSaysSoAndLogs) {
    publish(document("", json::array()));
    use_domain(nginx_->host() + "/");
    start();
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::play));

    // A task that ignores "terminate"; it ends when its pipe closes, that is
    // when the Para is gone.
    auto stuck_clock = std::make_unique<QtScheduler>();
    controller_->set_para(para::protected_para("test_ping_wait", json::array(), "sync", std::nullopt, false,
                                               stuck_clock.get()));
    test::UiLogCapture log;
    // Restarting with a task that ignores termination leaves the screen waiting with a disabled
    // button.
    controller_->restart_checking_mods();
    ASSERT_TRUE(test::spin_until([&] { return controller_->status_label().startsWith(QStringLiteral("Waiting for the running task")); }));
    EXPECT_FALSE(controller_->action_button_enabled());
    // No warning is logged within the first 9 s. The one at 10 s must then appear within the next
    // 3 s, exactly once.
    test::spin_for(9000ms);
    EXPECT_FALSE(log.contains("waiting for it for"));
    ASSERT_TRUE(test::spin_until([&] { return log.contains("The check restarts once the task sync has ended"); }, 3000ms));
    EXPECT_EQ(log.count_at(spdlog::level::warn, "waiting for it for 10 s"), 1);

    // Dropping the Para and its scheduler ends the task, after which the pending check runs from
    // CHECKING to PLAY.
    controller_->set_para(nullptr);
    stuck_clock.reset();
    ASSERT_TRUE(test::spin_until([&] { return controller_->get_action_button_state() == DynamicButtonStates::checking; }));
    ASSERT_TRUE(wait_for_state(DynamicButtonStates::play));
    EXPECT_EQ(controller_->status_label(), QStringLiteral("Ready to play"));
}

// Answers every request with headers and then one byte every 100 ms, never
// finishing the body.
class DripServer : public QObject {
public:
    // Accepts on a free loopback port.
    DripServer() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // Every read is answered with headers announcing 100000 bytes and a few bytes of
                // body, so the reply can never be complete.
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\nNews");
                });
                // The timer is parented to the socket, so it dies with it. Writing one byte every
                // 100 ms keeps the transfer active, so only a limit on the total time can end it.
                auto* drip = new QTimer(socket);
                connect(drip, &QTimer::timeout, socket, [socket] { socket->write("."); });
                drip->start(100);
                // Counts disconnects; the test expects exactly one, meaning the client cut off the
                // transfer.
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++closed_;
                    socket->deleteLater();
                });
            }
        });
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    int closed() const { return closed_; }

private:
    QTcpServer server_;
    int closed_ = 0;
};

// Settings and server answers nobody should send: each ends in a screen
// that works, at most one clear message, and quiet timers.
struct HostileRow {
    // Row label, also used as the generated test name.
    const char* name;
    // Edits the document before it is published and the settings before the controller exists.
    std::function<void(json& doc, data::Settings& settings)> prepare;
    // Where the news comes from: "" nginx's news.md, "drip" the server that
    // never finishes, "huge" a 2 MB news.md.
    std::string news;
    // When set, child tasks point at an executable path under the sandbox where nothing was
    // written.
    bool child_cannot_start = false;
    // The button state the screen must settle in.
    DynamicButtonStates state = DynamicButtonStates::play;
    // Each entry must appear in the popup at the same index, and the number of popups must match
    // exactly.
    std::vector<std::string> popups;  // a text each popup holds
    // The run waits until the log contains this line.
    std::string logged;               // a log line that shows the input was seen
};

class HostileInputTest : public InstallFlowTest, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileInputTest, NoCrashOneClearMessageQuietTimers) {
    const HostileRow& row = GetParam();
    test::UiLogCapture log;
    DripServer drip;
    json doc = document("", json::array());
    // prepare runs before publish, so its document edits are what nginx serves.
    row.prepare(doc, *settings_);
    publish(doc);
    if (row.news == "huge") {
        // 2 MiB of news, above the 1048576-byte limit named in that row's log line.
        server_root_.write("news.md", std::string(2 * 1024 * 1024, 'x'));
    }
    use_domain(nginx_->host() + "/");
    if (row.child_cannot_start) {
        para::set_child_executable(home_.sandbox() / "blocked" / "ZV_Launcher");
    }
    // Built by hand with a 1500 ms request timeout, which matches the drip row's log line; no list
    // or news sizes are set.
    InstallScreenConfig config;
    config.news_url = row.news == "drip" ? drip.url("/news.md") : nginx_->url("/news.md");
    config.stats_url = nginx_->url("");
    config.domain = nginx_->host() + "/";
    config.version = "1.21.0";
    config.request_timeout_ms = 1500;
    controller_ = std::make_unique<InstallScreenController>(*settings_, scheduler_, network_, services(), config);
    controller_->setProperty("view_has_action_button", true);
    controller_->setProperty("view_width", 1000.0);

    // Waits for all four conditions: no task, the row's state, enough popups, and the logged line.
    ASSERT_TRUE(test::spin_until(
        [&] {
            return !controller_->is_para_running() && controller_->get_action_button_state() == row.state &&
                   popups_.size() >= row.popups.size() && log.contains(row.logged);
        },
        kFlow))
        << row.name;
    // After 300 ms more, the popup count must match exactly, so an extra popup fails the row.
    test::spin_for(300ms);
    ASSERT_EQ(popups_.size(), row.popups.size()) << row.name;
    for (std::size_t i = 0; i < row.popups.size(); ++i) {
        EXPECT_NE(popups_[i].text.find(row.popups[i]), std::string::npos) << row.name << ": " << popups_[i].text;
    }
    if (!row.popups.empty()) {
        // The status line names the failure by its first line.
        EXPECT_EQ(controller_->status_label().toStdString(), popups_[0].text.substr(0, popups_[0].text.find('\n')));
        EXPECT_EQ(controller_->status_image()->loaded_image_name(), QStringLiteral("attention"));
    }
    // Quiet afterwards: no task, no timer but the 1 s seeding upkeep (once
    // the server list's status query has ended).
    ASSERT_TRUE(test::spin_until([&] { return !controller_->server_list()->querying(); }, kFlow));
    const auto calls = scheduler_.calls();
    test::spin_for(1500ms);
    EXPECT_FALSE(controller_->is_para_running()) << row.name;
    // At most two calls in 1.5 s, which fits the 1 s seeding upkeep and nothing else.
    EXPECT_LE(scheduler_.calls() - calls, 2u) << row.name;
    if (row.news == "drip") {
        EXPECT_TRUE(controller_->news_text().isEmpty());
        // The news stays empty, and the single closed connection shows the stalled download was
        // cut off.
        EXPECT_EQ(drip.closed(), 1) << "the stalled transfer was cut off";
    }
}

// The text the child_cannot_start rows expect in their one popup.
const char* const kCannotStart = "An antivirus program may be blocking the launcher";

// Covers three non-string selected_server values, which are logged and ignored; refresh clamped to
// 86400; a child that cannot start, with and without a cache, staying in CHECKING; news that never
// ends; and news that is too large.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostileInputTest,
    ::testing::Values(
        HostileRow{"selected_server_true", [](json&, data::Settings& s) { s.set("selected_server", true); }, "", false,
                   DynamicButtonStates::play, {}, "The stored selected_server true is not a server name"},
        HostileRow{"selected_server_number", [](json&, data::Settings& s) { s.set("selected_server", 3); }, "",
                   false, DynamicButtonStates::play, {}, "The stored selected_server 3 is not a server name"},
        HostileRow{"selected_server_object", [](json&, data::Settings& s) { s.set("selected_server", json::object()); },
                   "", false, DynamicButtonStates::play, {}, "The stored selected_server {} is not a server name"},
        HostileRow{"refresh_3000000", [](json& doc, data::Settings&) { doc["refresh"] = 3000000; }, "", false,
                   DynamicButtonStates::play, {}, "watchdog_reschedule: Scheduling check every 86400 seconds"},
        HostileRow{"child_cannot_start", [](json&, data::Settings&) {}, "", true, DynamicButtonStates::checking,
                   {kCannotStart}, "InstallScreen: Could not start the task download_description"},
        HostileRow{"child_cannot_start_with_cache",
                   [](json& doc, data::Settings& s) { s.set("mod_data_cache", doc); }, "", true,
                   DynamicButtonStates::checking, {kCannotStart},
                   "InstallScreen: Could not start the task download_description"},
        HostileRow{"news_never_ends", [](json&, data::Settings&) {}, "drip", false, DynamicButtonStates::play, {},
                   "/news.md did not finish within 1500 ms, giving up"},
        HostileRow{"news_too_large", [](json&, data::Settings&) {}, "huge", false, DynamicButtonStates::play, {},
                   "/news.md is larger than 1048576 bytes, giving up"}),
    [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

// News is markdown without raw HTML and without pictures: what the player
// sees is the text as written.
TEST(NewsMarkdown, RawHtmlAndImagesArePlainText) {
    struct Row {
        const char* news;
        const char* shown;  // the plain text of the rendered document
    };
    // Raw HTML stays literal text; image syntax keeps "!" and the alt text but no picture; escapes
    // drop their backslash; links show their text; an autolink stays in angle brackets.
    const Row rows[] = {
        {"<img src=\"http://127.0.0.1:1/x.png\">", "<img src=\"http://127.0.0.1:1/x.png\">"},
        {"<b>bold</b> and <script>x()</script>", "<b>bold</b> and <script>x()</script>"},
        {"<div>\n<img src=x.png>\n</div>", "<div> <img src=x.png> </div>"},
        {"![logo](http://127.0.0.1:1/logo.png)", "!logo"},
        {"![ref]\n\n[ref]: http://127.0.0.1:1/r.png", "!ref"},
        {"\\![escaped](a.png) and \\<b>", "!escaped and <b>"},
        {"**Saturday** 20:00 [Briefing](https://example.org/b)", "Saturday 20:00 Briefing"},
        {"<https://example.org>", "<https://example.org>"},
    };
    for (const Row& r : rows) {
        QTextDocument doc;
        doc.setMarkdown(safe_news_markdown(QString::fromUtf8(r.news)));
        // simplified() folds newlines into spaces, which is why the div row is expected on one
        // line.
        EXPECT_EQ(doc.toPlainText().simplified().toStdString(), r.shown) << r.news;
        // No fragment of the rendered document may be an image.
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                EXPECT_FALSE(it.fragment().charFormat().isImageFormat()) << r.news;
            }
        }
    }
    // Formatting and links still work.
    QTextDocument doc;
    // Bold and a link must still reach the rendered HTML after the filtering.
    doc.setMarkdown(safe_news_markdown(QStringLiteral("**Saturday** [Briefing](https://example.org/b)")));
    EXPECT_TRUE(doc.toHtml().contains(QLatin1String("https://example.org/b")));
    EXPECT_TRUE(doc.toHtml().contains(QLatin1String("font-weight")));
}

}  // namespace
}  // namespace zv::gui

// Runs every test in this file through run_ui_tests.
int main(int argc, char** argv) { return zv::test::run_ui_tests(argc, argv); }
