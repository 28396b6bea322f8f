// The real launcher window against a master server that fails in the ways a
// player meets: each failure ends in exactly one popup of the window's chain
// with the right text, and a file cache that cannot be written leaves the
// background as it is. The window as the player sees it is saved per case
// under build/default/artifacts/launcher_<case>.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkProxyFactory>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "launcher_app.h"
#include "main_widget.h"
#include "launcher_config/launcher_config.h"
#include "support/nginx_fixture.h"
#include "support/ui_loopback_proxy.h"
#include "support/ui_fixtures.h"
#include "support/ui_launcher_bundle.h"
#include "support/ui_log_capture.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/para/para.h"

namespace zv::gui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The popup on screen, its kind (the QML objectName) and what it says.
struct SeenPopup {
    QString kind;
    QString title;
    QString text;       // message or text, as given (markup)
    QString rendered;   // the label's rich text
};

class LauncherFailures : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
        // Whatever the window fetches besides the master server stays on
        // this machine.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
            setenv(name, "http://127.0.0.1:9", 1);
        }
        setenv("no_proxy", "127.0.0.1", 1);
    }

    void TearDown() override {
        para::wait_for_children();
        set_devmode_for_tests(DevMode());
    }

    // Starts the real launcher window against `domain` and runs it until
    // `done` holds (false when it never does), then `inspect`s it and
    // saves the window as the player sees it as launcher_<shot_name>.png.
    bool run_window(const std::string& domain, const std::string& shot_name,
                    const std::function<bool(LauncherApp&)>& done, const std::function<void(LauncherApp&)>& inspect) {
        const json dev = {{"launcher_domain", domain}};
        test::LauncherBundle bundle(dev);
        set_devmode_for_tests(DevMode(dev));
        data::SettingsServices services;
        services.credential_store = std::make_shared<test::MemoryCredentialStore>();
        data::Settings settings(std::vector<std::string>{}, services);
        LauncherApp app(settings);
        if (!app.build()) {
            ADD_FAILURE() << "the window was not built";
            return false;
        }
        const bool reached = test::spin_until([&] { return done(app); }, 30000ms);
        inspect(app);
        const QString artifacts = QStringLiteral(ZV_BUILD_DIR "/artifacts");
        QDir().mkpath(artifacts);
        const QImage shot = app.window()->grabWindow();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(artifacts + QStringLiteral("/launcher_%1.png").arg(QString::fromStdString(shot_name))));
        return reached;
    }

    // Runs the window until a popup is open and a little longer (a second
    // one would show by then); answers every popup of the chain.
    std::vector<SeenPopup> popups_against(const std::string& domain, const std::string& shot_name) {
        std::vector<SeenPopup> seen;
        const bool opened = run_window(
            domain, shot_name,
            [](LauncherApp& app) {
                QObject* current = app.chain().current();
                return current != nullptr && current->property("opened").toBool();
            },
            [&](LauncherApp& app) {
                // The check has ended; give a second popup the time to appear.
                test::spin_for(1500ms);
                for (QObject* popup : app.chain().chain()) {
                    seen.push_back(describe(popup));
                }
            });
        EXPECT_TRUE(opened) << "no popup opened";
        return seen;
    }

    static SeenPopup describe(QObject* popup) {
        SeenPopup p;
        p.kind = popup->objectName();
        p.title = popup->property("title").toString();
        const bool is_error = p.kind == QStringLiteral("error_popup");
        p.text = popup->property(is_error ? "message" : "text").toString();
        auto* content = qvariant_cast<QQuickItem*>(popup->property("contentItem"));
        const QString label_name = is_error ? QStringLiteral("error_message") : QStringLiteral("message_text");
        if (QQuickItem* label = content ? test::find_item(content, label_name) : nullptr) {
            p.rendered = label->property("text").toString();
        }
        return p;
    }

    test::LauncherHome home_;
    test::Sandbox server_root_;
};

