// PLAY through the real launcher window on the demo community (tools/demo):
// the mods are installed, then PLAY starts the stand-in game through the
// stand-in Steam with the mods and the server, and the stand-in TeamSpeak
// client with the community's server; seeding stops while the game runs
// and comes back, with the action button, once it has ended. PLAY is
// refused while Bohemia Interactive's launcher runs. The window is saved
// under build/default/artifacts/play_<stage>.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQuickWindow>

#include <csignal>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "install_screen.h"
#include "launcher_app.h"
#include "mod_dialogs.h"
#include "play_action.h"
#include "support/demo_community.h"
#include "support/sandbox.h"
#include "support/ui_fixtures.h"
#include "support/ui_launcher_bundle.h"
#include "support/ui_loopback_proxy.h"
#include "sync/mod_manager.h"
#include "third_party/launch.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/para/para.h"
#include "utils/platform/system_processes.h"

namespace zv::gui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Grabs the launcher window and writes it as play_<name>.png under the build's artifacts folder,
// creating the folder first. A null grab fails through ASSERT, which in a void helper only returns
// from the helper, so the calling test carries on.
void save_shot(LauncherApp& app, const QString& name) {
    const QString artifacts = QStringLiteral(ZV_BUILD_DIR "/artifacts");
    QDir().mkpath(artifacts);
    const QImage shot = app.window()->grabWindow();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(artifacts + QStringLiteral("/play_%1.png").arg(name)));
}

// Ends every process started from `executable`.
void end_processes_of(const fs::path& executable) {
    for (const auto& process : platform::list_processes()) {
        // Entries whose executable path the listing could not read are skipped. Paths are compared
        // with fs::path equality, so they must match exactly. SIGTERM only asks the process to
        // end, and nothing here waits for it to go.
        if (process.executable_path && fs::path(*process.executable_path) == executable) {
            ::kill(static_cast<pid_t>(process.pid), SIGTERM);
        }
    }
}

