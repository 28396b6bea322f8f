// The mod list's own rules: which folders a mod may be linked to (links
// resolved first), the "symlink_mod" task it starts (a real child of the
// launcher executable) and what its end reports, the row colours, the
// optional-mod selection in "selected_optional_mods", and the search
// dialog's continue label as mods get their folders.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mod_dialogs.h"
#include "mod_list.h"
#include "qt_scheduler.h"
#include "support/sandbox.h"
#include "support/ui_fixtures.h"
#include "utils/data/settings.h"
#include "utils/para/para.h"
#include "utils/paths.h"
#include "view/file_chooser.h"

// Links in the statically built QML plugin so the ZvMods module imported by the QML scene further
// down can be resolved.
Q_IMPORT_QML_PLUGIN(Zorvane_LauncherPlugin)

namespace zv::gui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets a sandbox whose HOME, mods directory and folders are laid out fresh: @A is a
// local copy, @B exists only under found/, @C is optional and absent, and @D is a link to
// elsewhere/@D_real.
class ModListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME is saved before it is overwritten so TearDown can restore it; when it was unset the
        // value is nullopt and the sandbox value is left in place.
        old_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
        // The home-directory rows of the folder checks, home and home/Documents, are judged
        // against this sandbox home.
        setenv("HOME", (box_ / "home").c_str(), 1);
        fs::create_directories(box_ / "home/Documents");
        // Timers of the list and its tasks run on scheduler_; TearDown resets this before
        // scheduler_ is destroyed.
        set_default_scheduler(&scheduler_);
        // The "symlink_mod" task runs as a child process of the launcher executable named by
        // ZV_LAUNCHER_EXE, and its output goes to child.log inside the sandbox.
        para::set_child_executable(ZV_LAUNCHER_EXE);
        para::set_child_log_file(box_ / "child.log");
        data::SettingsServices services;
        services.credential_store = std::make_shared<test::MemoryCredentialStore>();
        // The credential store lives in memory, so the settings built here need no outside store.
        settings_ = std::make_unique<data::Settings>(std::vector<std::string>{}, services);
        // The list and the link task both read the mods directory from this setting, so it must
        // point at the sandbox mods folder before the list is built.
        settings_->set("launcher_moddir", paths::to_utf8(moddir()));

        box_.write("mods/@A/addons/a.pbo", "A");
        box_.write("elsewhere/@D_real/addons/d.pbo", "D");
        // Because @D is a link, its status reads "Link: ..." and its target folder counts as
        // another mod's directory when @B is given a folder.
        fs::create_directory_symlink(box_ / "elsewhere/@D_real", moddir() / "@D");
        box_.write("found/@B/addons/b.pbo", "B");
        box_.write("stuff/holiday.jpg", "not a mod");
        fs::create_directories(box_ / "empty");
        // A second path to the mods directory, used to check that links are resolved before the
        // folder is judged.
        fs::create_directory_symlink(moddir(), box_ / "link_to_mods");
        // The mod's own directory under another letter case (one directory
        // on a caseless file system).
        fs::create_directory_symlink(moddir() / "@A", moddir() / "@a");

        // mod() leaves non-optional mods selected; @C, the only optional one, starts unticked.
        all_ = {mod("@A"), mod("@B"), mod("@C", true), mod("@D")};
        list_ = std::make_unique<ModList>(*settings_);
        // The folder checks compare a chosen path against the directories and link targets of
        // these mods.
        list_->set_all_existing_mods(all_);
        list_->set_protected_folders(sync::system_protected_folders());
        list_->set_mods(all_);
        // Both callbacks record into vectors, so tests can check exactly what the list reported
        // and in which order.
        list_->set_on_manual_path([this](const sync::Mod& m, const std::string& path) {
            manual_.emplace_back(m.foldername, path);
        });
        list_->set_on_select([this](const sync::Mod& m) { selected_.emplace_back(m.foldername, m.selected); });
    }
    void TearDown() override {
        // A link task still running gets up to 30 s to end before the list is destroyed and its
        // child processes are reaped.
        test::spin_until([] { return !mod_link_running(); }, 30s);
        list_.reset();
        para::wait_for_children();
        // The default scheduler is cleared so nothing keeps pointing at scheduler_, which dies
        // with the fixture.
        set_default_scheduler(nullptr);
        if (old_home_) {
            setenv("HOME", old_home_->c_str(), 1);
        }
    }

    fs::path moddir() const { return box_ / "mods"; }
    // Every mod lives under the sandbox mods directory and is selected unless it is optional.
    sync::Mod mod(const std::string& folder, bool optional = false) const {
        sync::Mod m;
        m.foldername = folder;
        m.full_name = folder;
        m.optional = optional;
        m.selected = !optional;
        m.parent_location = moddir();
        return m;
    }
    QString path_text(const fs::path& p) const { return QString::fromStdString(p.string()); }
    // Returns false if a link task is still running after 30 s, which makes the caller's
    // ASSERT_TRUE fail.
    bool wait_links() { return test::spin_until([] { return !mod_link_running(); }, 30s); }

    // Members are destroyed in reverse order: list_ goes before settings_, which it was built
    // from, and scheduler_ and box_ outlive both.
    test::LauncherHome launcher_home_;
    test::Sandbox box_;
    std::optional<std::string> old_home_;
    QtScheduler scheduler_;
    std::unique_ptr<data::Settings> settings_;
    std::vector<sync::Mod> all_;
    std::unique_ptr<ModList> list_;
    std::vector<std::pair<std::string, std::string>> manual_;
    std::vector<std::pair<std::string, bool>> selected_;
};

