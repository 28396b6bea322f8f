// The preferences screen in the real launcher window: each control loads
// its setting and saves what the player does to config.json (and where the
// value goes beyond it), the speed inputs refuse text and clamp, the torrent
// exporter's scopes, clearing the cache, and a new check after a failed
// first start. The screen is saved as build/default/artifacts/prefs_*.png.
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkProxyFactory>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install_screen.h"
#include "launcher_app.h"
#include "main_widget.h"
#include "pref_screen.h"
#include "support/nginx_fixture.h"
#include "support/ui_fixtures.h"
#include "support/ui_launcher_bundle.h"
#include "support/ui_log_capture.h"
#include "support/ui_loopback_proxy.h"
#include "sync/mod_manager.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/para/para.h"
#include "view/file_chooser.h"

namespace zv::gui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Builds the metadata document the fixture server returns: one base mod and two servers with one
// mod each. The exporter scopes below expect exactly these three folders, @base, @altis and
// @tanoa.
json two_servers_document() {
    // Every mod shares the same timestamp and uses its folder as its full name, so entries differ
    // only by folder.
    auto mod = [](const std::string& folder) {
        return json{{"foldername", folder}, {"torrent-timestamp", "2024-01-01_1704067200"}, {"full_name", folder}};
    };
    return json{{"protocol", "1.0"},
                {"mods", json::array({mod("@base")})},
                {"servers", json::array({{{"name", "Altis"}, {"ip", "127.0.0.1"}, {"port", "2302"},
                                          {"mods", json::array({mod("@altis")})}},
                                         {{"name", "Tanoa"}, {"ip", "127.0.0.1"}, {"port", "2402"},
                                          {"mods", json::array({mod("@tanoa")})}}})}};
}

// The real launcher window with the preferences screen shown.
class PrefWindow {
public:
    // The global devmode is set before Settings and LauncherApp are made, so both see the given
    // domain. If build() fails, the controller pointers stay null and built() is false, so callers
    // must check built() before using the accessors.
    PrefWindow(const std::string& domain, const json& extra_devmode = json::object())
        : devmode_(merged(domain, extra_devmode)), bundle_(devmode_) {
        set_devmode_for_tests(DevMode(devmode_));
        // The settings get the in-memory credential store, so a password goes there and the test
        // can read it back through store().
        data::SettingsServices services;
        services.credential_store = store_;
        settings_ = std::make_unique<data::Settings>(std::vector<std::string>{}, services);
        app_ = std::make_unique<LauncherApp>(*settings_);
        built_ = app_->build();
        // Returning early leaves prefs_, install_ and main_ null and built_ false.
        if (!built_) {
            return;
        }
        QQmlContext* context = app_->engine().rootContext();
        // Each controller is looked up by its root-context property name; qobject_cast yields null
        // if the property is missing or has another type.
        prefs_ = qobject_cast<PrefScreenController*>(context->contextProperty(QStringLiteral("pref_screen_controller")).value<QObject*>());
        install_ =
            qobject_cast<InstallScreenController*>(context->contextProperty(QStringLiteral("install_screen_controller")).value<QObject*>());
        main_ = qobject_cast<MainWidgetController*>(context->contextProperty(QStringLiteral("main_widget_controller")).value<QObject*>());
        // The window switches to the preferences screen before the wait below, so the content it
        // waits for is this screen's.
        main_->set_current_screen(QStringLiteral("pref_screen"));
        app_->window()->requestActivate();
        // built_ is true only if the window is exposed and an item named scrollview_content
        // appears within 10 s.
        built_ = QTest::qWaitForWindowExposed(app_->window()) &&
                 test::spin_until([&] { return item("scrollview_content") != nullptr; }, 10000ms);
    }
    // Waits for the child processes started through para before the members are destroyed: app_,
    // then settings_, then the store.
    ~PrefWindow() { para::wait_for_children(); }