TEST_F(LauncherFailures, UnreachableMasterServerShowsOneErrorPopup) {
    // A port where nothing listens any more.
    std::string domain;
    {
        test::NginxServer gone(server_root_.path());
        domain = gone.host() + "/";
        gone.stop();
    }
    test::UiLogCapture log;
    const auto seen = popups_against(domain, "unreachable");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, QStringLiteral("error_popup"));
    EXPECT_EQ(seen[0].title, QStringLiteral("An error occurred"));
    EXPECT_EQ(seen[0].text, QStringLiteral("Downloading metadata: Could not connect to the server."));
    EXPECT_FALSE(log.contains("No window to show"));
}

TEST_F(LauncherFailures, MalformedDocumentShowsTheParseError) {
    server_root_.write("metadata.json", "{\"protocol\": \"1.0\", \"mods\": [");
    test::NginxServer nginx(server_root_.path());
    const auto seen = popups_against(nginx.host() + "/", "malformed");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, QStringLiteral("error_popup"));
    EXPECT_EQ(seen[0].text,
              QStringLiteral("\nFailed to parse metadata received from the master server.\n\n"
                             "Contact the master server owner to fix this issue.\n\n"
                             "If you're the master server owner, consider checking your\n"
                             "metadata.json file with a JSON validator.\n"));
}

TEST_F(LauncherFailures, OutOfDateDocumentShowsTheLinkToTheNewLauncher) {
    server_root_.write("metadata.json", json{{"protocol", "9.0"}, {"mods", json::array()}}.dump());
    test::NginxServer nginx(server_root_.path());
    const auto seen = popups_against(nginx.host() + "/", "out_of_date");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, QStringLiteral("message_popup"));
    EXPECT_EQ(seen[0].title, QStringLiteral("Get the new version of the launcher!"));
    const QString url = QString::fromStdString(launcher_config::config().original_url);
    EXPECT_EQ(seen[0].text, QStringLiteral("\nThis launcher is out of date!\nYou won't be able to download mods until "
                                           "you update to the latest version!\n\nGet it here:\n\n[ref=%1][color=3572b0]"
                                           "%1[/color][/ref]\n")
                                .arg(url));
    EXPECT_TRUE(seen[0].rendered.contains(QStringLiteral("<a href=\"%1\">").arg(url))) << seen[0].rendered.toStdString();
}

TEST_F(LauncherFailures, ReadOnlyFileCacheKeepsTheCurrentBackground) {
    server_root_.write("img/red.png", test::png_bytes(QSize(100, 66), Qt::red));
    test::NginxServer nginx(server_root_.path());
    const std::string background = nginx.url("/img/red.png");
    server_root_.write(
        "metadata.json",
        json{{"protocol", "1.0"},
             {"mods", json::array({{{"foldername", "@zv_core"},
                                    {"torrent-timestamp", "2024-01-01_1704067200"},
                                    {"full_name", "Zorvane Core"}}})},
             {"servers", json::array({{{"name", "Zorvane Main | Altis"},
                                       {"ip", "127.0.0.1"},
                                       {"port", "2302"},
                                       {"background", background}}})}}
            .dump());
    test::ImmutableDir cache(home_.sandbox() / "Zorvane Launcher" / "filecache");
    if (!cache.ok()) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    test::UiLogCapture log;
    const std::string failure = "Background: Could not store the background image in the file cache";
    const bool failed = run_window(
        nginx.host() + "/", "read_only_cache", [&](LauncherApp&) { return log.contains(failure); },
        [&](LauncherApp& app) {
            test::spin_for(500ms);
            auto* main_widget = qobject_cast<MainWidgetController*>(app.main_widget());
            ASSERT_NE(main_widget, nullptr);
            EXPECT_EQ(main_widget->background_path(), MainWidgetController::default_background());
            EXPECT_FALSE(main_widget->fading());
            EXPECT_EQ(app.chain().length(), 0) << "nothing the player must act on";
            EXPECT_TRUE(app.window()->isVisible());
        });
    EXPECT_TRUE(failed);
    EXPECT_EQ(log.count_at(spdlog::level::err, failure), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_.sandbox() / "Zorvane Launcher" / "filecache"),
                            std::filesystem::directory_iterator()),
              0)
        << "no partly written entry";
}

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QNetworkProxyFactory::setApplicationProxyFactory(new zv::test::LoopbackOnly);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