TEST_F(ModListTest, ChosenFoldersAreJudgedByWhereTheyReallyAre) {
    // not_a_directory expects an error text, warning expects the deletion warning as a refusal,
    // nothing expects neither an answer nor a question because the choice is where the mod already
    // is, and confirm expects the warning as a question awaiting confirm().
    enum class Outcome { not_a_directory, warning, nothing, confirm };
    struct Row {
        const char* what;
        const char* row_mod;
        fs::path chosen;
        Outcome outcome;
    };
    // Rows are judged by the real location: link_to_mods counts as the mods directory, @a (a link
    // to @A) is @A's own directory, and elsewhere/@D_real is @D's own target.
    const Row rows[] = {
        {"a path that does not exist", "@B", box_ / "nothing", Outcome::not_a_directory},
        {"a file", "@B", box_ / "stuff/holiday.jpg", Outcome::not_a_directory},
        {"the mods directory", "@B", moddir(), Outcome::warning},
        {"a parent of the mods directory", "@B", box_.path(), Outcome::warning},
        {"a link that leads to the mods directory", "@B", box_ / "link_to_mods", Outcome::warning},
        {"the root", "@B", "/", Outcome::warning},
        {"another mod's directory", "@B", moddir() / "@A", Outcome::warning},
        {"inside another mod's link target", "@B", box_ / "elsewhere/@D_real/addons", Outcome::warning},
        {"a folder that holds another mod's link target", "@B", box_ / "elsewhere", Outcome::warning},
        {"inside the mod's own directory", "@A", moddir() / "@A/addons", Outcome::warning},
        {"the home directory", "@B", box_ / "home", Outcome::warning},
        {"a known folder of the home directory", "@B", box_ / "home/Documents", Outcome::warning},
        {"a system folder", "@B", "/usr/share", Outcome::warning},
        {"the mod's own directory in other letter case", "@A", moddir() / "@a", Outcome::nothing},
        {"the mod's link target", "@D", box_ / "elsewhere/@D_real", Outcome::nothing},
        {"a non-empty folder of another name", "@B", box_ / "stuff", Outcome::confirm},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ModListEntry* entry = list_->entry(row.row_mod);
        ASSERT_NE(entry, nullptr);
        // select_success returns the text shown when a choice is refused, or nullopt when it is
        // accepted or waits for confirmation.
        const std::optional<QString> answer = entry->select_success(path_text(row.chosen));
        const QString warning = everything_deleted_warning(QString::fromLatin1(row.row_mod), path_text(row.chosen));
        switch (row.outcome) {
        case Outcome::not_a_directory:
            EXPECT_EQ(answer, QStringLiteral("Not a directory or unreadable:\n") + path_text(row.chosen));
            break;
        case Outcome::warning:
            EXPECT_EQ(answer, warning);
            break;
        case Outcome::nothing:
            EXPECT_EQ(answer, std::nullopt);
            EXPECT_TRUE(list_->confirmation_text().isEmpty());
            break;
        case Outcome::confirm:
            EXPECT_EQ(answer, std::nullopt);
            EXPECT_EQ(list_->confirmation_text(), warning);
            // Declining starts no task and clears the question, so the next row begins with no
            // confirmation text pending.
            list_->confirm(false);
            EXPECT_TRUE(list_->confirmation_text().isEmpty());
            break;
        }
        // Every row must end with no task running, so no row can disturb the rows that follow it.
        EXPECT_FALSE(mod_link_running()) << "no link task for a refused or unchanged choice";
    }
    // A list greyed out meanwhile (the launcher works on the mods) refuses.
    list_->disable();
    EXPECT_EQ(list_->entry("@B")->select_success(path_text(box_ / "found/@B")),
              QStringLiteral("The launcher is busy with your mods.\nWait until it has finished, then try again."));
    EXPECT_FALSE(mod_link_running());
    // No row reported a manual path, because no choice reached the link step.
    EXPECT_TRUE(manual_.empty());
    // symlink_status is used so that even a dangling link at @B would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(moddir() / "@B")));
    // The file inside the declined folder is still there: refusing or declining deletes nothing.
    EXPECT_TRUE(fs::exists(box_ / "stuff/holiday.jpg"));
}