// Fixture that starts the demo community, builds the real launcher window on it and drives INSTALL
// until PLAY is offered and the "sync" task seeds, so each test starts from a ready-to-play
// screen. Members are built in declaration order, which record_ relies on to read scratch_.
class PlayFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // No session bus can be reached, and every proxy variable points at a loopback address, so
        // child processes cannot route requests through a system proxy.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
            setenv(name, "http://127.0.0.1:9", 1);
        }
        setenv("no_proxy", "127.0.0.1", 1);
        // The stand-ins record where the test reads, run without a window
        // until ended, and the TeamSpeak one answers on a port of its own.
        setenv("ZV_STANDIN_RECORD", record_.c_str(), 1);
        setenv("ZV_STANDIN_NO_WINDOW", "1", 1);
        // An exit timer left over in the environment is removed, so the game program stays up
        // until end_processes_of ends it.
        unsetenv("ZV_STANDIN_EXIT_AFTER_MS");
        setenv("ZV_STANDIN_CLIENTQUERY_PORT", "0", 1);
        // The community must be up before the paths under standins() mean anything; its log is
        // printed with any failure.
        ASSERT_TRUE(community_.up()) << community_.log();
        game_ = community_.standins() / "Arma 3" / "arma3_x64.exe";
        teamspeak_ = community_.standins() / "TeamSpeak 3 Client" / "ts3client_linux_amd64";
        // Only the game binary is checked; if it is missing, the programs under standins() were
        // not built and nothing else can pass.
        ASSERT_TRUE(fs::exists(game_)) << "the stand-ins could not be built: " << community_.log();
        // The same devmode JSON goes to the LauncherBundle and to set_devmode_for_tests, so child
        // processes and this process point at the same community.
        const json dev = community_.devmode();
        bundle_ = std::make_unique<test::LauncherBundle>(dev);
        set_devmode_for_tests(DevMode(dev));
        data::SettingsServices services;
        // Credentials are kept in a memory store for the test.
        services.credential_store = std::make_shared<test::MemoryCredentialStore>();
        settings_ = std::make_unique<data::Settings>(std::vector<std::string>{}, services);
        // Mods install into this fixture's own sandbox, which the PLAY test later joins into the
        // expected -mod= paths.
        settings_->set("launcher_moddir", moddir_.path().string());
        app_ = std::make_unique<LauncherApp>(*settings_);
        // build() must succeed before the controller can be read from the QML root context.
        ASSERT_TRUE(app_->build());
        // qobject_cast gives null if the context property is missing or holds another type, and
        // the next line fails on that.
        screen_ = qobject_cast<InstallScreenController*>(
            app_->engine().rootContext()->contextProperty(QStringLiteral("install_screen_controller")).value<QObject*>());
        ASSERT_NE(screen_, nullptr);
        // Up to 60 s for an enabled INSTALL button; the status label is printed if it never comes.
        ASSERT_TRUE(test::spin_until(
            [&] {
                return screen_->get_action_button_state() == view::DynamicButtonStates::install &&
                       screen_->action_button_enabled();
            },
            60s))
            << screen_->status_label().toStdString();

        // INSTALL, answering the search dialog with "download".
        screen_->on_action_button_release();
        // Pressing INSTALL opens the mod search dialog, which has to be answered before anything
        // downloads.
        QObject* dialog = wait_for_popup(QStringLiteral("mod_search_box"), 60s);
        ASSERT_NE(dialog, nullptr);
        // The download button is found by objectName inside the popup's contentItem; if there is
        // no contentItem, download stays null and the assert fails.
        auto* content = qvariant_cast<QQuickItem*>(dialog->property("contentItem"));
        QQuickItem* download = content ? test::find_item(content, QStringLiteral("continue_button")) : nullptr;
        ASSERT_NE(download, nullptr);
        // Emits the button's clicked signal directly instead of simulating a press.
        QMetaObject::invokeMethod(download, "clicked");
        // Downloading and installing the demo mods may take up to 300 s before an enabled PLAY
        // appears.
        ASSERT_TRUE(test::spin_until([&] { return play_offered(); }, 300s)) << screen_->status_label().toStdString();
        // The default policy seeds while the game does not run.
        ASSERT_EQ(settings_->get("seeding_type"), json("while_not_playing"));
        // Seeding counts as running once a task named "sync" exists (see seeding()).
        ASSERT_TRUE(test::spin_until([&] { return seeding(); }, 30s));
    }
    // Order matters: the launched game and voice-client processes are ended first, then the
    // running task is asked to stop while screen_ is still valid, then the app is destroyed and
    // child processes are reaped before the global devmode is cleared. screen_ is null if SetUp
    // failed before finding it.
    void TearDown() override {
        end_processes_of(game_);
        end_processes_of(teamspeak_);
        if (screen_) {
            screen_->on_application_stop();
        }
        app_.reset();
        para::wait_for_children();
        set_devmode_for_tests(DevMode());
        // Only the three variables aimed at the recording programs are removed; the proxy and bus
        // variables from SetUp stay set for the rest of the process.
        for (const char* name : {"ZV_STANDIN_RECORD", "ZV_STANDIN_NO_WINDOW", "ZV_STANDIN_CLIENTQUERY_PORT"}) {
            unsetenv(name);
        }
    }

    // The PLAY state alone is not enough: while the game runs, the button still shows PLAY but is
    // disabled.
    bool play_offered() const {
        return screen_->get_action_button_state() == view::DynamicButtonStates::play &&
               screen_->action_button_enabled();
    }
    // Seeding is taken to mean that a task named "sync" is running.
    bool seeding() const { return screen_->is_para_running("sync"); }

    // The popup of objectName `kind` once it is on screen, or null.
    QObject* wait_for_popup(const QString& kind, std::chrono::milliseconds timeout) {
        // Only the front of the app's popup chain is checked, so a popup queued behind another one
        // is not found. It must also report opened=true. On timeout, spin_until's result is
        // ignored and null is returned.
        QObject* popup = nullptr;
        test::spin_until(
            [&] {
                QObject* current = app_->chain().current();
                if (current && current->objectName() == kind && current->property("opened").toBool()) {
                    popup = current;
                }
                return popup != nullptr;
            },
            timeout);
        return popup;
    }

    // The starts the stand-ins recorded, by program name.
    std::vector<json> starts_of(const std::string& name) const {
        // Re-reads the whole record file on every call, one JSON object per line. An empty file
        // gives an empty list, and a record without "name" counts as "".
        std::vector<json> out;
        std::istringstream in(test::read_file(record_));
        for (std::string line; std::getline(in, line);) {
            const json start = json::parse(line);
            if (start.value("name", "") == name) {
                out.push_back(start);
            }
        }
        return out;
    }

    test::LauncherHome home_;
    test::Sandbox moddir_;
    test::Sandbox scratch_;
    // Built from scratch_, which works only because scratch_ is declared above this member.
    fs::path record_ = scratch_ / "starts.jsonl";
    test::DemoCommunity community_;
    fs::path game_;
    fs::path teamspeak_;
    std::unique_ptr<test::LauncherBundle> bundle_;
    std::unique_ptr<data::Settings> settings_;
    std::unique_ptr<LauncherApp> app_;
    // Raw pointer read from the QML context. TearDown uses it before app_ is reset.
    InstallScreenController* screen_ = nullptr;
};

