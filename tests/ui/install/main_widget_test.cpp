// The main window's background: the remembered picture at the first frame,
// fetching from the master server once, the cache, the 2 s fade, and the
// failures that leave the current picture in place.
#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QQuickAsyncImageProvider>
#include <QQuickTextureFactory>

#include <filesystem>
#include <memory>

#include "gui/main_widget.h"
#include "support/nginx_fixture.h"
#include "support/ui_fixtures.h"
#include "support/ui_log_capture.h"
#include "utils/data/settings.h"
#include "utils/filecache.h"
#include "view/preloaded_images.h"

namespace zv::gui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Turns a filesystem path into a QString for comparison with the controller's paths.
QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

// The pictures are written before nginx starts. Every controller shares the fixture's settings and
// network manager, so a second controller sees what the first one stored.
class MainWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_root_.write("img/red.png", test::png_bytes(QSize(64, 40), Qt::red));
        server_root_.write("img/blue.png", test::png_bytes(QSize(64, 40), Qt::blue));
        // The file is served with a .png name but does not decode, which exercises the "could not
        // be correctly loaded" failure.
        server_root_.write("img/fake.png", "this is not a picture");
        nginx_ = std::make_unique<test::NginxServer>(server_root_.path());
        data::SettingsServices services;
        services.credential_store = std::make_shared<test::MemoryCredentialStore>();
        settings_ = std::make_unique<data::Settings>(std::vector<std::string>{}, services);
    }

    // A controller after its first frame.
    std::unique_ptr<MainWidgetController> make_controller() {
        // The 20 ms spin lets the controller reach its first frame before a test inspects it.
        auto c = std::make_unique<MainWidgetController>(*settings_, network_);
        test::spin_for(20ms);
        return c;
    }

    QString url(const std::string& path) const { return QString::fromStdString(nginx_->url(path)); }

    int requests_for(const std::string& uri) const {
        int n = 0;
        for (const auto& r : nginx_->requests()) {
            n += r.uri == uri ? 1 : 0;
        }
        return n;
    }

    test::LauncherHome home_;
    test::Sandbox server_root_;
    std::unique_ptr<test::NginxServer> nginx_;
    std::unique_ptr<data::Settings> settings_;
    QNetworkAccessManager network_;
};

// On a first start nothing is remembered, so the default picture is shown directly and the new
// layer stays fully transparent.
TEST_F(MainWidgetTest, FirstStartShowsTheDefaultWithoutFade) {
    test::UiLogCapture log;
    auto controller = make_controller();
    EXPECT_EQ(controller->background_path(), MainWidgetController::default_background());
    EXPECT_FALSE(controller->fading());
    EXPECT_EQ(controller->background_new_opacity(), 0.0);
    EXPECT_TRUE(log.contains("MainWidget: Settings background to: None"));
}

TEST_F(MainWidgetTest, FetchedOnceCachedAndFadedIn) {
    test::UiLogCapture log;
    auto controller = make_controller();
    const QString red = url("/img/red.png");
    controller->set_background(red);
    // The fade begins only after the download has been written to the cache, so the cached file
    // must exist by now.
    ASSERT_TRUE(test::spin_until([&] { return controller->fading(); }));
    const QString cached = qpath(filecache::map_file(red.toStdString()));
    EXPECT_TRUE(fs::exists(cached.toStdString()));
    EXPECT_EQ(controller->background_new_source(), QUrl::fromLocalFile(cached));
    // Half way through the 2 s fade the new picture is partly opaque.
    test::spin_for(1000ms);
    EXPECT_GT(controller->background_new_opacity(), 0.2);
    EXPECT_LT(controller->background_new_opacity(), 0.8);
    ASSERT_TRUE(test::spin_until([&] { return !controller->fading(); }, 3000ms));
    // When the fade ends, the new picture becomes the background, the top layer resets to 0, and
    // the cache path is stored for the next run.
    EXPECT_EQ(controller->background_path(), cached);
    EXPECT_EQ(controller->background_new_opacity(), 0.0);
    EXPECT_EQ(settings_->get("last_custom_background"), cached.toStdString());
    EXPECT_TRUE(log.contains("Background: Fetching the background image succeeded! " + red.toStdString()));

    // The same background again: already shown, nothing fetched.
    controller->set_background(red);
    EXPECT_TRUE(log.contains("Background: Background already fetched. Reusing cached data."));
    EXPECT_TRUE(log.contains("Background: The requested background is already used. Not doing anything."));
    EXPECT_EQ(requests_for("/img/red.png"), 1);

    // The next run shows the remembered picture at once, without download.
    auto next_run = make_controller();
    EXPECT_EQ(next_run->background_path(), cached);
    EXPECT_FALSE(next_run->fading());
    EXPECT_EQ(requests_for("/img/red.png"), 1);
}

TEST_F(MainWidgetTest, ALateFetchIsCachedButNotShown) {
    auto controller = make_controller();
    const QString red = url("/img/red.png");
    const QString blue = url("/img/blue.png");
    // Blue is in the cache from an earlier run.
    filecache::save_file(blue.toStdString(), test::png_bytes(QSize(8, 8), Qt::blue));
    int finished = 0;
    QObject::connect(controller.get(), &MainWidgetController::fetch_finished, [&] { ++finished; });

    // The red request is still on the network when blue, found in the cache, is requested. Red's
    // late result must be cached without replacing blue.
    controller->set_background(red);   // goes to the network
    controller->set_background(blue);  // newer request, served from the cache
    // The wait ends at the first fetch_finished, and the next check expects red's file to be
    // cached by then.
    ASSERT_TRUE(test::spin_until([&] { return finished == 1; }));
    EXPECT_TRUE(fs::exists(filecache::map_file(red.toStdString())));
    ASSERT_TRUE(test::spin_until([&] { return !controller->fading(); }, 3000ms));
    EXPECT_EQ(controller->background_path(), qpath(filecache::map_file(blue.toStdString())));
}