TEST_F(ModListTest, TheWarningReadsAsGiven) {
    EXPECT_EQ(everything_deleted_warning(QStringLiteral("@X"), QStringLiteral("C:\\Games")).toStdString(),
              "\nReally???\n\nYou're now selecting the location where @X is ALREADY installed and you've chosen:\n"
              "C:\\Games\n\nYou realize that selecting that directory will cause EVERYTHING\n"
              "inside that is not part of that mod to be DELETED?\n\nThink twice next time!\n");
}

TEST_F(ModListTest, TheFolderButtonOpensTheChooserAtTheModsPath) {
    list_->entry("@B")->select_dir();
    // The chooser opened by select_dir is reached through the hub's current chooser.
    view::FileChooser* chooser = view::FileChooserHub::instance()->current();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->title(), QStringLiteral("Manually select @B location on your disk"));
    // The chooser starts at the mod's place in the mods directory even though @B does not exist
    // there yet.
    EXPECT_EQ(chooser->path(), path_text(moddir() / "@B"));
    // Cancelling closes the chooser so none is left open for the next test.
    chooser->dialog_canceled();
}

TEST_F(ModListTest, AnAcceptedFolderIsLinkedAndReportedWithTheRowsNewStatus) {
    ModListEntry* entry = list_->entry("@B");
    // The three statuses: missing, a real folder in the mods directory, and a link with its
    // resolved target.
    EXPECT_EQ(entry->status(), QStringLiteral("Missing. Requires download"));
    EXPECT_EQ(list_->entry("@A")->status(), QStringLiteral("Local copy"));
    EXPECT_EQ(list_->entry("@D")->status(), QStringLiteral("Link: ") + path_text(box_ / "elsewhere/@D_real"));

    // Through a link to the folder: the mod links to the real folder.
    fs::create_directory_symlink(box_ / "found/@B", box_ / "shortcut_to_B");
    // No confirmation is asked: the chosen link resolves to a folder that is itself named @B.
    EXPECT_EQ(entry->select_success(path_text(box_ / "shortcut_to_B")), std::nullopt);
    EXPECT_TRUE(list_->busy());
    EXPECT_TRUE(entry->busy());
    // The running-task check is given "@b" in lower case and still finds the task started for @B.
    EXPECT_TRUE(mod_link_running("@b"));
    // A second choice while the link runs opens no chooser.
    view::FileChooser* before = view::FileChooserHub::instance()->current();
    list_->entry("@B")->select_dir();
    EXPECT_EQ(view::FileChooserHub::instance()->current(), before);

    ASSERT_TRUE(wait_links());
    EXPECT_FALSE(list_->busy());
    ASSERT_EQ(manual_.size(), 1u);
    // The reported path is the resolved folder, not the shortcut that was chosen.
    EXPECT_EQ(manual_[0], std::make_pair(std::string("@B"), (box_ / "found/@B").string()));
    // The link created in the mods directory also points at the resolved folder.
    EXPECT_EQ(fs::read_symlink(moddir() / "@B"), box_ / "found/@B");
    EXPECT_EQ(entry->status(), QStringLiteral("Link: ") + path_text(box_ / "found/@B"));
    EXPECT_TRUE(list_->error_text().isEmpty());
}