// What PLAY asks the game start for, from the document's records.
TEST(PlayRequest, TakesTheServersChoicesOverTheDocumentsAndDefaultsBattleyeOn) {
    // Builds a Mod with only its folder name and its optional and selected flags set.
    const auto mod = [](const char* folder, bool optional = false, bool selected = false) {
        sync::Mod m;
        m.foldername = folder;
        m.optional = optional;
        m.selected = selected;
        return m;
    };
    // Every server has the same address, port, password, one cDLC with a compat addon and three
    // mods: one required, one optional and not chosen, one optional and chosen. Only the name,
    // BattlEye and TeamSpeak values differ.
    const auto server = [&](const char* name, std::optional<bool> battleye, json teamspeak) {
        sync::Server s;
        s.name = name;
        s.ip = "10.0.0.7";
        s.port = "2302";
        s.password = "pw";
        s.battleye = battleye;
        s.teamspeak = std::move(teamspeak);
        s.mods = {mod("@Server"), mod("@Extra", true, false), mod("@Chosen", true, true)};
        s.cdlcs = json::array({{{"name", "gm"}, {"compat_addon_name", "@gm_compat"}, {"compat_addon_url", "https://x"}}});
        return s;
    };
    // selected is written to "selected_server"; the top_* fields are document-level values;
    // battleye and teamspeak are what the request must hold; connects says whether server address,
    // password, mods and cDLCs are expected.
    struct Row {
        const char* name;
        json selected;
        json top_battleye;
        json top_teamspeak;
        std::optional<bool> battleye;
        std::vector<std::string> teamspeak;
        bool connects;
    };
    // Traces: "off" has the server at false and the document at true, which gives false. "unsaid"
    // has both absent, which gives nullopt. "own ts" uses the server's list instead of "ts.top"
    // and takes the document's true. With no selected server, the document's false is not used and
    // battleye stays empty. A plain string and a one-element array both give {"ts.top"}.
    const Row rows[] = {
        {"the server's BattlEye off wins", "off", true, "ts.top", false, {"ts.top"}, true},
        {"neither level says: absent, which starts with BattlEye", "unsaid", nullptr, "ts.top", std::nullopt,
         {"ts.top"}, true},
        {"the server's own TeamSpeak links", "own ts", true, "ts.top", true, {"ts.a:9987", "ts.b"}, true},
        {"no server: base mods, document's links, BattlEye on", nullptr, false, json::array({"ts.top"}),
         std::nullopt, {"ts.top"}, false},
    };
    // Each row gets fresh settings and a fresh manager, so no selection carries over between rows.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        data::Model settings(data::settings_fields());
        sync::ModManager manager(settings);
        // The document holds one base mod and the three servers above. Mods and servers go in
        // through their JSON conversions.
        manager.take_over(json{{"mods", json::array({json(mod("@Base"))})},
                               {"servers", json::array({json(server("off", false, nullptr)),
                                                        json(server("unsaid", std::nullopt, nullptr)),
                                                        json(server("own ts", std::nullopt,
                                                                    json::array({"ts.a:9987", "ts.b"})))})},
                               {"launcher", nullptr},
                               {"teamspeak", row.top_teamspeak},
                               {"battleye", row.top_battleye}});
        // The selection is set after take_over, so play_request reads it against the loaded
        // servers.
        settings.set("selected_server", row.selected);
        const auto request = play_request(manager);
        EXPECT_EQ(request.battleye, row.battleye);
        EXPECT_EQ(request.teamspeak_urls, row.teamspeak);
        if (row.connects) {
            // Order is the document's base mods, then the server's required mod, then the chosen
            // optional one; @Extra, optional and not chosen, is left out.
            EXPECT_EQ(request.mod_folders, (std::vector<std::string>{"@Base", "@Server", "@Chosen"}));
            EXPECT_EQ(request.ip, "10.0.0.7");
            EXPECT_EQ(request.port, "2302");
            EXPECT_EQ(request.password, "pw");
            ASSERT_EQ(request.cdlcs.size(), 1U);
            EXPECT_EQ(request.cdlcs[0].compat_addon_name, "@gm_compat");
        } else {
            EXPECT_EQ(request.mod_folders, std::vector<std::string>{"@Base"});
            // Without a server, ip, port and password are all empty optionals.
            EXPECT_FALSE(request.ip || request.port || request.password);
            EXPECT_TRUE(request.cdlcs.empty());
        }
    }
}

