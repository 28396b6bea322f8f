// The server list through the real launcher window on the offscreen
// platform: a master server (nginx) whose metadata names three game
// servers, each with a status port served by the demo's stand-in
// (tools/demo/a2s_server.py), one of them stopped. The rows show the live
// status; a click selects a server, which the settings keep; a new list
// while a query runs ends the old query, whose results never reach the
// rows; a failed query shows an error popup and leaves the refresh row
// disabled. The unfolded list is saved as build/default/artifacts/server_list.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkProxyFactory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "install_screen.h"
#include "launcher_app.h"
#include "server_list.h"
#include "support/a2s_fixture.h"
#include "support/nginx_fixture.h"
#include "support/sandbox.h"
#include "support/ui_fixtures.h"
#include "support/ui_launcher_bundle.h"
#include "support/ui_loopback_proxy.h"
#include "sync/mod_manager.h"
#include "third_party/a2s.h"
#include "third_party/udp_client.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/para/para.h"
#include "utils/paths.h"

namespace zv::gui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A game server's status port: the demo's stand-in on a free UDP port.
class StatusPort {
public:
    StatusPort(const std::string& name, const std::string& map, int players)
        : port_(test::free_udp_port()),
          process_({"/usr/bin/python3", ZV_SOURCE_DIR "/tools/demo/a2s_server.py", "--port",
                    std::to_string(port_), "--name", name, "--map", map, "--players", std::to_string(players),
                    "--max", "64"}) {
        answering_ = test::wait_for(
            [&] {
                third_party::UdpClient::Error error;
                auto client = third_party::UdpClient::open("127.0.0.1", port_, error);
                if (!client || !client->send(third_party::a2s::info_request(), error)) {
                    return false;
                }
                const auto reply = client->receive(200, error);
                return reply &&
                       third_party::a2s::parse_reply(*reply).kind == third_party::a2s::Reply::Kind::challenge;
            },
            20s, 50ms);
    }
    ~StatusPort() { hold(false); }

    bool answering() const { return answering_; }
    // The game port of a server entry whose status this port gives.
    std::string game_port() const { return std::to_string(port_ - 1); }
    // Stops (SIGSTOP) or resumes the stand-in: stopped, requests wait unread.
    void hold(bool held) { ::kill(process_.pid(), held ? SIGSTOP : SIGCONT); }

private:
    int port_;
    test::ChildProcess process_;
    bool answering_ = false;
};

// Every item named `name` below `item`, in tree order.
void find_all(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name) {
        out.append(item);
    }
    for (QQuickItem* child : item->childItems()) {
        find_all(child, name, out);
    }
}

class ServerListTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
        nginx_ = std::make_unique<test::NginxServer>(server_root_.path());
        ASSERT_TRUE(operations_.answering() && training_.answering() && vanilla_.answering());
    }
    void TearDown() override {
        if (screen_) {
            screen_->on_application_stop();
        }
        app_.reset();
        para::wait_for_children();
        set_devmode_for_tests(DevMode());
    }

    // Publishes the three servers (the training server with `training_port`)
    // and opens the launcher window once the check has offered PLAY.
    void start(const std::string& training_port = "") {
        const json doc = {
            {"protocol", "1.0"},
            {"mods", json::array()},
            {"servers",
             json::array(
                 {{{"name", "Zorvane | Operations"}, {"ip", "127.0.0.1"}, {"port", operations_.game_port()}},
                  {{"name", "Zorvane | Training"},
                   {"ip", "127.0.0.1"},
                   {"port", training_port.empty() ? training_.game_port() : training_port}},
                  {{"name", ""}, {"ip", "127.0.0.1"}, {"port", vanilla_.game_port()}}})},
        };
        server_root_.write("metadata.json", doc.dump());
        const json dev = {{"launcher_domain", nginx_->host() + "/"}};
        bundle_ = std::make_unique<test::LauncherBundle>(dev);
        set_devmode_for_tests(DevMode(dev));
        data::SettingsServices services;
        services.credential_store = std::make_shared<test::MemoryCredentialStore>();
        settings_ = std::make_unique<data::Settings>(std::vector<std::string>{}, services);
        settings_->set("launcher_moddir", moddir_.path().string());
        app_ = std::make_unique<LauncherApp>(*settings_);
        ASSERT_TRUE(app_->build());
        screen_ = qobject_cast<InstallScreenController*>(
            app_->engine()
                .rootContext()
                ->contextProperty(QStringLiteral("install_screen_controller"))
                .value<QObject*>());
        ASSERT_NE(screen_, nullptr);
        list_ = screen_->server_list();
        ASSERT_TRUE(wait_for_play());
    }

    bool wait_for_play() {
        return test::spin_until(
            [&] {
                return screen_->get_action_button_state() == view::DynamicButtonStates::play &&
                       screen_->action_button_enabled();
            },
            60s);
    }

    QQuickItem* window_item(const char* name) {
        return test::find_item(app_->window()->contentItem(), QString::fromLatin1(name));
    }
    // The texts of every item `name` inside the server list, in row order.
    QStringList texts(const char* name) {
        QList<QQuickItem*> items;
        find_all(window_item("servers_list"), QString::fromLatin1(name), items);
        QStringList out;
        for (QQuickItem* item : items) {
            out.append(item->property("text").toString());
        }
        return out;
    }
    // The row of server `index`: its button.
    QQuickItem* row_button(int index) {
        QList<QQuickItem*> rows;
        find_all(window_item("servers_list"), QStringLiteral("server_list_entry"), rows);
        return index < rows.size() ? test::find_item(rows[index], QStringLiteral("contents")) : nullptr;
    }
    QPoint centre(QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    void unfold() {
        screen_->on_selected_server_button_release();
        ASSERT_TRUE(test::spin_until([&] { return !screen_->server_list_animating(); }));
        ASSERT_GT(window_item("server_list_scrolled")->height(), 100);
    }

    test::LauncherHome home_;
    test::Sandbox server_root_;
    test::Sandbox moddir_;
    StatusPort operations_{"Zorvane | Operations", "Kalvessa", 47};
    StatusPort training_{"Zorvane | Training", "Stratis", 6};
    StatusPort vanilla_{"", "Altis", 0};
    std::unique_ptr<test::NginxServer> nginx_;
    std::unique_ptr<test::LauncherBundle> bundle_;
    std::unique_ptr<data::Settings> settings_;
    std::unique_ptr<LauncherApp> app_;
    InstallScreenController* screen_ = nullptr;
    ServerListScrolled* list_ = nullptr;
};

const QStringList kNames{QStringLiteral("Zorvane | Operations"), QStringLiteral("Zorvane | Training"),
                         QStringLiteral("Vanilla ArmA")};

TEST_F(ServerListTest, RowsShowLiveStatusAndAClickSelectsAndStoresTheServer) {
    training_.hold(true);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(texts("server_name"), kNames);
    EXPECT_EQ(screen_->selected_server_button()->text(), QStringLiteral("Zorvane | Operations"));
    // While the query runs, no row tells answered from unanswered.
    ASSERT_TRUE(list_->querying());
    EXPECT_EQ(texts("server_players"),
              (QStringList{QStringLiteral("?/?"), QStringLiteral("?/?"), QStringLiteral("?/?")}));
    EXPECT_FALSE(list_->refresh()->enabled());
    ASSERT_TRUE(test::spin_until([&] { return !list_->querying(); }, 30s));
    EXPECT_EQ(texts("server_players"), (QStringList{QString(), QStringLiteral("-/-"), QString()}));
    EXPECT_EQ(list_->text(), QStringLiteral("Zorvane | Operations ()"));
    EXPECT_TRUE(list_->refresh()->enabled());

    // The refresh row shows only while the pointer is over the list.
    ASSERT_NO_FATAL_FAILURE(unfold());
    QQuickItem* refresh_row = window_item("server_list_refresh");
    ASSERT_NE(refresh_row, nullptr);
    EXPECT_EQ(refresh_row->opacity(), 0.0);
    QTest::mouseMove(app_->window(), centre(row_button(2)));
    ASSERT_TRUE(test::spin_until([&] { return refresh_row->opacity() == 1.0; }));
    test::spin_for(200ms);
    const QString artifacts = QStringLiteral(ZV_BUILD_DIR "/artifacts");
    QDir().mkpath(artifacts);
    const QImage shot = app_->window()->grabWindow();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(artifacts + QStringLiteral("/server_list.png")));
    QTest::mouseMove(app_->window(), QPoint(900, 60));
    ASSERT_TRUE(test::spin_until([&] { return refresh_row->opacity() == 0.0; }));

    // A click on the training server marks only that row and selects it.
    QTest::mouseClick(app_->window(), Qt::LeftButton, {}, centre(row_button(1)));
    ASSERT_TRUE(test::spin_until([&] { return settings_->get("selected_server") == "Zorvane | Training"; }));
    EXPECT_NE(test::read_file(paths::get_launcher_directory({"config.json"})).find("\"Zorvane | Training\""),
              std::string::npos);
    EXPECT_EQ(screen_->selected_server_button()->text(), QStringLiteral("Zorvane | Training"));
    // The check runs again for the new server and the list is rebuilt with
    // it selected.
    ASSERT_TRUE(wait_for_play());
    ASSERT_TRUE(test::spin_until([&] { return !list_->querying(); }, 30s));
    const QVariantList rows = screen_->servers();
    ASSERT_EQ(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].toMap()[QStringLiteral("selected")].toBool(), i == 1) << i;
        EXPECT_EQ(row_button(i)->property("logic").value<view::HoverButtonLogic*>()->force_hover(), i == 1)
            << i;
    }
    ASSERT_NE(screen_->mod_manager().get_selected_server(), nullptr);
    EXPECT_EQ(screen_->mod_manager().get_selected_server()->name, "Zorvane | Training");
    EXPECT_EQ(list_->text(), QStringLiteral("Zorvane | Training (-/-)"));
}

