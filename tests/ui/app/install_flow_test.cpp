// INSTALL through the real launcher window against a community on this
// machine (tools/demo: nginx as master server, opentracker, one aria2c
// seeder per mod): the preparation asks about the missing mods, the player
// answers "download", the files arrive byte-identical to the seeder's and
// PLAY is offered. The window is saved at each stage under
// build/default/artifacts/install_<stage>.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkProxyFactory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "install_screen.h"
#include "launcher_app.h"
#include "mod_dialogs.h"
#include "sync/mod_manager.h"
#include "support/sandbox.h"
#include "support/ui_fixtures.h"
#include "support/ui_launcher_bundle.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/para/para.h"

namespace zv::gui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every regular file below `root`, by relative path.
std::map<std::string, std::string> tree_files(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            out[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
        }
    }
    return out;
}

// The demo community, served while the object lives. Its data is kept in
// the build directory between runs (generated once).
class DemoCommunity {
public:
    DemoCommunity() {
        root_ = fs::path(ZV_BUILD_DIR) / "demo-community";
        const fs::path ready = ready_dir_.path() / "ready.json";
        process_ = test::ChildProcess({"/usr/bin/python3", ZV_SOURCE_DIR "/tools/demo/demo.py", "serve",
                                       root_.string(), "--ready", ready.string()},
                                      {}, ready_dir_.path() / "demo.log");
        up_ = test::wait_for([&] { return fs::exists(ready); }, 300s, 100ms);
        if (up_) {
            info_ = json::parse(read_file(ready));
        }
    }
    ~DemoCommunity() {
        hold(false);
        process_.stop(SIGTERM, 20s);
    }

    bool up() const { return up_; }
    json devmode() const { return info_.value("devmode", json::object()); }
    fs::path seeded_mod(const std::string& folder) const { return root_ / "data" / "mods" / folder; }
    std::string log() const { return read_file(ready_dir_.path() / "demo.log"); }
    // Holds (SIGSTOP) or lets go (SIGCONT) the master server and every seeder:
    // on loopback a download takes less than a second, too short to be seen.
    void hold(bool held) const {
        const json all = info_.value("pids", json::object());
        for (const auto& [name, pid] : all.items()) {
            if (name.rfind("seed", 0) != 0 && name != "nginx") {
                continue;
            }
            // nginx serves from its worker, a child of the one started.
            std::istringstream children(read_file(fmt::format("/proc/{0}/task/{0}/children", pid.get<int>())));
            std::vector<int> pids{pid.get<int>()};
            for (int child = 0; children >> child;) {
                pids.push_back(child);
            }
            for (int each : pids) {
                ::kill(each, held ? SIGSTOP : SIGCONT);
            }
        }
    }

private:
    test::Sandbox ready_dir_;
    fs::path root_;
    test::ChildProcess process_;
    json info_;
    bool up_ = false;
};

void save_shot(LauncherApp& app, const QString& name) {
    const QString artifacts = QStringLiteral(ZV_BUILD_DIR "/artifacts");
    QDir().mkpath(artifacts);
    const QImage shot = app.window()->grabWindow();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(artifacts + QStringLiteral("/install_%1.png").arg(name)));
}

class InstallFlow : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
            setenv(name, "http://127.0.0.1:9", 1);
        }
        setenv("no_proxy", "127.0.0.1", 1);
    }
    void TearDown() override {
        para::wait_for_children();
        set_devmode_for_tests(DevMode());
    }

    test::LauncherHome home_;
    test::Sandbox moddir_;
};

