// Limits of the background fetch: a server that trickles its answer for
// ever, or sends more than an image may weigh, is cut off; nothing is cached
// and the current background stays.
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "gui/main_widget.h"
#include "support/nginx_fixture.h"
#include "support/ui_fixtures.h"
#include "support/ui_log_capture.h"
#include "utils/data/settings.h"
#include "utils/filecache.h"

namespace zv::gui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An HTTP server on 127.0.0.1 that answers every request with a 200
// without length and then sends `chunk` bytes every `every_ms`, for ever.
class TrickleServer {
public:
    TrickleServer(int chunk, int every_ms) : chunk_(chunk), every_ms_(every_ms) {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { serve(server_.nextPendingConnection()); });
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }

private:
    // Only the first readyRead starts the answer. The "answering" property on the socket stops
    // later reads from sending headers again or starting a second timer. The timer is parented to
    // the socket, so it is destroyed with it once a disconnect triggers deleteLater.
    void serve(QTcpSocket* socket) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            socket->readAll();
            if (socket->property("answering").toBool()) {
                return;
            }
            socket->setProperty("answering", true);
            // With no Content-Length and "Connection: close", the client cannot know the size up
            // front. Only the fetch limits under test can end the transfer.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket,
                             [this, socket] { socket->write(QByteArray(chunk_, '\x89')); });
            timer->start(every_ms_);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer server_;
    int chunk_;
    int every_ms_;
};

// A chunk of 0 means the row fetches the 3 MiB file from nginx, which announces its length,
// instead of using a TrickleServer.
struct LimitRow {
    const char* name;
    int chunk;
    int every_ms;
    int timeout_ms;
    qint64 max_bytes;
    const char* reason;
};

TEST(BackgroundFetch, EndlessOrOversizedAnswersAreCutOff) {
    test::LauncherHome home;
    data::SettingsServices services;
    services.credential_store = std::make_shared<test::MemoryCredentialStore>();
    data::Settings settings(std::vector<std::string>{}, services);
    QNetworkAccessManager network;

    test::Sandbox root;
    // At 3 MiB, the file's announced length exceeds the 1 MiB cap of the last row.
    root.write("img/huge.png", std::string(3 * 1024 * 1024, 'x'));
    test::NginxServer nginx(root.path());

    // Slow drip: 1 byte every 50 ms is about 20 bytes/s, so only about 30 bytes arrive by the 1500
    // ms timeout, far below 8 MiB. Endless: 64 KiB every 5 ms passes 1 MiB after 16 chunks, about
    // 80 ms, well before 30 s.
    const LimitRow rows[] = {
        // Never silent for long, so only a limit on the whole transfer ends it.
        {"slow drip", 1, 50, 1500, 8 * 1024 * 1024, "the transfer took longer than 1500 ms"},
        {"endless stream without a length", 64 * 1024, 5, 30000, 1024 * 1024,
         "the image is larger than 1048576 bytes"},
        {"announced length too large", 0, 0, 30000, 1024 * 1024, "the image is larger than 1048576 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<TrickleServer> trickle;
        QString url = QString::fromStdString(nginx.url("/img/huge.png"));
        if (row.chunk > 0) {
            trickle = std::make_unique<TrickleServer>(row.chunk, row.every_ms);
            url = trickle->url(QStringLiteral("/img/endless.png"));
        }
        // A fresh log capture and controller for each row make the count of exactly one error per
        // row meaningful.
        test::UiLogCapture log;
        MainWidgetController controller(settings, network);
        controller.set_fetch_limits(row.timeout_ms, row.max_bytes);
        const QString before = controller.background_path();
        bool finished = false;
        QObject::connect(&controller, &MainWidgetController::fetch_finished, [&] { finished = true; });
        controller.set_background(url);
        // 20 s leaves room past the longest limit that can fire, the 1500 ms timeout. The larger
        // 30 s timeouts are never meant to be reached.
        ASSERT_TRUE(test::spin_until([&] { return finished; }, 20000ms));
        EXPECT_EQ(log.count_at(spdlog::level::err,
                               std::string("Background: Fetching the background image raised an error: ") + row.reason),
                  1);
        // map_file gives the cache path for the URL. Its absence shows the cut-off answer was not
        // cached.
        EXPECT_FALSE(fs::exists(filecache::map_file(url.toStdString())));
        EXPECT_EQ(controller.background_path(), before);
        EXPECT_FALSE(controller.fading());
    }
}

TEST(BackgroundFetch, ABackgroundThatCannotBeRememberedIsStillShown) {
    // config.json cannot be written (a full disk, a read-only directory):
    // the picture changes, the failure is logged, nothing is thrown out of
    // the reply's slot.
    test::LauncherHome home;
    data::SettingsServices services;
    services.credential_store = std::make_shared<test::MemoryCredentialStore>();
    data::Settings settings(std::vector<std::string>{}, services);
    QNetworkAccessManager network;
    test::Sandbox root;
    root.write("img/red.png", test::png_bytes(QSize(64, 40), Qt::red));
    test::NginxServer nginx(root.path());
    const QString url = QString::fromStdString(nginx.url("/img/red.png"));
    MainWidgetController controller(settings, network);
    // chattr +i blocks new entries only in the locked directory itself. Creating the cache
    // directory first lets the picture still be cached, which the background_path check below
    // relies on.
    filecache::save_file("warm-up", "x");  // the cache directory exists before the lock
    test::ImmutableDir locked(home.sandbox() / "Zorvane Launcher");
    if (!locked.ok()) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    test::UiLogCapture log;
    bool finished = false;
    QObject::connect(&controller, &MainWidgetController::fetch_finished, [&] { finished = true; });
    controller.set_background(url);
    // Waiting for the fade to end as well makes background_path the final value.
    ASSERT_TRUE(test::spin_until([&] { return finished && !controller.fading(); }, 10000ms));
    EXPECT_EQ(controller.background_path().toStdString(), filecache::map_file(url.toStdString()).string());
    EXPECT_EQ(log.count_at(spdlog::level::err, "Background: Could not remember the background"), 1);
}

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) { return zv::test::run_ui_tests(argc, argv); }