    bool built() const { return built_; }
    LauncherApp& app() { return *app_; }
    PrefScreenController& prefs() { return *prefs_; }
    InstallScreenController& install() { return *install_; }
    data::Settings& settings() { return *settings_; }
    test::MemoryCredentialStore& store() { return *store_; }
    const test::LauncherBundle& bundle() const { return bundle_; }
    QQuickWindow* window() { return app_->window(); }

    // Searches the whole content tree by objectName; null if no item has that name.
    QQuickItem* item(const char* name) { return test::find_item(window()->contentItem(), QString::fromUtf8(name)); }
    // Limits the search to one control's subtree, which is needed because several controls hold
    // parts with the same name, such as "checkbox" or "textinput".
    QQuickItem* child(const char* control, const char* name) {
        QQuickItem* c = item(control);
        return c ? test::find_item(c, QString::fromUtf8(name)) : nullptr;
    }

    // The check of a mod check that ended (the action button offers
    // something other than "checking").
    bool check_ended() {
        // Both parts are required: the action button has left the checking state and no para task
        // is still running.
        return install().get_action_button_state() != view::DynamicButtonStates::checking && !install().is_para_running();
    }

    // Waits 200 ms so the scene is redrawn before the grab. The name "screen" gives
    // prefs_screen.png. Failures are EXPECTs, so the test goes on.
    void screenshot(const char* name) {
        test::spin_for(200ms);
        const QString artifacts = QStringLiteral(ZV_BUILD_DIR "/artifacts");
        QDir().mkpath(artifacts);
        const QImage shot = window()->grabWindow();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(artifacts + QStringLiteral("/prefs_%1.png").arg(QString::fromUtf8(name))));
    }

private:
    // Returns extra with launcher_domain set, replacing any launcher_domain it held;
    // {"devmode_options": true} plus a domain gives both keys.
    static json merged(const std::string& domain, json extra) {
        extra["launcher_domain"] = domain;
        return extra;
    }

    json devmode_;
    test::LauncherBundle bundle_;
    // Shared, so the settings services can hold the store while the test still reads it.
    std::shared_ptr<test::MemoryCredentialStore> store_ = std::make_shared<test::MemoryCredentialStore>();
    std::unique_ptr<data::Settings> settings_;
    std::unique_ptr<LauncherApp> app_;
    // Non-owning pointers, null until the build succeeds.
    PrefScreenController* prefs_ = nullptr;
    InstallScreenController* install_ = nullptr;
    MainWidgetController* main_ = nullptr;
    bool built_ = false;
};

class PrefScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the session bus at a socket path that does not exist, so no call reaches a real
        // bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
            setenv(name, "http://127.0.0.1:9", 1);
        }
        setenv("no_proxy", "127.0.0.1", 1);
    }
    void TearDown() override {
        // Para children are waited for first, then the global devmode is reset, so the next test
        // does not start with this test's domain.
        para::wait_for_children();
        set_devmode_for_tests(DevMode());
    }

    fs::path launcher_dir() const { return home_.sandbox().path() / "Zorvane Launcher"; }
    json config() const {
        std::ifstream in(launcher_dir() / "config.json");
        // A missing file gives null; with exceptions off, malformed JSON gives a discarded value
        // instead of throwing.
        return in ? json::parse(in, nullptr, false) : json();
    }
    // Must run before the window is built, so the settings load these values.
    void write_config(const json& values) const {
        fs::create_directories(launcher_dir());
        std::ofstream(launcher_dir() / "config.json") << values.dump(4);
    }
    // Writes metadata.json into the served root and returns the host with a trailing slash, which
    // is used as launcher_domain. Needs start_nginx() first, because nginx_ is dereferenced.
    // Calling it again replaces the document, which the exporter test relies on.
    std::string serve(const json& document) {
        server_root_.write("metadata.json", document.dump());
        return nginx_->host() + "/";
    }
    void start_nginx() { nginx_ = std::make_unique<test::NginxServer>(server_root_.path()); }

    // One key click per character, which works for the plain letters and digits used in these
    // tests.
    static void type(QWindow* window, const std::string& text) {
        for (const char c : text) {
            QTest::keyClick(window, c);
        }
    }

    // Moves the keyboard focus onto `item`, as a click or Tab would.
    static void focus(QQuickItem* item) {
        // The result of the 1 s wait is ignored; the later checks show whether focus arrived.
        item->forceActiveFocus(Qt::TabFocusReason);
        test::spin_until([&] { return item->hasActiveFocus(); }, 1000ms);
    }

    test::LauncherHome home_;
    test::Sandbox server_root_;
    std::unique_ptr<test::NginxServer> nginx_;
};