TEST_F(MainWidgetTest, FailuresLeaveTheCurrentBackground) {
    struct Row {
        const char* what;
        std::string url;
        const char* logged;
    };
    // The three rows cover a body that does not decode, an HTTP 404, and a port with nothing
    // listening, each with its own log prefix.
    const Row rows[] = {
        {"not an image", nginx_->url("/img/fake.png"),
         "Background: The image downloaded could not be correctly loaded: "},
        {"error status", nginx_->url("/status/404"), "Background: Fetching the background image failed"},
        {"nothing listening", "http://127.0.0.1:" + std::to_string(test::free_port()) + "/x.png",
         "Background: Fetching the background image raised an error: "},
    };
    // Each row gets a new log capture and controller, so messages and state never carry over
    // between rows.
    for (const Row& r : rows) {
        test::UiLogCapture log;
        auto controller = make_controller();
        int finished = 0;
        QObject::connect(controller.get(), &MainWidgetController::fetch_finished, [&] { ++finished; });
        controller->set_background(QString::fromStdString(r.url));
        ASSERT_TRUE(test::spin_until([&] { return finished == 1; })) << r.what;
        EXPECT_TRUE(log.contains(r.logged)) << r.what;
        // A failed fetch writes nothing to the cache.
        EXPECT_FALSE(fs::exists(filecache::map_file(r.url))) << r.what;
        EXPECT_FALSE(controller->fading()) << r.what;
        EXPECT_EQ(controller->background_path(), MainWidgetController::default_background()) << r.what;
    }
}

// A missing file is logged and the default is shown, yet the path is still stored in settings.
// Passing nullopt afterwards removes the stored value.
TEST_F(MainWidgetTest, MissingFileIsLoggedAndRemembered) {
    test::UiLogCapture log;
    auto controller = make_controller();
    const QString gone = qpath(home_.sandbox() / "cleared.png");
    controller->set_background_path(gone);
    EXPECT_TRUE(log.contains("Background: Trying to set the background to an nonexistent file: " +
                             gone.toStdString()));
    EXPECT_EQ(controller->background_path(), MainWidgetController::default_background());
    EXPECT_EQ(settings_->get("last_custom_background"), gone.toStdString());

    controller->set_background(std::nullopt);
    EXPECT_TRUE(log.contains("Background: No background set"));
    EXPECT_EQ(settings_->get("last_custom_background"), nullptr);
}

// The picture served for an address of `pictures`, or the error.
struct Served {
    QImage image;
    QString error;
};
// Asks the provider for the picture behind url and waits for the asynchronous reply. The texture
// factory is read only on success, because a failed response has no image to give.
Served request(const std::shared_ptr<view::PreloadedImages>& pictures, const QUrl& url) {
    std::unique_ptr<QQuickAsyncImageProvider> provider(view::PreloadedImages::provider(pictures));
    // The id is the URL path without its leading slash; for example, a path "/abc" gives the id
    // "abc".
    std::unique_ptr<QQuickImageResponse> response(provider->requestImageResponse(url.path().mid(1), QSize()));
    bool finished = false;
    QObject::connect(response.get(), &QQuickImageResponse::finished, [&] { finished = true; });
    EXPECT_TRUE(test::spin_until([&] { return finished; }));
    Served served{{}, response->errorString()};
    if (served.error.isEmpty()) {
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        served.image = factory->image();
    }
    return served;
}

// A remembered background is decoded ahead and served through an image: URL. Once another path
// replaces it, its entry is released, so a second request for the first URL fails.
TEST_F(MainWidgetTest, FirstBackgroundIsDecodedAheadUntilReplaced) {
    const QString red = qpath(server_root_ / "img" / "red.png");
    settings_->set("last_custom_background", red.toStdString());
    auto pictures = std::make_shared<view::PreloadedImages>();
    MainWidgetController controller(*settings_, network_, pictures);
    const QUrl first = controller.background_source();
    EXPECT_EQ(first.scheme().toStdString(), "image");
    const Served served = request(pictures, first);
    EXPECT_TRUE(served.error.isEmpty()) << served.error.toStdString();
    EXPECT_EQ(served.image.size(), QSize(64, 40));
    // The pixel at (3,3) confirms that the red file was decoded, not just an image of the right
    // size.
    EXPECT_EQ(served.image.pixelColor(3, 3), QColor(Qt::red));

    const QString blue = qpath(server_root_ / "img" / "blue.png");
    controller.set_background_path(blue, false);
    EXPECT_EQ(controller.background_source(), QUrl::fromLocalFile(blue));
    EXPECT_FALSE(request(pictures, first).error.isEmpty()) << "the replaced picture is let go";

    const QString fake = qpath(server_root_ / "img" / "fake.png");
    // Preloading a file that does not decode still yields an address, and requesting it returns an
    // error naming the file.
    EXPECT_EQ(request(pictures, pictures->preload(fake)).error,
              QStringLiteral("cannot read the picture ") + fake);
}

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) { return zv::test::run_ui_tests(argc, argv); }