TEST_F(ModListTest, AConfirmedFolderOfAnotherNameIsLinked) {
    EXPECT_EQ(list_->entry("@B")->select_success(path_text(box_ / "stuff")), std::nullopt);
    EXPECT_FALSE(list_->confirmation_text().isEmpty());
    EXPECT_FALSE(mod_link_running());
    list_->confirm(true);
    EXPECT_TRUE(list_->confirmation_text().isEmpty());
    ASSERT_TRUE(wait_links());
    EXPECT_EQ(fs::read_symlink(moddir() / "@B"), box_ / "stuff");
}

TEST_F(ModListTest, AFailedLinkIsShownAndStillReportsWhereTheModIs) {
    // Making the mods directory immutable keeps the task from creating the link; file systems
    // without that attribute skip the test.
    test::ImmutableDir locked(moddir());
    if (!locked.ok()) {
        GTEST_SKIP() << "the file system has no immutable attribute";
    }
    EXPECT_EQ(list_->entry("@B")->select_success(path_text(box_ / "found/@B")), std::nullopt);
    ASSERT_TRUE(wait_links());
    EXPECT_TRUE(list_->error_text().contains(QStringLiteral("Please fix the file permissions")))
        << list_->error_text().toStdString();
    ASSERT_EQ(manual_.size(), 1u);
    // On failure the path reported is the mod's place in the mods directory, and the row keeps its
    // missing status.
    EXPECT_EQ(manual_[0], std::make_pair(std::string("@B"), (moddir() / "@B").string()));
    EXPECT_EQ(list_->entry("@B")->status(), QStringLiteral("Missing. Requires download"));
    // dismiss_error clears the error text.
    list_->dismiss_error();
    EXPECT_TRUE(list_->error_text().isEmpty());
}