// What the player does to a control, and what config.json holds afterwards.
struct ControlCase {
    const char* control;     // objectName of the control
    const char* part;        // the widget acted on inside it ("" for the control itself)
    const char* act;         // "space", "type:<text>", "paste:<text>", "choose:<index>"
    const char* shown;       // what the widget shows after loading ("" for a check box)
    const char* key;         // the config.json member written
    // What config.json holds afterwards. The JSON type matters: the speeds are numbers, such as
    // 250, while arma_exThreads is a string, such as "7".
    json expected;
};

// The rows run in order against one window, so each row's shown value is what the previous row
// saved: the download input first shows 40 from the file, then 250 after typing; "1x2" drops the
// letter and stores 12; 99999999 is clamped to 999999; an empty input stores 0; the pasted "5abc"
// is refused and 0 stays.
TEST_F(PrefScreen, EachControlLoadsItsSettingAndSavesThePlayersChange) {
    start_nginx();
    const std::string domain = serve(two_servers_document());
    // Stored values that differ from the defaults, so that loading shows.
    write_config({{"arma_noSound", true},
                  {"launch_connect_teamspeak", false},
                  {"arma_name", "Ann"},
                  {"arma_name_enabled", false},
                  {"arma_exThreads", "3"},
                  {"arma_exThreads_enabled", true},
                  {"arma_mission_file", "/missions/a.sqm"},
                  {"arma_execMode", "32bit"},
                  {"arma_allocator", "system"},
                  {"arma_trackProgram", "TrackIR"},
                  {"arma_trackProgram_enabled", false},
                  {"auth_login", "old"},
                  {"max_download_speed", 40},
                  {"max_upload_speed", 7},
                  {"seeding_type", "always"}});
    PrefWindow w(domain);
    ASSERT_TRUE(w.built());

    // Two execMode rows run in a row, so the second one sees "64-bit" shown after the first row
    // chose index 1.
    const std::vector<ControlCase> cases = {
        {"arma_noSound", "checkbox", "space", "", "arma_noSound", false},
        {"launch_connect_teamspeak", "checkbox", "space", "", "launch_connect_teamspeak", true},
        {"arma_name", "checkbox", "space", "", "arma_name_enabled", true},
        {"arma_name", "textinput", "type:Bob", "Ann", "arma_name", "Bob"},
        {"arma_exThreads", "textinput", "type:7", "3", "arma_exThreads", "7"},
        {"arma_mission_file", "checkbox", "space", "", "arma_mission_file_enabled", true},
        {"arma_trackProgram", "checkbox", "space", "", "arma_trackProgram_enabled", true},
        {"arma_trackProgram", "dropdown", "choose:2", "TrackIR", "arma_trackProgram", "FreeTrackNoIR"},
        {"arma_execMode", "dropdown", "choose:1", "32-bit", "arma_execMode", "64bit"},
        {"arma_execMode", "dropdown", "choose:0", "64-bit", "arma_execMode", "Auto Detect"},
        {"arma_allocator", "dropdown", "choose:0", "system", "arma_allocator", "Auto"},
        {"auth_login", "textinput", "type:player", "old", "auth_login", "player"},
        {"max_download_speed_input", "", "type:250", "40", "max_download_speed", 250},
        {"max_download_speed_input", "", "type:1x2", "250", "max_download_speed", 12},
        {"max_upload_speed_input", "", "type:99999999", "7", "max_upload_speed", 999999},
        {"max_upload_speed_input", "", "type:", "999999", "max_upload_speed", 0},
        {"max_upload_speed_input", "", "paste:5abc", "0", "max_upload_speed", 0},
        {"sbox_never", "", "space", "", "seeding_type", "never"},
    };
    // Moving focus to another input makes text inputs commit their value.
    QQuickItem* elsewhere = w.item("path_text_input");
    ASSERT_NE(elsewhere, nullptr);
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.act);
        // An empty part means the control itself is the target, as for the speed inputs and radio
        // buttons.
        QQuickItem* target = *c.part ? w.child(c.control, c.part) : w.item(c.control);
        ASSERT_NE(target, nullptr);
        const std::string act = c.act;
        // Only rows with a shown value check what was loaded; check boxes and radio buttons have
        // none.
        if (*c.shown) {
            const QString shown = target->property(act.rfind("choose:", 0) == 0 ? "text" : "text").toString();
            EXPECT_EQ(shown.toStdString(), c.shown);
        }
        // Space toggles a focused check box or selects a radio button.
        if (act == "space") {
            focus(target);
            QTest::keyClick(w.window(), Qt::Key_Space);
        } else if (act.rfind("type:", 0) == 0 || act.rfind("paste:", 0) == 0) {
            focus(target);
            // Ctrl+A then Delete clears the old text, so typed text replaces it; for "type:" the
            // input is left empty, which saves 0.
            QTest::keyClick(w.window(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(w.window(), Qt::Key_Delete);
            const std::string text = act.substr(act.find(':') + 1);
            // Tells "paste:" rows from "type:" rows by their first letter.
            if (act[0] == 'p') {
                QGuiApplication::clipboard()->setText(QString::fromStdString(text));
                QTest::keyClick(w.window(), Qt::Key_V, Qt::ControlModifier);
            } else {
                type(w.window(), text);
            }
            focus(elsewhere);  // the inputs save on losing the focus too
        } else {
            // Dropdown rows call choose(int) on the object in the control's "dropdown" property;
            // "choose:2" gives substr(7) = "2".
            QObject* state = qvariant_cast<QObject*>(target->property("dropdown"));
            ASSERT_NE(state, nullptr);
            QMetaObject::invokeMethod(state, "choose", Q_ARG(int, std::stoi(act.substr(7))));
        }
        // The 50 ms pause lets the save reach the file before config() reads it.
        test::spin_for(50ms);
        // A missing key yields null, so a row whose save did not happen fails against its expected
        // value.
        EXPECT_EQ(config().value(c.key, json()), c.expected);
    }
    // The refused paste (taken whole by the input, as it starts with a
    // digit) left a word for the player and the stored number.
    EXPECT_FALSE(w.prefs().speed_error().isEmpty());
    // The input shows the stored 0, not the pasted text.
    EXPECT_EQ(w.item("max_upload_speed_input")->property("text").toString(), QStringLiteral("0"));
    // Shown texts stay the player's while the stored values are the ones
    // the game start reads.
    EXPECT_EQ(w.child("arma_trackProgram", "dropdown")->property("text").toString(), QStringLiteral("FaceTrackNoIR"));
    // Only the active radio button is checked.
    EXPECT_TRUE(w.item("sbox_never")->property("checked").toBool());
    // The other two seeding radio buttons are unchecked.
    EXPECT_FALSE(w.item("sbox_always")->property("checked").toBool());
    EXPECT_FALSE(w.item("sbox_while_not_playing")->property("checked").toBool());
    w.screenshot("screen");
}