TEST_F(PlayFlow, PlayStartsTheGameWithModsAndServerAndSeedingWaitsForItsEnd) {
    // The expected -mod= value is each selected mod's folder under moddir_, joined by ';' with no
    // trailing separator.
    const sync::Server* server = screen_->mod_manager().get_selected_server();
    ASSERT_NE(server, nullptr);
    std::string mods;
    for (const auto& mod : screen_->mod_manager().get_mod_copies({.only_selected = true})) {
        mods += (mods.empty() ? "" : ";") + (moddir_.path() / mod.foldername).string();
    }
    EXPECT_NE(mods.find("@ZV_Core"), std::string::npos);
    EXPECT_NE(mods.find("@ZV_Terrain"), std::string::npos);
    // @ZV_Music is optional and was not chosen during INSTALL.
    EXPECT_EQ(mods.find("@ZV_Music"), std::string::npos) << "an optional mod the player did not choose";

    // Pressing the action button in the PLAY state starts the game.
    screen_->on_action_button_release();

    // Steam does not run, so the stand-in Steam is asked and hands the
    // start on to the stand-in game.
    ASSERT_TRUE(test::spin_until([&] { return !starts_of("arma3_x64.exe").empty(); }, 30s))
        << test::read_file(record_);
    // at(0) throws if nothing was recorded, which gtest reports as a failure of this test.
    const json steam = starts_of("steam").at(0);
    EXPECT_EQ(steam["args"].at(0), "-applaunch");
    EXPECT_EQ(steam["args"].at(1), "107410");
    const json game = starts_of("arma3_x64.exe").at(0);
    // The game must run with its own folder as the working directory.
    EXPECT_EQ(fs::path(game.value("cwd", "")), game_.parent_path());
    // The arguments must match exactly, including their order.
    const json expected_args = json::array({"-nosplash", "-skipIntro", "-mod=" + mods, "-connect=" + server->ip,
                                            "-port=" + server->port, "-noPause"});
    EXPECT_EQ(game["args"], expected_args);
    // TeamSpeak is started with the community's server.
    ASSERT_TRUE(test::spin_until([&] { return !starts_of("ts3client_linux_amd64").empty(); }, 10s));
    // The voice client gets exactly one argument: the community's server URL.
    EXPECT_EQ(starts_of("ts3client_linux_amd64").at(0)["args"], json::array({"ts3server://127.0.0.1:9987"}));

    // While it runs: no seeding, no action button, nothing to tell.
    EXPECT_TRUE(test::spin_until([&] { return !seeding() && screen_->para() == nullptr; }, 30s));
    EXPECT_FALSE(screen_->action_button_enabled());
    EXPECT_EQ(screen_->get_action_button_state(), view::DynamicButtonStates::play);
    // Holds for 2 s to check that seeding is not restarted while the game process still exists.
    test::spin_for(2s);
    EXPECT_FALSE(seeding()) << "seeding came back while the game runs";
    EXPECT_FALSE(screen_->action_button_enabled());
    // A chain length of 0 means no popup was raised.
    EXPECT_EQ(app_->chain().length(), 0);
    save_shot(*app_, QStringLiteral("game_running"));

    // The player quits the game.
    end_processes_of(game_);
    // Once the game process is gone, an enabled PLAY must return first, and then the "sync" task
    // must run again.
    EXPECT_TRUE(test::spin_until([&] { return play_offered(); }, 30s));
    EXPECT_TRUE(test::spin_until([&] { return seeding(); }, 30s));
    save_shot(*app_, QStringLiteral("after_game"));
}

TEST_F(PlayFlow, PlayIsRefusedWhileBohemiasLauncherRuns) {
    // A copy of /bin/sleep under the game launcher's file name makes the process table show that
    // launcher; it sleeps for 600 s.
    const fs::path launcher = scratch_ / "arma3launcher.exe";
    fs::copy_file("/bin/sleep", launcher);
    test::ChildProcess running({launcher.string(), "600"});
    // Between fork and exec the child still bears this test's name: press
    // PLAY only once the process table shows Bohemia's launcher.
    ASSERT_TRUE(test::spin_until([] { return third_party::arma3_launcher_running(); }, 10s));
    // Keeps the current task so that the test can check afterwards that PLAY neither replaced nor
    // restarted it.
    const auto task = screen_->para();

    screen_->on_action_button_release();

    // The refusal must arrive as an error popup carrying this exact message.
    QObject* popup = wait_for_popup(QStringLiteral("error_popup"), 10s);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->property("message").toString(), QStringLiteral("Close Bohemia Interactive Arma 3 Launcher first!"));
    save_shot(*app_, QStringLiteral("refused"));
    // Nothing was started and seeding goes on as before.
    test::spin_for(1500ms);
    EXPECT_TRUE(starts_of("steam").empty());
    EXPECT_TRUE(starts_of("arma3_x64.exe").empty());
    // The same Para pointer means the seeding task was not replaced.
    EXPECT_EQ(screen_->para(), task);
    EXPECT_TRUE(seeding());
    EXPECT_TRUE(screen_->action_button_enabled());
}

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) {
    // The QGuiApplication must exist before any test builds a window or grabs one.
    QGuiApplication app(argc, argv);
    // Qt takes ownership of the factory. It is installed before any test runs, so all the
    // launcher's Qt network requests go through it.
    QNetworkProxyFactory::setApplicationProxyFactory(new zv::test::LoopbackOnly);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
