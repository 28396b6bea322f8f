// The launcher window's real layouts on the offscreen platform: every
// identifier the controllers and tests rely on, the window size, the action
// button's labels per state, a screenshot of the install screen
// (build/default/artifacts/install_screen.png), news that loads nothing, a
// window that draws nothing once idle, and one that starts hidden.
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>

#include "gui/launcher_screens.h"
#include "gui/qt_scheduler.h"
#include "support/nginx_fixture.h"
#include "support/ui_fixtures.h"
#include "support/ui_launcher_bundle.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/para/para.h"

Q_IMPORT_QML_PLUGIN(Zorvane_LauncherPlugin)

namespace zv::gui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using view::DynamicButtonStates;

// Each test builds a fresh server root, local nginx, launcher bundle, settings, QML engine and
// screens. Members are destroyed in reverse order of declaration, so engine_ outlives screens_,
// which was built from its root context, and scheduler_ outlives settings_ and screens_, which use
// it.
class LauncherWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server is started before news.md is written because the news embeds URLs built from
        // the server's address.
        nginx_ = std::make_unique<test::NginxServer>(server_root_.path());
        // The pictures in the news must never be fetched.
        server_root_.write("news.md",
                           "**Operation Nightfall** starts Saturday at 20:00 UTC.\n\n"
                           "New modpack *Bravo* is live: CUP Terrains updated, "
                           "TFAR radios on every vehicle.\n\nSee you on the field!\n\n"
                           "<img src=\"" + nginx_->url("/raw.png") + "\"> ![map](" + nginx_->url("/md.png") + ")");
        // The master server's metadata has one mod and two servers; the first server's name is
        // what selected_server is expected to show once checking ends.
        const json doc = {
            {"protocol", "1.0"},
            {"mods", json::array({{{"foldername", "@zv_core"},
                                   {"torrent-timestamp", "2024-01-01_1704067200"},
                                   {"full_name", "Zorvane Core"}}})},
            {"servers", json::array({{{"name", "Zorvane Main | Altis"}, {"ip", "127.0.0.1"}, {"port", "2302"}},
                                     {{"name", "Zorvane Training"}, {"ip", "127.0.0.1"}, {"port", "2402"}}})},
        };
        server_root_.write("metadata.json", doc.dump());
        // Dev mode points the launcher domain at the local server, so the bundle and the global
        // dev mode both resolve to nginx; TearDown puts the default DevMode back.
        const json dev = {{"launcher_domain", nginx_->host() + "/"}};
        bundle_ = std::make_unique<test::LauncherBundle>(dev);
        set_devmode_for_tests(DevMode(dev));
        // The global scheduler is set for the test's lifetime and cleared to nullptr in TearDown.
        set_default_scheduler(&scheduler_);
        data::SettingsServices services;
        // Credentials are kept in an in-memory store so the settings touch no other store.
        services.credential_store = std::make_shared<test::MemoryCredentialStore>();
        settings_ = std::make_unique<data::Settings>(std::vector<std::string>{}, services);

        // Only the URLs and build id are overridden; stats_url is the server root, url("").
        InstallScreenConfig config = InstallScreenConfig::from_config();
        config.news_url = nginx_->url("/news.md");
        config.stats_url = nginx_->url("");
        // The footer shows the first seven characters of this id in upper case, "1A2B3C4", as the
        // first test checks.
        config.build_id = "1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5";
        screens_ = std::make_unique<LauncherScreens>(*engine_.rootContext(), *settings_, scheduler_, nullptr,
                                                     InstallScreenServices{}, config);
    }

    // Loads the launcher window; a hidden one never draws a frame, as a
    // window started minimized.
    void open_window(bool visible) {
        // Setting the minimum and maximum equal to the size fixes the window at 1000x666. The
        // Loader takes its source from main_widget_layout, looked up through the root context that
        // LauncherScreens was given.
        engine_.loadData(QByteArray(R"(
import QtQuick
import QtQuick.Window
Window {
    objectName: "launcher_window"
    width: 1000; height: 666
    minimumWidth: width; maximumWidth: width
    minimumHeight: height; maximumHeight: height
    visible: )") + (visible ? "true" : "false") + R"(
    color: "#101418"
    Loader { anchors.fill: parent; source: main_widget_layout }
})");
        // ASSERT in a void helper only returns from the helper, so callers wrap open_window in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(engine_.rootObjects().size(), 1);
        window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
        ASSERT_TRUE(window_);
        if (visible) {
            // Only a visible window is waited on; a hidden one is never exposed and the wait would
            // fail.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        }
        // The counter is connected after exposure, so frames drawn before this point are not
        // counted; the hidden-window test expects it to stay 0.
        QObject::connect(window_, &QQuickWindow::frameSwapped, window_, [this] { ++frames_; });
    }

    // Counts logged requests whose URI matches exactly, so "/raw.png" does not match "/raw.png?x".
    int requests_for(const std::string& uri) const {
        int n = 0;
        for (const auto& r : nginx_->requests()) {
            n += r.uri == uri ? 1 : 0;
        }
        return n;
    }

    // The root objects are deleted before screens_ is reset, because their bindings read the
    // controllers. Background work is waited for before dev mode and the scheduler are reset.
    void TearDown() override {
        // The window goes first: its bindings refer to the controllers.
        for (QObject* root : engine_.rootObjects()) {
            delete root;
        }
        screens_.reset();
        para::wait_for_children();
        set_devmode_for_tests(DevMode());
        set_default_scheduler(nullptr);
    }

    // Looks an item up by objectName under the content item and returns nullptr when it is absent,
    // which the identifier loop relies on.
    QQuickItem* item(const char* name) { return test::find_item(window_->contentItem(), QString::fromLatin1(name)); }

    test::LauncherHome home_;
    test::Sandbox server_root_;
    std::unique_ptr<test::NginxServer> nginx_;
    std::unique_ptr<test::LauncherBundle> bundle_;
    QtScheduler scheduler_;
    std::unique_ptr<data::Settings> settings_;
    QQmlApplicationEngine engine_;
    std::unique_ptr<LauncherScreens> screens_;
    QQuickWindow* window_ = nullptr;
    int frames_ = 0;
};

TEST_F(LauncherWindowTest, IdentifiersSizeLabelsAndScreenshot) {
    ASSERT_NO_FATAL_FAILURE(open_window(true));
    EXPECT_EQ(window_->size(), QSize(1000, 666));
    for (const char* name :
         {"main_widget", "background", "background_new", "screen_manager", "install_screen", "pref_screen",
          "action_button", "status_label", "status_box", "progress_bar", "status_image", "footer_label",
          "selected_server", "server_list_scrolled", "options_button", "make_torrent", "news_label", "content"}) {
        EXPECT_NE(item(name), nullptr) << name;
    }
    // The news label's content property must point at the same item named "content".
    EXPECT_EQ(item("news_label")->property("content").value<QQuickItem*>(), item("content"));

    // The real flow reaches INSTALL with the news shown.
    InstallScreenController& controller = screens_->install_screen();
    // The real check runs against nginx and can be slow, so the wait allows up to 30 s. News
    // counts as shown only when its opacity is fully 1.0 and its text is non-empty.
    ASSERT_TRUE(test::spin_until(
        [&] {
            return !controller.is_para_running() &&
                   controller.get_action_button_state() == DynamicButtonStates::install &&
                   controller.news_content_opacity() == 1.0 && !controller.news_text().isEmpty();
        },
        30000ms));
    EXPECT_EQ(item("footer_label")->property("text").toString(), QStringLiteral("VERSION: 1.21.0 | BUILD: 1A2B3C4"));
    EXPECT_EQ(item("selected_server")->property("text").toString(), QStringLiteral("Zorvane Main | Altis"));
    EXPECT_TRUE(item("action_button")->isEnabled());
    EXPECT_FALSE(item("status_image_picture")->isVisible());

    // News shows its pictures as text and fetched none of them.
    EXPECT_TRUE(item("content")->property("text").toString().contains(QStringLiteral("\\<img src=")));
    EXPECT_EQ(requests_for("/raw.png"), 0);
    EXPECT_EQ(requests_for("/md.png"), 0);

    // Idle: once the server list has folded, nothing is drawn any more.
    ASSERT_TRUE(test::spin_until([&] { return !controller.server_list_animating(); }));
    ASSERT_TRUE(test::spin_until([&] { return !controller.server_list()->querying(); }, 30000ms));
    test::spin_for(300ms);
    const int frames = frames_;
    test::spin_for(1000ms);
    EXPECT_EQ(frames_, frames) << "frames drawn while idle";

    // A progress value of 35 makes the screenshot show a partly filled bar.
    controller.set_progress(35);
    test::spin_for(100ms);
    const QString artifacts = QStringLiteral(ZV_BUILD_DIR "/artifacts");
    QDir().mkpath(artifacts);
    const QImage shot = window_->grabWindow();
    EXPECT_EQ(shot.size(), QSize(1000, 666));
    EXPECT_TRUE(shot.save(artifacts + QStringLiteral("/install_screen.png")));

    struct Row {
        DynamicButtonStates state;
        const char* label;
    };
    // Each state is set and its label read back at once, so the text binding must update
    // synchronously.
    for (const Row& r : {Row{DynamicButtonStates::checking, "CHECKING..."}, Row{DynamicButtonStates::install, "INSTALL"},
                         Row{DynamicButtonStates::play, "PLAY"}, Row{DynamicButtonStates::self_upgrade, "UPGRADE"}}) {
        controller.set_action_button_state(r.state);
        EXPECT_EQ(item("action_button")->property("text").toString(), QString::fromLatin1(r.label));
    }

    // The options button shows the preferences screen.
    screens_->main_widget().set_current_screen(QStringLiteral("pref_screen"));
    test::spin_for(50ms);
    EXPECT_EQ(item("screen_manager")->property("currentIndex").toInt(), 1);
}

// The metadata ends inside the mods array, so parsing it fails and the status shows the attention
// image.
TEST_F(LauncherWindowTest, AFailureShowsItsWholeText) {
    server_root_.write("metadata.json", "{\"protocol\": \"1.0\", \"mods\": [");
    ASSERT_NO_FATAL_FAILURE(open_window(true));
    InstallScreenController& controller = screens_->install_screen();
    ASSERT_TRUE(test::spin_until(
        [&] {
            return !controller.is_para_running() &&
                   controller.status_image()->loaded_image_name() == QStringLiteral("attention");
        },
        30000ms));
    // A short pause lets the label lay out before its truncated property is read.
    test::spin_for(100ms);
    // The first line whole, the rest below it, not a cut-off tail.
    QQuickItem* label = item("status_label");
    EXPECT_EQ(label->property("text").toString(),
              QStringLiteral("Failed to parse metadata received from the master server."));
    EXPECT_FALSE(label->property("truncated").toBool());
    EXPECT_TRUE(item("status_box")->property("text").toString().startsWith(
        QStringLiteral("Contact the master server owner to fix this issue.")));
    // All of it while the pointer is over the status.
    EXPECT_FALSE(item("status_full")->isVisible());
    // The point is the label's horizontal middle, 5 px below its top, in scene coordinates for
    // QTest.
    const QPointF over = label->mapToScene(QPointF(label->width() / 2, 5));
    QTest::mouseMove(window_, over.toPoint());
    ASSERT_TRUE(test::spin_until([&] { return item("status_full")->isVisible(); }));
    EXPECT_TRUE(controller.status_full().endsWith(QStringLiteral("metadata.json file with a JSON validator.")));

    const QString artifacts = QStringLiteral(ZV_BUILD_DIR "/artifacts");
    QDir().mkpath(artifacts);
    EXPECT_TRUE(window_->grabWindow().save(artifacts + QStringLiteral("/install_screen_failure.png")));
}

TEST_F(LauncherWindowTest, AWindowThatNeverDrawsStillChecks) {
    ASSERT_NO_FATAL_FAILURE(open_window(false));
    InstallScreenController& controller = screens_->install_screen();
    ASSERT_TRUE(test::spin_until(
        [&] {
            return !controller.is_para_running() &&
                   controller.get_action_button_state() == DynamicButtonStates::install;
        },
        30000ms));
    // Checking reached INSTALL although the window never drew a single frame.
    EXPECT_EQ(frames_, 0);
    EXPECT_EQ(controller.status_label(),
              QStringLiteral("You need to install or update mods. Your existing mods will be autodetected!"));
}

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) { return zv::test::run_ui_tests(argc, argv); }