// The chooser is opened by keyboard and answered through its hub object. Each refused path raises
// a refusal that is closed before the next answer, and the relative directory accepted last is
// stored as an absolute path.
TEST_F(PrefScreen, ModDirectoryChooserRefusesThenStoresTheAbsolutePathAndChecksAgain) {
    start_nginx();
    const std::string domain = serve(two_servers_document());
    PrefWindow w(domain);
    ASSERT_TRUE(w.built());
    // Waits for the first check to end, so the later "checkmods spawning" line comes from the new
    // directory.
    ASSERT_TRUE(test::spin_until([&] { return w.check_ended(); }, 30000ms));
    EXPECT_EQ(w.item("Devmode_options"), nullptr) << "no developer panel without devmode_options";

    test::Sandbox place;
    fs::create_directories(place.path() / "mods_here");
    // If ok() is false, the directory could not be made read-only and the "not writable" case is
    // skipped.
    test::ImmutableDir locked(place.path() / "locked");
    const fs::path previous_cwd = fs::current_path();
    // Sets the working directory to the sandbox, so the relative "mods_here" resolves inside it.
    fs::current_path(place.path());
    // Log capture starts before the choice, so it catches the check that follows.
    test::UiLogCapture log;

    QQuickItem* choose = w.item("mod_location_selection");
    ASSERT_NE(choose, nullptr);
    focus(choose);
    QTest::keyClick(w.window(), Qt::Key_Space);
    // The key press opened the chooser now current in the hub.
    view::FileChooser* chooser = view::FileChooserHub::instance()->current();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->select_dir());
    // The dialog opens at the current mod directory.
    EXPECT_EQ(chooser->path(), w.prefs().moddir());

    struct Choice {
        std::string path;
        QString refusal;  // empty: accepted
    };
    std::vector<Choice> choices = {
        {(place.path() / "missing").string(), QStringLiteral("The selected path does not point to a directory")},
        {(place.path() / "file.txt").string(), QStringLiteral("The selected path does not point to a directory")},
    };
    // file.txt is written before the loop, so the second choice names a regular file, not a
    // missing path.
    place.write("file.txt", "x");
    if (locked.ok()) {
        const std::string p = (place.path() / "locked").string();
        choices.push_back({p, QStringLiteral("Directory %1 is not writable").arg(QString::fromStdString(p))});
    }
    // The accepted choice comes last; the earlier ones keep the dialog open, as dialog_shown()
    // checks on each pass.
    choices.push_back({"mods_here", QString()});  // relative to the working directory
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(chooser->dialog_shown());
        chooser->dialog_accepted(QString::fromStdString(c.path));
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(chooser->refusal(), c.refusal);
            chooser->refusal_closed();
        }
    }
    // The working directory is restored before the checks, which use the sandbox's absolute path.
    fs::current_path(previous_cwd);
    const std::string absolute = (place.path() / "mods_here").string();
    EXPECT_EQ(config().value("launcher_moddir", json()), absolute);
    EXPECT_EQ(w.item("path_text_input")->property("text").toString().toStdString(), absolute);
    // The install screen checks the mods of the new directory.
    EXPECT_TRUE(test::spin_until([&] { return log.contains("checkmods spawning"); }, 10000ms));
}