TEST_F(ServerListTest, ANewListWhileAQueryRunsKeepsOnlyTheNewResults) {
    training_.hold(true);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(list_->querying());
    const std::shared_ptr<para::Para> old = list_->task();
    // What the training server's row shows from now on.
    QStringList training_shown;
    QObject::connect(list_->rows(), &QAbstractItemModel::dataChanged, list_,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         if (from.row() <= 1 && to.row() >= 1) {
                             training_shown.append(list_->rows()->rows()[1].players);
                         }
                     });
    // Choosing the vanilla server rebuilds the list after the check while
    // the first query still waits for the stopped server.
    ASSERT_NO_FATAL_FAILURE(unfold());
    QTest::mouseClick(app_->window(), Qt::LeftButton, {}, centre(row_button(2)));
    ASSERT_TRUE(test::spin_until([&] { return list_->task() != old && list_->task() != nullptr; }, 30s));
    // The old query ends at once; then the stopped server answers again and
    // the new query reaches it.
    ASSERT_TRUE(test::spin_until([&] { return !old->is_open(); }, 10s));
    training_.hold(false);
    ASSERT_TRUE(test::spin_until([&] { return !list_->querying(); }, 30s));
    // The old query was cut short (the training server still unanswered)
    // and its report never reached the rows.
    EXPECT_EQ(old->lastdata().value("server_data", json()), json({"", "-/-", ""}));
    EXPECT_EQ(texts("server_players"), (QStringList{QString(), QString(), QString()}));
    EXPECT_FALSE(training_shown.contains(QStringLiteral("-/-")))
        << training_shown.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(settings_->get("selected_server"), "");
    EXPECT_EQ(list_->text(), QStringLiteral("Vanilla ArmA ()"));
}

TEST_F(ServerListTest, AFailedQueryShowsAnErrorPopupAndKeepsRefreshDisabled) {
    ASSERT_NO_FATAL_FAILURE(start("23O2"));
    ASSERT_TRUE(test::spin_until(
        [&] {
            QObject* popup = app_->chain().current();
            return popup && popup->objectName() == QStringLiteral("error_popup") &&
                   popup->property("opened").toBool();
        },
        30s));
    EXPECT_TRUE(app_->chain().current()->property("message").toString().startsWith(
        QStringLiteral("The game server \"Zorvane | Training\" has the port \"23O2\"")));
    EXPECT_FALSE(list_->querying());
    EXPECT_FALSE(list_->refresh()->enabled());
    ASSERT_NO_FATAL_FAILURE(unfold());
    EXPECT_FALSE(window_item("server_list_refresh")->childItems().isEmpty());
    EXPECT_FALSE(
        test::find_item(window_item("server_list_refresh"), QStringLiteral("contents"))->isEnabled());
    // The rows keep their last texts.
    EXPECT_EQ(texts("server_players"),
              (QStringList{QStringLiteral("?/?"), QStringLiteral("?/?"), QStringLiteral("?/?")}));
}

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QNetworkProxyFactory::setApplicationProxyFactory(new zv::test::LoopbackOnly);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
