// The launcher window as a screen reader or a UI automation tool sees it:
// the real LauncherApp on an X server (Xvfb; Qt's offscreen platform has no
// AT-SPI bridge) with Qt's accessibility bridge always on, read over AT-SPI
// by an independent client on a private session bus. Parts are found by the
// names the player reads on screen, and pressed through AT-SPI.
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "launcher_app.h"
#include "self_updater_app.h"
#include "support/atspi_desktop.h"
#include "support/atspi_reader.h"
#include "support/nginx_fixture.h"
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
using test::AccessibleNode;
using test::AccessibleTree;

// main sets this before any test runs, and it outlives them all; SetUp reads it to decide whether
// to skip.
test::AtspiDesktop* desktop = nullptr;

class LauncherWindowAccessibility : public ::testing::Test {
protected:
    void SetUp() override {
        // Without an AT-SPI desktop, main has switched Qt to the offscreen platform, so the
        // application still starts and each test is skipped here.
        if (!desktop->unavailable().empty()) {
            GTEST_SKIP() << "no AT-SPI desktop: " << desktop->unavailable();
        }
        // News and statistics go to the community's addresses: keep that
        // traffic on 127.0.0.1.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
            // Port 9 on loopback is used as the proxy, so requests sent through it fail on this
            // machine.
            setenv(name, "http://127.0.0.1:9", 1);
        }
        setenv("no_proxy", "127.0.0.1", 1);
    }

    void TearDown() override {
        // The window goes first, so it starts no more task children; the wait then lets the
        // running ones finish, and the in-process devmode is reset for the next test.
        app_.reset();
        para::wait_for_children();
        set_devmode_for_tests(DevMode());
    }

    // Starts the real launcher window with the master server at `domain`.
    void start(const std::string& domain) {
        // The same settings go to the bundle's devmode.conf, which task children read, and to this
        // process's devmode.
        const json dev = {{"launcher_domain", domain}};
        bundle_ = std::make_unique<test::LauncherBundle>(dev);
        set_devmode_for_tests(DevMode(dev));
        data::SettingsServices services;
        // Credentials stay in memory and never reach a real keyring.
        services.credential_store = std::make_shared<test::MemoryCredentialStore>();
        settings_ = std::make_unique<data::Settings>(std::vector<std::string>{}, services);
        app_ = std::make_unique<LauncherApp>(*settings_);
        ASSERT_TRUE(app_->build());
        // A local loop runs until the first frame is drawn or 20 s pass; `drawn` tells the two
        // outcomes apart.
        QEventLoop loop;
        bool drawn = false;
        QObject::connect(app_.get(), &BaseApp::first_frame, &loop, [&] {
            drawn = true;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        ASSERT_TRUE(drawn);
    }

    // The text the item `name` shows.
    std::string shown(const char* name) {
        QQuickItem* found = test::find_item(app_->window()->contentItem(), QString::fromLatin1(name));
        // A missing item gives a placeholder naming it, so a failed comparison shows which item
        // was absent.
        return found ? found->property("text").toString().toStdString() : "<no item " + std::string(name) + ">";
    }

    AccessibleTree read_until(const std::function<bool(const AccessibleTree&)>& holds) {
        std::string error;
        // The error is filled when the condition never held; the tree is still returned so that
        // callers can dump it.
        AccessibleTree tree = test::read_accessible_tree_until(holds, &error);
        EXPECT_EQ(error, "");
        return tree;
    }

    // Performs the action of the node named `name`, as a screen reader's
    // "activate" does.
    void press(const std::string& name) {
        std::string error;
        // Passing the name makes the reader perform that node's action; an empty result means it
        // failed, and `error` says why.
        EXPECT_TRUE(test::read_accessible_tree(&error, name).has_value()) << error;
    }

    // Members are destroyed in reverse order: the window before the settings it was built from,
    // then the bundle, and LOCALAPPDATA is restored last.
    test::LauncherHome home_;
    std::unique_ptr<test::LauncherBundle> bundle_;
    std::unique_ptr<data::Settings> settings_;
    std::unique_ptr<LauncherApp> app_;
};

TEST_F(LauncherWindowAccessibility, ButtonStatusAndErrorPopupAreFoundByName) {
    // A free port with nothing listening makes the metadata download fail, which opens one error
    // popup (a chain length of 1).
    start("127.0.0.1:" + std::to_string(test::free_port()) + "/");
    ASSERT_TRUE(test::spin_until([&] { return app_->chain().length() == 1; }, 60000ms));
    const std::string status = shown("status_label");
    ASSERT_EQ(status, "Downloading metadata: Could not connect to the server.");

    // The tree is polled until both the popup and the status label appear over AT-SPI.
    AccessibleTree tree = read_until([&](const AccessibleTree& t) {
        return t.find("dialog", "An error occurred") != nullptr && t.find("label", status) != nullptr;
    });
    const AccessibleNode* frame = tree.find("frame", "Zorvane Launcher");
    ASSERT_NE(frame, nullptr) << tree.dump();
    // The button is looked up by the text it shows on screen, so its accessible name must equal
    // that text.
    const AccessibleNode* action = tree.find("push button", shown("action_button"));
    ASSERT_NE(action, nullptr) << tree.dump();
    // While the metadata is being checked, the action button is disabled and reads CHECKING....
    EXPECT_EQ(action->name, "CHECKING...");
    EXPECT_TRUE(action->below(*frame));
    EXPECT_TRUE(action->has_action("Press"));
    EXPECT_TRUE(action->has_state("showing"));
    const AccessibleNode* status_node = tree.find("label", status);
    ASSERT_NE(status_node, nullptr) << tree.dump();
    EXPECT_TRUE(status_node->below(*frame));
    EXPECT_NE(tree.find("image", "Attention"), nullptr) << tree.dump();
    const AccessibleNode* options = tree.find("push button", "OPTIONS");
    ASSERT_NE(options, nullptr) << tree.dump();
    EXPECT_EQ(options->description, "Opens the preferences");
    EXPECT_NE(tree.find("label", shown("footer_label")), nullptr) << tree.dump();
    EXPECT_NE(tree.find("list", "Modpacks"), nullptr) << tree.dump();
    // The preferences screen is hidden: a screen reader does not read it.
    const AccessibleNode* preferences = tree.find("heading", "PREFERENCES");
    ASSERT_NE(preferences, nullptr) << tree.dump();
    // The preferences heading is in the tree but lacks the showing state while its screen is
    // hidden.
    EXPECT_FALSE(preferences->has_state("showing"));

    const AccessibleNode* dialog = tree.find("dialog", "An error occurred");
    ASSERT_NE(dialog, nullptr) << tree.dump();
    // The popup's own message property matches the status line, and the dialog exposes it as a
    // label.
    const std::string message = app_->chain().current()->property("message").toString().toStdString();
    EXPECT_EQ(message, status);
    EXPECT_NE(tree.find_below(*dialog, "label", message), nullptr) << tree.dump();
    EXPECT_NE(tree.find_below(*dialog, "push button", "Ok"), nullptr) << tree.dump();

    // The disabled action button does nothing when pressed over AT-SPI, as
    // under the mouse.
    {
        // The capture lives only in this block, so it counts what the press and the following 300
        // ms of events log.
        test::UiLogCapture log;
        press("CHECKING...");
        test::spin_for(300ms);
        EXPECT_EQ(log.count("DynamicButton:"), 0);
    }

    // The player answers the popup through AT-SPI.
    press("Ok");
    // Ok closes the popup and empties the chain; the tree is then read until no dialog is left.
    EXPECT_TRUE(test::spin_until([&] { return app_->chain().length() == 0; }, 10000ms));
    tree = read_until([](const AccessibleTree& t) { return t.count("dialog") == 0; });
    EXPECT_EQ(tree.count("dialog"), 0u) << tree.dump();
}

TEST_F(LauncherWindowAccessibility, StatusLineDescribesTheWholeFailure) {
    test::Sandbox server_root;
    // A truncated metadata.json makes parsing fail, so the full status carries the failure
    // together with its advice.
    server_root.write("metadata.json", "{\"protocol\": \"1.0\", \"mods\": [");
    test::NginxServer nginx(server_root.path());
    start(nginx.host() + "/");
    ASSERT_TRUE(test::spin_until([&] { return app_->chain().length() == 1; }, 60000ms));
    // The full text is the status_full property of the install screen controller, reached through
    // the QML root context.
    auto* controller =
        qvariant_cast<QObject*>(app_->engine().rootContext()->contextProperty(QStringLiteral("install_screen_controller")));
    ASSERT_NE(controller, nullptr);
    const std::string whole = controller->property("status_full").toString().toStdString();
    ASSERT_NE(whole.find("metadata.json file with a JSON validator."), std::string::npos) << whole;

    // The line on screen is the name; the whole text, which the player sees
    // in a tooltip, is its description and the tooltip's name.
    const std::string status = shown("status_label");
    AccessibleTree tree = read_until([&](const AccessibleTree& t) { return t.find("label", status) != nullptr; });
    const AccessibleNode* status_node = tree.find("label", status);
    ASSERT_NE(status_node, nullptr) << tree.dump();
    // The short line is the label's name; the full text is its description and also the name of a
    // tool tip.
    EXPECT_EQ(status_node->description, whole);
    EXPECT_NE(tree.find("tool tip", whole), nullptr) << tree.dump();
}

TEST_F(LauncherWindowAccessibility, PopupTextIsReadWithoutItsMarkup) {
    start("127.0.0.1:" + std::to_string(test::free_port()) + "/");
    ASSERT_TRUE(test::spin_until([&] { return app_->chain().length() == 1; }, 60000ms));
    // The connection-error popup is closed first, so each row below starts with an empty chain.
    QMetaObject::invokeMethod(app_->chain().current(), "close");
    ASSERT_TRUE(test::spin_until([&] { return app_->chain().length() == 0; }, 10000ms));

    enum class Kind { error, message };
    struct Row {
        const char* what;
        Kind kind;
        QString text;
        bool markup;
        QString title;    // given to a message; empty for the default
        QString details;  // given to an error popup; empty for none
        std::string shown_title;
        std::string read;
    };
    // Where markup is on, this text is read without its [b], [color] and [ref] tags.
    const QString marked = QStringLiteral(
        "[b]The disk is full.[/b]\nFree [color=ff0000]some space[/color] and read [ref=https://x.invalid/]the "
        "wiki[/ref].");
    const std::string plain = "The disk is full.\nFree some space and read the wiki.";
    // A message with markup off keeps its tags as literal text; popups without a title read the
    // defaults "An error occurred" and "Message".
    const Row rows[] = {
        {"error popup", Kind::error, marked, true, {}, {}, "An error occurred", plain},
        {"error popup with details", Kind::error, marked, true, {}, QStringLiteral("Build: N/A\nTraceback"),
         "An error occurred", plain},
        {"message with markup", Kind::message, marked, true, QStringLiteral("Disk"), {}, "Disk", plain},
        {"message without markup", Kind::message, QStringLiteral("Keep [b]this[/b]"), false, {}, {}, "Message",
         "Keep [b]this[/b]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QObject* popup = row.kind == Kind::error ? app_->chain().open_error(row.text, row.details)
                                                 : app_->chain().open_message(row.text, row.title, row.markup);
        ASSERT_NE(popup, nullptr);
        // Each row's dialog is found by the title it shows, whether default or given.
        AccessibleTree tree = read_until([&](const AccessibleTree& t) { return t.find("dialog", row.shown_title) != nullptr; });
        const AccessibleNode* dialog = tree.find("dialog", row.shown_title);
        ASSERT_NE(dialog, nullptr) << tree.dump();
        EXPECT_NE(tree.find_below(*dialog, "heading", row.shown_title), nullptr) << tree.dump();
        EXPECT_NE(tree.find_below(*dialog, "label", row.read), nullptr) << tree.dump();
        // The copyable details are a read-only text field of their own.
        EXPECT_EQ(tree.find_below(*dialog, "text", "Error details") != nullptr, !row.details.isEmpty()) << tree.dump();
        // Each popup is closed and the chain emptied before the next row opens its own.
        press("Ok");
        ASSERT_TRUE(test::spin_until([&] { return app_->chain().length() == 0; }, 10000ms));
    }
}

TEST_F(LauncherWindowAccessibility, ServerListAndScreensFollowThePlayersChoices) {
    test::Sandbox server_root;
    // One mod and two servers; the first server shows as the chosen modpack.
    const json doc = {
        {"protocol", "1.0"},
        {"mods", json::array({{{"foldername", "@zv_core"},
                               {"torrent-timestamp", "2024-01-01_1704067200"},
                               {"full_name", "Zorvane Core"}}})},
        {"servers", json::array({{{"name", "Zorvane Main | Altis"}, {"ip", "127.0.0.1"}, {"port", "2302"}},
                                 {{"name", "Zorvane Training"}, {"ip", "127.0.0.1"}, {"port", "2402"}}})},
    };
    server_root.write("metadata.json", doc.dump());
    // When read aloud, the Markdown emphasis is dropped, the paragraph break becomes one newline,
    // and <you> stays literal text.
    server_root.write("news.md", "**Operation Nightfall** starts *Saturday* at 20:00 UTC.\n\nSee <you> there!");
    test::NginxServer nginx(server_root.path());
    // The community's news address is served by the same nginx, as a proxy.
    setenv("http_proxy", ("http://" + nginx.host()).c_str(), 1);
    start(nginx.host() + "/");
    // Waits up to 60 s for INSTALL, printing the button and status text on failure.
    ASSERT_TRUE(test::spin_until([&] { return shown("action_button") == "INSTALL"; }, 60000ms))
        << shown("action_button") << " / " << shown("status_label");

    AccessibleTree tree = read_until([](const AccessibleTree& t) {
        return t.find("push button", "INSTALL") != nullptr && t.find("push button", "Zorvane Main | Altis") != nullptr;
    });
    const AccessibleNode* action = tree.find("push button", "INSTALL");
    ASSERT_NE(action, nullptr) << tree.dump();
    const AccessibleNode* chosen = tree.find("push button", "Zorvane Main | Altis");
    ASSERT_NE(chosen, nullptr) << tree.dump();
    EXPECT_EQ(chosen->description, "The chosen modpack; opens the list of modpacks");
    EXPECT_NE(tree.find("label", shown("status_label")), nullptr) << tree.dump();

    // The news are read as the player sees them, without their marks.
    const std::string news = "Operation Nightfall starts Saturday at 20:00 UTC.\nSee <you> there!";
    tree = read_until([&](const AccessibleTree& t) { return t.find_showing("label", news) != nullptr; });
    EXPECT_NE(tree.find_showing("label", news), nullptr) << tree.dump();

    // The chosen modpack's button folds the list out; its rows are read by
    // name, the chosen one selected.
    EXPECT_EQ(tree.count("list item"), 0u) << "the list is folded\n" << tree.dump();
    press("Zorvane Main | Altis");
    tree = read_until([](const AccessibleTree& t) { return t.find("list item", "Zorvane Training") != nullptr; });
    const AccessibleNode* list = tree.find("list", "Modpacks");
    ASSERT_NE(list, nullptr) << tree.dump();
    const AccessibleNode* main_row = tree.find_below(*list, "list item", "Zorvane Main | Altis");
    const AccessibleNode* training_row = tree.find_below(*list, "list item", "Zorvane Training");
    ASSERT_NE(main_row, nullptr) << tree.dump();
    ASSERT_NE(training_row, nullptr) << tree.dump();
    // The chosen server's row carries the selected state, and the other rows can be pressed.
    EXPECT_TRUE(main_row->has_state("selected"));
    EXPECT_FALSE(training_row->has_state("selected"));
    EXPECT_TRUE(training_row->has_action("Press"));

    // Choosing a row folds the list and renames the button; unfolded again,
    // the list has the selection on the new row.
    press("Zorvane Training");
    // The choice is confirmed on the item named selected_server before the tree is read again.
    ASSERT_TRUE(test::spin_until([&] { return shown("selected_server") == "Zorvane Training"; }, 10000ms));
    tree = read_until([](const AccessibleTree& t) {
        return t.find("push button", "Zorvane Training") != nullptr && t.count("list item") == 0;
    });
    EXPECT_NE(tree.find("push button", "Zorvane Training"), nullptr) << tree.dump();
    EXPECT_EQ(tree.find("push button", "Zorvane Main | Altis"), nullptr) << tree.dump();
    EXPECT_EQ(tree.count("list item"), 0u) << tree.dump();
    // The action button must show INSTALL again before the list is unfolded a second time.
    ASSERT_TRUE(test::spin_until([&] { return shown("action_button") == "INSTALL"; }, 60000ms));
    press("Zorvane Training");
    tree = read_until([](const AccessibleTree& t) {
        const AccessibleNode* row = t.find("list item", "Zorvane Training");
        return row && row->has_state("selected");
    });
    const AccessibleNode* row = tree.find("list item", "Zorvane Training");
    ASSERT_NE(row, nullptr) << tree.dump();
    EXPECT_TRUE(row->has_state("selected"));
    const AccessibleNode* old_row = tree.find("list item", "Zorvane Main | Altis");
    ASSERT_NE(old_row, nullptr) << tree.dump();
    EXPECT_FALSE(old_row->has_state("selected"));

    // OPTIONS leads to the preferences screen and BACK returns.
    press("OPTIONS");
    // Both screens stay in the tree; find_showing tells which one is on screen.
    tree = read_until([](const AccessibleTree& t) { return t.find_showing("heading", "PREFERENCES") != nullptr; });
    ASSERT_NE(tree.find_showing("heading", "PREFERENCES"), nullptr) << tree.dump();
    EXPECT_NE(tree.find_showing("push button", "BACK"), nullptr) << tree.dump();
    EXPECT_EQ(tree.find_showing("push button", "INSTALL"), nullptr) << tree.dump();
    press("BACK");
    tree = read_until([](const AccessibleTree& t) {
        return t.find_showing("heading", "PREFERENCES") == nullptr && t.find_showing("push button", "INSTALL") != nullptr;
    });
    EXPECT_EQ(tree.find_showing("heading", "PREFERENCES"), nullptr) << tree.dump();
    EXPECT_NE(tree.find_showing("push button", "INSTALL"), nullptr) << tree.dump();
}

TEST_F(LauncherWindowAccessibility, UpdaterWindowReadsWhatItReplaces) {
    // -u with a path starts the updater for that executable, and its status line names the path.
    data::Settings settings({"-u", "/old/ZV_Launcher.exe"});
    SelfUpdaterApp app(settings);
    ASSERT_TRUE(app.build());
    AccessibleTree tree = read_until([](const AccessibleTree& t) {
        return t.find("label", "Updating /old/ZV_Launcher.exe") != nullptr;
    });
    const AccessibleNode* frame = tree.find("frame", "Zorvane Launcher updater");
    ASSERT_NE(frame, nullptr) << tree.dump();
    const AccessibleNode* status = tree.find("label", "Updating /old/ZV_Launcher.exe");
    ASSERT_NE(status, nullptr) << tree.dump();
    EXPECT_TRUE(status->below(*frame));
    EXPECT_TRUE(status->has_state("showing"));
}

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) {
    // Background tasks that the install screen starts run in the real
    // launcher executable, never in this test program.
    zv::para::set_child_executable(ZV_LAUNCHER_EXE);
    // The desktop is set up before the GUI application; when it is unavailable, Qt falls back to
    // the offscreen platform so the tests can still start and skip.
    zv::test::AtspiDesktop atspi;
    zv::gui::desktop = &atspi;
    if (!atspi.unavailable().empty()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result = 0;
    {
        // The application lives in its own scope, so it is destroyed before the AT-SPI desktop.
        QGuiApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