// The password field masks its text, saves once when focus leaves, and the value is kept in the
// credential store, not in config.json or the log.
TEST_F(PrefScreen, PasswordIsMaskedAndStoredOnceInTheCredentialStore) {
    start_nginx();
    const std::string domain = serve(two_servers_document());
    test::UiLogCapture log;
    PrefWindow w(domain);
    ASSERT_TRUE(w.built());
    QQuickItem* input = w.child("auth_password", "textinput");
    ASSERT_NE(input, nullptr);
    // 2 is the Password echo mode, the value the comment names.
    EXPECT_EQ(input->property("echoMode").toInt(), 2 /* TextInput.Password */);
    int writes = 0;
    // Counts change notices for auth_password only; the bool adds 0 or 1.
    const int listener = w.settings().bind_on_change([&](const std::string& key, const json&, const json&) {
        writes += key == "auth_password";
    });
    focus(input);
    type(w.window(), "s3cr3t-pw");
    EXPECT_EQ(writes, 0) << "nothing is stored while typing";
    focus(w.item("path_text_input"));
    test::spin_for(50ms);
    // Unbinds before the checks, while the captured counter is still in scope.
    w.settings().unbind_on_change(listener);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(w.settings().get("auth_password"), "s3cr3t-pw");
    // The store holds the value under the launcher's prefix.
    EXPECT_EQ(w.store().read("Zorvane Launcher/auth_password"), std::optional<std::string>("s3cr3t-pw"));
    EXPECT_FALSE(config().contains("auth_password"));
    EXPECT_FALSE(log.contains("s3cr3t-pw"));
}