TEST_F(ModListTest, TheLinkTaskJudgesTheFolderAgain) {
    // As if the folder had changed between the choice and the task: the
    // task, given the mods, refuses the mods directory's parent.
    std::vector<json> rejected;
    // The guard gives the task the mod, the mods directory and all existing mods, so it can repeat
    // the folder checks itself.
    const json guard{{"mod", mod("@B")}, {"mods_directory", paths::to_utf8(moddir())}, {"all_existing_mods", all_}};
    // The arguments are the link to create, the folder it would point at and the guard; the
    // callback in the middle slot of Then collects what the task sends back on refusal.
    auto task = para::protected_para(
        "symlink_mod", json::array({paths::to_utf8(moddir() / "@B"), paths::to_utf8(box_.path()), guard}),
        "symlink_mod", para::Para::Then{{}, [&](const json& d) { rejected.push_back(d); }, {}});
    // The task is finished once it is no longer open.
    ASSERT_TRUE(test::spin_until([&] { return !task->is_open(); }, 30s));
    ASSERT_EQ(rejected.size(), 1u);
    // The refusal names the chosen directory; the link was not created.
    EXPECT_EQ(rejected[0].value("msg", ""), "The directory " + box_.path().string() + " cannot hold the mod. Choose another one.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(moddir() / "@B")));
}

TEST_F(ModListTest, RowsAlternateTheirColoursInTheOrderAdded) {
    // Index 0 counts as the first, odd row: even indexes take color_odd and odd indexes
    // color_even.
    list_->setProperty("color_odd", QColor(Qt::red));
    list_->setProperty("color_even", QColor(Qt::blue));
    // A row appended after the colours are set continues the alternation: @E becomes index 4 and
    // takes color_odd.
    list_->add_mod(mod("@E"));
    ASSERT_EQ(list_->count(), 5);
    for (int i = 0; i < list_->count(); ++i) {
        EXPECT_EQ(list_->entry(i)->color(), i % 2 == 0 ? QColor(Qt::red) : QColor(Qt::blue)) << i;
    }
    // Refilled: the first row is odd again.
    list_->set_mods({mod("@E"), mod("@A")});
    EXPECT_EQ(list_->entry(0)->color(), QColor(Qt::red));
    EXPECT_EQ(list_->entry(1)->color(), QColor(Qt::blue));
    // Default colours are black.
    ModList plain(*settings_);
    plain.set_mods({mod("@E"), mod("@A")});
    EXPECT_EQ(plain.entry(0)->color(), QColor(Qt::black));
    EXPECT_EQ(plain.entry(1)->color(), QColor(Qt::black));
}

TEST_F(ModListTest, TickingAnOptionalModKeepsSelectedOptionalModsInStep) {
    // The stored list starts with two copies of @C and a mod this list does not show.
    settings_->set("selected_optional_mods", json::array({"@C", "@X", "@C"}));
    sync::Mod c = mod("@C", true);
    c.selected = true;
    list_->set_mods({c});
    ModListEntry* entry = list_->entry("@C");
    // Unticking removes every copy of @C and leaves @X untouched.
    entry->set_mod_selection(false);
    EXPECT_EQ(settings_->get("selected_optional_mods"), json::array({"@X"})) << "every copy removed";
    EXPECT_FALSE(entry->selected());
    // Ticking appends a single @C at the end.
    entry->set_mod_selection(true);
    EXPECT_EQ(settings_->get("selected_optional_mods"), json::array({"@X", "@C"}));
    const std::vector<std::pair<std::string, bool>> expected{{"@C", false}, {"@C", true}};
    // The select callback heard both ticks with the new state of each.
    EXPECT_EQ(selected_, expected);
}

TEST_F(ModListTest, TheSearchDialogsContinueLabelFollowsPathsAndSelection) {
    std::vector<std::string> answers;
    std::vector<std::string> linked;
    sync::Mod c = mod("@C", true);
    c.selected = true;
    // Arguments: the mods to search, all existing mods, the settings, then callbacks for the
    // chosen action, a mod given a folder, and a changed tick.
    ModSearchBoxLogic logic(
        {mod("@B"), c}, all_, *settings_,
        [&](const std::string& action, const std::string&) { answers.push_back(action); },
        [&](const sync::Mod& m, const std::string&) { linked.push_back(m.foldername); },
        [&](const sync::Mod& m) { selected_.emplace_back(m.foldername, m.selected); });
    logic.mod_list()->set_protected_folders(sync::system_protected_folders());
    // The label reads "Download missing" while a mod that is wanted has no folder.
    EXPECT_EQ(logic.continue_label(), QStringLiteral("Download missing"));
    // The optional mod unticked: the required one is still missing.
    logic.mod_list()->entry("@C")->set_mod_selection(false);
    EXPECT_EQ(logic.continue_label(), QStringLiteral("Download missing"));

    EXPECT_EQ(logic.mod_list()->entry("@B")->select_success(path_text(box_ / "found/@B")), std::nullopt);
    // The dialog is busy while the link task for @B runs.
    ASSERT_TRUE(logic.busy());
    // While the link runs the dialog neither continues nor searches.
    view::FileChooser* before = view::FileChooserHub::instance()->current();
    // Both calls are ignored while busy: no chooser opens and no action is reported.
    logic.continue_download();
    logic.search();
    EXPECT_EQ(view::FileChooserHub::instance()->current(), before);
    EXPECT_TRUE(answers.empty());

    ASSERT_TRUE(wait_links());
    EXPECT_EQ(linked, std::vector<std::string>{"@B"});
    // With @B linked and @C unticked nothing wanted is missing, so the label becomes "OK".
    EXPECT_EQ(logic.continue_label(), QStringLiteral("OK"));
    // Ticked again, the optional mod is wanted and missing.
    logic.mod_list()->entry("@C")->set_mod_selection(true);
    EXPECT_EQ(logic.continue_label(), QStringLiteral("Download missing"));
    logic.continue_download();
    // continue_download reports "download" while a wanted mod is missing.
    EXPECT_EQ(answers, std::vector<std::string>{"download"});
    const std::vector<std::pair<std::string, bool>> ticks{{"@C", false}, {"@C", true}};
    EXPECT_EQ(selected_, ticks) << "the install screen hears of each tick";
}

// The list in a window of its own, as the screens show it.
TEST_F(ModListTest, TheListShowsItsRowsAndItsQuestionsAboveThem) {
    QQmlEngine engine;
    // Makes the ZvMods module under common_resources importable by the scene below.
    engine.addImportPath(QStringLiteral(ZV_SOURCE_DIR "/common_resources"));
    // The scene's ModListScrolled binds its list to the_list, the fixture's list.
    engine.rootContext()->setContextProperty(QStringLiteral("the_list"), list_.get());
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        import ZvMods
        ApplicationWindow {
            width: 640; height: 400; visible: true; color: "#203040"
            ModListScrolled { objectName: "mods_list"; anchors.fill: parent; anchors.margins: 20; list: the_list }
        })",
                      QUrl(QStringLiteral("file:///scene.qml")));
    // A root object that is not a QQuickWindow casts to null, which fails the next assertion with
    // the component's errors.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Finds an item under the window's content by objectName.
    auto find = [&](const QString& name) { return test::find_item(window->contentItem(), name); };
    auto shot = [&](const QString& name) {
        // Each screenshot is saved under the build's artifacts folder; a failed save fails the
        // test.
        QDir().mkpath(QStringLiteral(ZV_BUILD_DIR "/artifacts"));
        EXPECT_TRUE(window->grabWindow().save(QStringLiteral(ZV_BUILD_DIR "/artifacts/mods_%1.png").arg(name)));
    };

    // Rows carry the objectName mod_entry_ followed by the mod's folder name.
    QQuickItem* row = find(QStringLiteral("mod_entry_@D"));
    ASSERT_NE(row, nullptr);
    QQuickItem* location = test::find_item(row, QStringLiteral("mod_location"));
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->property("text").toString(),
              QStringLiteral("Link: ") + path_text(box_ / "elsewhere/@D_real"));
    // Only the optional mod has a tick box.
    EXPECT_TRUE(test::find_item(find(QStringLiteral("mod_entry_@C")), QStringLiteral("mod_selection"))->isVisible());
    EXPECT_FALSE(test::find_item(row, QStringLiteral("mod_selection"))->isVisible());
    shot(QStringLiteral("list"));

    // The warning before a folder with other contents is linked.
    EXPECT_EQ(list_->entry("@B")->select_success(path_text(box_ / "stuff")), std::nullopt);
    QQuickItem* question = nullptr;
    // The question only appears after the event loop has run, so it is polled for.
    ASSERT_TRUE(test::spin_until([&] {
        question = find(QStringLiteral("confirmation_text"));
        return question != nullptr && question->isVisible();
    }));
    EXPECT_EQ(question->property("text").toString(), list_->confirmation_text());
    // Gives the view time to draw the question before the screenshot.
    test::spin_for(200ms);
    shot(QStringLiteral("link_warning"));
    // The cancel button's clicked signal is invoked directly rather than by a mouse press.
    QMetaObject::invokeMethod(find(QStringLiteral("cancel_link_button")), "clicked");
    EXPECT_TRUE(test::spin_until([&] { return !question->isVisible(); }));
    EXPECT_TRUE(list_->confirmation_text().isEmpty());
    EXPECT_FALSE(mod_link_running());

    // A failed link, shown at once; the indicator while it ran.
    {
        // The lock is lifted at the end of this block, before the error is checked; GTEST_SKIP
        // here ends the test after the earlier parts have already run.
        test::ImmutableDir locked(moddir());
        if (!locked.ok()) {
            GTEST_SKIP() << "the file system has no immutable attribute";
        }
        EXPECT_EQ(list_->entry("@B")->select_success(path_text(box_ / "found/@B")), std::nullopt);
        // The row's status image is visible only while its link task runs.
        QQuickItem* busy = test::find_item(find(QStringLiteral("mod_entry_@B")), QStringLiteral("status_image"));
        ASSERT_NE(busy, nullptr);
        EXPECT_TRUE(busy->isVisible());
        ASSERT_TRUE(wait_links());
        EXPECT_FALSE(busy->isVisible());
    }
    QQuickItem* error = nullptr;
    ASSERT_TRUE(test::spin_until([&] {
        error = find(QStringLiteral("link_error_text"));
        return error != nullptr && error->isVisible();
    }));
    // The message property holds the error text with its markup, while the label's text holds the
    // drawn form without "[ref=" tags.
    EXPECT_EQ(error->property("message").toString(), list_->error_text());
    // Its markup is drawn, not shown.
    EXPECT_FALSE(error->property("text").toString().contains(QStringLiteral("[ref=")));
    test::spin_for(200ms);
    shot(QStringLiteral("link_error"));
    // Clicking OK on the error hides it.
    QMetaObject::invokeMethod(find(QStringLiteral("link_error_ok")), "clicked");
    EXPECT_TRUE(test::spin_until([&] { return !error->isVisible(); }));
}

}  // namespace
}  // namespace zv::gui

// run_ui_tests runs these tests under the UI test setup.
int main(int argc, char** argv) { return zv::test::run_ui_tests(argc, argv); }