TEST_F(InstallFlow, MissingModsAreDownloadedAfterTheSearchDialogAndPlayIsOffered) {
    DemoCommunity community;
    ASSERT_TRUE(community.up()) << community.log();
    const json dev = community.devmode();
    test::LauncherBundle bundle(dev);
    set_devmode_for_tests(DevMode(dev));

    data::SettingsServices services;
    services.credential_store = std::make_shared<test::MemoryCredentialStore>();
    data::Settings settings(std::vector<std::string>{}, services);
    settings.set("launcher_moddir", moddir_.path().string());
    // Slow enough that the window shows the download under way.
    settings.set("max_download_speed", 20000);
    LauncherApp app(settings);
    ASSERT_TRUE(app.build());
    auto* screen = qobject_cast<InstallScreenController*>(
        app.engine().rootContext()->contextProperty(QStringLiteral("install_screen_controller")).value<QObject*>());
    ASSERT_NE(screen, nullptr);

    // The check ends with INSTALL offered.
    ASSERT_TRUE(test::spin_until(
        [&] {
            return screen->get_action_button_state() == view::DynamicButtonStates::install &&
                   screen->action_button_enabled();
        },
        60s))
        << screen->status_label().toStdString();
    const std::vector<sync::Mod> wanted = screen->mod_manager().get_mod_copies({.only_selected = true});
    ASSERT_FALSE(wanted.empty());

    screen->on_action_button_release();

    // The preparation asks about the missing mods.
    QObject* dialog = nullptr;
    ASSERT_TRUE(test::spin_until(
        [&] {
            QObject* current = app.chain().current();
            if (current && current->objectName() == QStringLiteral("mod_search_box") &&
                current->property("opened").toBool()) {
                dialog = current;
            }
            return dialog != nullptr;
        },
        60s))
        << screen->status_label().toStdString();
    auto* logic = qvariant_cast<ModSearchBoxLogic*>(dialog->property("logic"));
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(logic->continue_label(), QStringLiteral("Download missing"));
    QStringList listed;
    for (const QVariant& row : logic->mods()) {
        listed.append(row.toMap().value(QStringLiteral("name")).toString());
    }
    for (const auto& mod : wanted) {
        EXPECT_TRUE(listed.contains(QString::fromStdString(mod.foldername))) << mod.foldername;
    }
    test::spin_for(300ms);
    save_shot(app, QStringLiteral("search_dialog"));

    // "download" through the dialog's own button.
    auto* content = qvariant_cast<QQuickItem*>(dialog->property("contentItem"));
    ASSERT_NE(content, nullptr);
    QQuickItem* button = test::find_item(content, QStringLiteral("continue_button"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Download missing"));
    QMetaObject::invokeMethod(button, "clicked");

    // Mid-download: the status line, the figures and the bar move. The
    // community runs in short bursts until the window has shown some.
    community.hold(true);
    bool seen_progress = false;
    auto mid_download = [&] {
        return screen->is_para_running("sync") && screen->progress() > 1 &&
               screen->status_box().contains(QStringLiteral(" left at "));
    };
    for (int burst = 0; burst < 60 && !seen_progress; ++burst) {
        community.hold(false);
        test::spin_for(100ms);
        community.hold(true);
        seen_progress = test::spin_until(mid_download, 1500ms);
    }
    EXPECT_TRUE(seen_progress) << screen->status_label().toStdString() << " / "
                               << screen->status_box().toStdString();
    if (seen_progress) {
        save_shot(app, QStringLiteral("downloading"));
        EXPECT_TRUE(screen->status_label().contains(QStringLiteral("complete"))) << screen->status_label().toStdString();
    }
    community.hold(false);

    // PLAY once everything is there.
    ASSERT_TRUE(test::spin_until(
        [&] {
            return screen->get_action_button_state() == view::DynamicButtonStates::play &&
                   screen->action_button_enabled();
        },
        300s))
        << screen->status_label().toStdString() << " / " << screen->status_box().toStdString();
    EXPECT_EQ(screen->status_label(), QStringLiteral("Ready to play"));
    EXPECT_EQ(app.chain().length(), 0);
    test::spin_for(300ms);
    save_shot(app, QStringLiteral("ready_to_play"));

    for (const auto& mod : wanted) {
        const auto got = tree_files(moddir_.path() / mod.foldername);
        const auto expected = tree_files(community.seeded_mod(mod.foldername));
        EXPECT_FALSE(expected.empty()) << mod.foldername;
        EXPECT_TRUE(got == expected) << mod.foldername << ": " << got.size() << " files, expected "
                                     << expected.size();
    }
    screen->on_application_stop();
}

}  // namespace
}  // namespace zv::gui

namespace {

// Whatever the window fetches from elsewhere than 127.0.0.1 (the news and
// statistics of the built-in configuration) goes to a proxy that is not
// there, so no request or name lookup leaves the machine.
class LoopbackOnly : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        if (query.peerHostName() == QLatin1String("127.0.0.1")) {
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9)};
    }
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QNetworkProxyFactory::setApplicationProxyFactory(new LoopbackOnly);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