// The first check fails because nothing is served yet. The exporter then only shows a wait
// message. After a document is served and a recheck loads both servers, each scope's popup lists
// one URL per mod folder.
TEST_F(PrefScreen, TorrentExporterScopes) {
    // No document yet: the first check fails and loads no server.
    start_nginx();
    PrefWindow w(nginx_->host() + "/", {{"devmode_options", true}});
    ASSERT_TRUE(w.built());
    // A single popup with no task running means the failed first check has reported.
    ASSERT_TRUE(test::spin_until([&] { return w.app().chain().length() == 1 && !w.install().is_para_running(); },
                                 30000ms));
    QMetaObject::invokeMethod(w.app().chain().current(), "close");
    ASSERT_TRUE(test::spin_until([&] { return w.app().chain().length() == 0; }, 3000ms));
    // show_torrents opens its popup at once, so the length is checked without waiting.
    w.prefs().show_torrents(QStringLiteral("all"));
    ASSERT_EQ(w.app().chain().length(), 1);
    EXPECT_EQ(w.app().chain().current()->property("message").toString(),
              QStringLiteral("The server data is probably still being fetched. Wait a few seconds and retry."));
    QMetaObject::invokeMethod(w.app().chain().current(), "close");
    ASSERT_TRUE(test::spin_until([&] { return w.app().chain().length() == 0; }, 3000ms));

    serve(two_servers_document());
    // Asks for a new check, which fetches the document that is now served.
    w.prefs().request_mods_recheck(true);
    ASSERT_TRUE(test::spin_until([&] { return w.install().mod_manager().get_servers().size() == 2 && w.check_ended(); },
                                 30000ms));
    ASSERT_NE(w.child("Devmode_options", "export_all"), nullptr) << "the developer panel is shown";
    QQuickItem* scroll = w.item("arma_scroll");
    ASSERT_NE(scroll, nullptr);
    // Scrolls to the bottom by setting contentY = contentHeight − height, so the developer panel
    // shows in the screenshot.
    scroll->setProperty("contentY", scroll->property("contentHeight").toDouble() - scroll->height());
    w.screenshot("devmode");

    struct Scope {
        const char* scope;
        std::vector<std::string> folders;
    };
    // With Altis selected, as the expected lists show: base_server gives the base mod and Altis's,
    // server only Altis's, base only @base, and all every folder.
    const std::vector<Scope> scopes = {{"base_server", {"@base", "@altis"}},
                                       {"server", {"@altis"}},
                                       {"base", {"@base"}},
                                       {"all", {"@base", "@altis", "@tanoa"}}};
    for (const Scope& s : scopes) {
        SCOPED_TRACE(s.scope);
        w.prefs().show_torrents(QString::fromLatin1(s.scope));
        ASSERT_TRUE(test::spin_until([&] { return w.app().chain().length() == 1; }, 3000ms));
        QObject* popup = w.app().chain().current();
        EXPECT_EQ(popup->property("title").toString(), QStringLiteral("Torrents exporter"));
        EXPECT_EQ(popup->property("width").toInt(), 900);
        EXPECT_EQ(popup->property("height").toInt(), 400);
        // The details hold one line per mod, in the listed order; each starts with the server URL
        // and names the folder.
        const QStringList lines = popup->property("details").toString().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), static_cast<int>(s.folders.size()));
        for (std::size_t i = 0; i < s.folders.size(); ++i) {
            EXPECT_TRUE(lines[static_cast<int>(i)].startsWith(QString::fromStdString(nginx_->url("/"))))
                << lines[static_cast<int>(i)].toStdString();
            EXPECT_TRUE(lines[static_cast<int>(i)].contains(QString::fromStdString(s.folders[i])))
                << lines[static_cast<int>(i)].toStdString();
        }
        EXPECT_EQ(popup->property("message").toString(),
                  QStringLiteral("The torrent URLs have been copied to your clipboard. Press Ctrl+V to paste them."));
        if (std::string(s.scope) == "all") {
            w.screenshot("exporter");
        }
        QMetaObject::invokeMethod(popup, "close");
        ASSERT_TRUE(test::spin_until([&] { return w.app().chain().length() == 0; }, 3000ms));
    }
    // No server chosen: the server's scope has nothing to export.
    w.settings().set("selected_server", nullptr);
    w.prefs().show_torrents(QStringLiteral("server"));
    ASSERT_EQ(w.app().chain().length(), 1);
    EXPECT_EQ(w.app().chain().current()->property("message").toString(),
              QStringLiteral("No mods meeting the criteria were found."));
}

