// Both windows built from the real QML on the offscreen platform; sizes,
// titles and flags are read from the running windows.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdlib>

#include <gtest/gtest.h>

#include "launcher_app.h"
#include "launcher_config/launcher_config.h"
#include "self_updater_app.h"
#include "utils/paths.h"
#include "window_icon.h"
#include "support/sandbox.h"
#include "utils/para/para.h"

namespace zv::gui {
namespace {

class AppWindows : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LOCALAPPDATA", box.path().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
        // The install screen starts fetching the master server's document
        // at once: keep that traffic on 127.0.0.1.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
            setenv(name, "http://127.0.0.1:9", 1);
        }
    }

    void TearDown() override { para::wait_for_children(); }

    // Runs the event loop until the window has drawn its first frame.
    static bool wait_first_frame(BaseApp& app) {
        QEventLoop loop;
        bool drawn = false;
        QObject::connect(&app, &BaseApp::first_frame, &loop, [&] {
            drawn = true;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        return drawn;
    }

    test::Sandbox box;
};

TEST_F(AppWindows, LauncherWindowIsFixedAt1000By666) {
    data::Settings settings;
    LauncherApp app(settings);
    ASSERT_TRUE(app.build());
    QQuickWindow* window = app.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(wait_first_frame(app));
    EXPECT_EQ(window->objectName().toStdString(), "launcher_window");
    EXPECT_EQ(window->title().toStdString(), "Zorvane Launcher");
    EXPECT_EQ(window->size(), QSize(1000, 666));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_FALSE(window->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->isVisible());
    auto* loader = window->findChild<QQuickItem*>(QStringLiteral("main_widget_loader"));
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader->property("source").toUrl().toLocalFile().endsWith(
        QStringLiteral("resources/Zorvane/layouts/MainWidget.qml")));
    EXPECT_EQ(BaseApp::instance(), &app);
    ASSERT_NE(app.popup_chain(), nullptr);
    EXPECT_EQ(app.chain().length(), 0);
}

TEST_F(AppWindows, FirstFrameAlreadyShowsTheBackground) {
    // The picture is decoded beside the building of the window; the window
    // waits for it, so its first frame is the finished window.
    data::Settings settings;
    LauncherApp app(settings);
    ASSERT_TRUE(app.build());
    ASSERT_TRUE(wait_first_frame(app));
    const QImage shown = app.window()->grabWindow();
    const QImage picture(app.resource_path(QStringLiteral("images/back.png")));
    ASSERT_FALSE(picture.isNull());
    // A spot that no panel of the install screen covers.
    const QPoint spot(500, 300);
    const QColor expected = picture.pixelColor(spot);
    const QColor seen = shown.pixelColor(spot);
    EXPECT_NE(expected, QColor(QStringLiteral("#101418"))) << "the spot must tell picture and window apart";
    EXPECT_LE(std::abs(seen.red() - expected.red()) + std::abs(seen.green() - expected.green()) +
                  std::abs(seen.blue() - expected.blue()),
              6)
        << "seen " << seen.name().toStdString() << ", picture " << expected.name().toStdString();
}

TEST_F(AppWindows, UpdaterWindowIsSmallBorderlessAndAlone) {
    data::Settings settings({"-u", "/old/ZV_Launcher.exe"});
    SelfUpdaterApp app(settings);
    ASSERT_TRUE(app.build());
    QQuickWindow* window = app.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(wait_first_frame(app));
    EXPECT_EQ(window->objectName().toStdString(), "updater_window");
    EXPECT_EQ(window->title().toStdString(), "Zorvane Launcher updater");
    EXPECT_EQ(window->size(), QSize(400, 150));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(app.old_executable().toStdString(), "/old/ZV_Launcher.exe");
    EXPECT_EQ(app.engine().rootObjects().size(), 1);
    EXPECT_EQ(window->findChild<QObject*>(QStringLiteral("main_widget_loader")), nullptr);
    EXPECT_EQ(window->findChild<QObject*>(QStringLiteral("main_widget")), nullptr)
        << "nothing of the launcher window exists";
}

TEST_F(AppWindows, SoundsAreOptional) {
    // The tests run with SDL's dummy audio driver: both sounds load.
    data::Settings settings;
    LauncherApp app(settings);
    if (app.sounds().available()) {
        EXPECT_TRUE(app.sounds().has_sound("hover"));
        EXPECT_TRUE(app.sounds().has_sound("click"));
    }
    app.play_sound(QStringLiteral("click"));
    app.play_sound(QStringLiteral("never-loaded"));
    EXPECT_FALSE(app.load_sound(QStringLiteral("broken"), app.resource_path(QStringLiteral("launcher_config.json"))));
    EXPECT_FALSE(app.sounds().has_sound("broken"));
}

TEST_F(AppWindows, WindowIconReadAheadHasEveryPictureOfTheFile) {
    const QString file = QString::fromStdString(
        paths::to_utf8(paths::get_resources_path({launcher_config::config().icon})));
    const QIcon expected(file);
    ASSERT_FALSE(expected.availableSizes().isEmpty());
    WindowIconLoad load(file);
    const QIcon icon = load.icon();
    EXPECT_EQ(icon.availableSizes(), expected.availableSizes());
    const QSize largest = expected.availableSizes().last();
    EXPECT_EQ(icon.pixmap(largest).toImage(), expected.pixmap(largest).toImage());

    EXPECT_TRUE(WindowIconLoad(QString::fromStdString((box.path() / "missing.ico").string())).icon().isNull());
}

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) {
    // Background tasks that the install screen starts run in the real
    // launcher executable, never in this test program.
    zv::para::set_child_executable(ZV_LAUNCHER_EXE);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