// While a task runs, clearing the cache is refused and nothing is removed. After the task is
// stopped, the clear removes the metadata folder, including a directory link inside it, but not
// the files the link points to.
TEST_F(PrefScreen, ClearCacheRefusesWhileATaskRunsThenRemovesBothWithoutFollowingLinks) {
    // A master server that accepts and never answers keeps the first task
    // running.
    test::SilentListener silent;
    // The domain points at the silent listener, so the first check stays waiting on it.
    PrefWindow w("127.0.0.1:" + std::to_string(silent.port()) + "/");
    ASSERT_TRUE(w.built());
    const fs::path metadata = launcher_dir() / "mods_metadata";
    fs::create_directories(metadata);
    std::ofstream(metadata / "@base.launcher_meta") << "{}";
    // A link in the cache to a directory of the player's: removed as a link.
    test::Sandbox outside;
    outside.write("keep.txt", "mine");
    fs::create_directory_symlink(outside.path(), metadata / "link");
    // filecache does not exist, so the clear must handle a part that is already gone.
    ASSERT_FALSE(fs::exists(launcher_dir() / "filecache")) << "no cache yet: already clear";

    // The refusal needs a running task, so the test waits for it first.
    ASSERT_TRUE(test::spin_until([&] { return w.install().is_para_running(); }, 10000ms));
    w.prefs().on_clear_cache();
    ASSERT_EQ(w.app().chain().length(), 1);
    EXPECT_EQ(w.app().chain().current()->objectName(), QStringLiteral("error_popup"));
    EXPECT_TRUE(fs::exists(metadata / "@base.launcher_meta")) << "nothing removed under a running task";
    w.screenshot("clear_cache_refused");
    QMetaObject::invokeMethod(w.app().chain().current(), "close");
    ASSERT_TRUE(test::spin_until([&] { return w.app().chain().length() == 0; }, 3000ms));

    // Stops the task and waits up to 30 s for it to end.
    w.install().on_application_stop();
    ASSERT_TRUE(test::spin_until([&] { return !w.install().is_para_running(); }, 30000ms));
    // The stopped task's own report.
    test::spin_for(300ms);
    // Closes every popup one at a time, waiting each time until the current popup changes, so the
    // chain is empty before the second clear.
    while (QObject* popup = w.app().chain().current()) {
        QMetaObject::invokeMethod(popup, "close");
        ASSERT_TRUE(test::spin_until([&] { return w.app().chain().current() != popup; }, 3000ms));
    }
    w.prefs().on_clear_cache();
    ASSERT_EQ(w.app().chain().length(), 1);
    EXPECT_EQ(w.app().chain().current()->property("text").toString(),
              QStringLiteral("Cache cleared. You must now restart your launcher."));
    // symlink_status does not follow links, so this passes only when the folder itself is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(metadata)));
    // The file behind the link survives, so the removal did not follow the link.
    EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
}

// With no mods, verify and repair ends at once. The button is disabled while it runs, the status
// and progress show the end, and a new check is counted.
TEST_F(PrefScreen, VerifyAndRepairRunsTheTaskShowsItsEndAndChecksAgain) {
    start_nginx();
    // Nothing to download: the verification of no mods ends at once.
    const std::string domain =
        serve(json{{"protocol", "1.0"},
                   {"mods", json::array()},
                   {"servers", json::array({{{"name", "Altis"}, {"ip", "127.0.0.1"}, {"port", "2302"}}})}});
    test::UiLogCapture log;
    PrefWindow w(domain);
    ASSERT_TRUE(w.built());
    ASSERT_TRUE(test::spin_until([&] { return w.check_ended(); }, 30000ms));
    // The current number of check spawns, so a later check can be told apart.
    const int checks = log.count("checkmods spawning");
    QQuickItem* verify = w.item("verify_repair_button");
    ASSERT_NE(verify, nullptr);
    ASSERT_TRUE(verify->isEnabled());
    focus(verify);
    QTest::keyClick(w.window(), Qt::Key_Space);
    EXPECT_TRUE(w.prefs().repair_running());
    EXPECT_FALSE(verify->isEnabled()) << "one verification at a time";
    ASSERT_TRUE(test::spin_until([&] { return !w.prefs().repair_running(); }, 30000ms));
    EXPECT_EQ(w.prefs().repair_status(), QStringLiteral("Your mods were verified and repaired"));
    // Progress ends at exactly 1.0.
    EXPECT_DOUBLE_EQ(w.prefs().repair_progress(), 1.0);
    EXPECT_TRUE(w.item("recheck_button")->isEnabled()) << "the screen saw the end";
    EXPECT_TRUE(w.item("clear_cache_button")->isEnabled());
    EXPECT_TRUE(log.contains("verify_and_repair spawning"));
    EXPECT_TRUE(test::spin_until([&] { return log.count("checkmods spawning") > checks && w.check_ended(); }, 30000ms))
        << "the check sees the repaired mods";
    w.screenshot("verified");
}

// The first start fails against a server that has stopped. After the popup is closed, the domain
// is pointed at a live server, and the recheck button loads both servers without a new popup.
TEST_F(PrefScreen, RecheckAfterAFailedFirstStartReachesTheEndOfTheCheck) {
    std::string dead;
    {
        // The server is started only to get a host address, then stopped, so connecting to that
        // address fails.
        test::NginxServer gone(server_root_.path());
        dead = gone.host() + "/";
        gone.stop();
    }
    test::UiLogCapture log;
    PrefWindow w(dead);
    ASSERT_TRUE(w.built());
    ASSERT_TRUE(test::spin_until([&] { return w.app().chain().length() == 1 && !w.install().is_para_running(); },
                                 30000ms));
    // The popup reports the failed metadata download.
    EXPECT_EQ(w.app().chain().current()->property("message").toString(),
              QStringLiteral("Downloading metadata: Could not connect to the server."));
    QMetaObject::invokeMethod(w.app().chain().current(), "close");
    ASSERT_TRUE(test::spin_until([&] { return w.app().chain().length() == 0; }, 3000ms));

    // The master server is back.
    start_nginx();
    const std::string domain = serve(two_servers_document());
    const json dev = {{"launcher_domain", domain}};
    // The new domain is written both to the bundle's devmode file and to the in-process devmode,
    // so the recheck sees it either way.
    w.bundle().write_devmode(dev);
    set_devmode_for_tests(DevMode(dev));

    QQuickItem* recheck = w.item("recheck_button");
    ASSERT_NE(recheck, nullptr);
    focus(recheck);
    QTest::keyClick(w.window(), Qt::Key_Space);
    ASSERT_TRUE(test::spin_until([&] { return w.install().mod_manager().get_servers().size() == 2 && w.check_ended(); },
                                 30000ms));
    // A successful check leaves no popup.
    EXPECT_EQ(w.app().chain().length(), 0);
}

}  // namespace
}  // namespace zv::gui

// The QGuiApplication must exist before any test builds a window, and it is made before
// InitGoogleTest, so Qt takes its own arguments first.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Installs the LoopbackOnly proxy factory for the whole application, alongside the proxy
    // variables set in SetUp.
    QNetworkProxyFactory::setApplicationProxyFactory(new zv::test::LoopbackOnly);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
