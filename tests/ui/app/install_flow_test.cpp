// INSTALL through the real launcher window against a community on this
// machine (tools/demo: nginx as master server, opentracker, one aria2c
// seeder per mod): the preparation asks about the missing mods, the player
// answers "download", the files arrive byte-identical to the seeder's and
// PLAY is offered. Also: a found copy reused (only the spoilt piece is
// served), a mod given its own folder in the search dialog's mod list, an
// optional mod left unticked in the preferences' list, and INSTALL waiting
// for a link. The window is saved at each stage under
// build/default/artifacts/install_<stage>.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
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
#include "file_chooser.h"
#include "mod_dialogs.h"
#include "mod_list.h"
#include "pref_screen.h"
#include "sync/mod_manager.h"
#include "third_party/launch.h"
#include "support/demo_community.h"
#include "support/sandbox.h"
#include "support/ui_fixtures.h"
#include "support/ui_launcher_bundle.h"
#include "support/ui_log_capture.h"
#include "support/ui_loopback_proxy.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/para/para.h"
#include "utils/paths.h"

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


void save_shot(LauncherApp& app, const QString& name) {
    const QString artifacts = QStringLiteral(ZV_BUILD_DIR "/artifacts");
    QDir().mkpath(artifacts);
    const QImage shot = app.window()->grabWindow();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(artifacts + QStringLiteral("/install_%1.png").arg(name)));
}

// The dialog of objectName `kind` once it is on screen, or null.
QObject* wait_for_dialog(LauncherApp& app, const QString& kind) {
    QObject* dialog = nullptr;
    test::spin_until(
        [&] {
            QObject* current = app.chain().current();
            if (current && current->objectName() == kind && current->property("opened").toBool()) {
                dialog = current;
            }
            return dialog != nullptr;
        },
        60s);
    return dialog;
}

// Clicks the button `name` of a dialog as the player does.
bool click(QObject* dialog, const QString& name) {
    auto* content = qvariant_cast<QQuickItem*>(dialog->property("contentItem"));
    QQuickItem* button = content ? test::find_item(content, name) : nullptr;
    return button != nullptr && QMetaObject::invokeMethod(button, "clicked");
}

class InstallFlow : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-no-bus", 1);
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
            setenv(name, "http://127.0.0.1:9", 1);
        }
        setenv("no_proxy", "127.0.0.1", 1);
        ASSERT_TRUE(community_.up()) << community_.log();
        const json dev = community_.devmode();
        bundle_ = std::make_unique<test::LauncherBundle>(dev);
        set_devmode_for_tests(DevMode(dev));
        data::SettingsServices services;
        services.credential_store = std::make_shared<test::MemoryCredentialStore>();
        settings_ = std::make_unique<data::Settings>(std::vector<std::string>{}, services);
        settings_->set("launcher_moddir", moddir_.path().string());
        app_ = std::make_unique<LauncherApp>(*settings_);
        ASSERT_TRUE(app_->build());
        screen_ = qobject_cast<InstallScreenController*>(
            app_->engine().rootContext()->contextProperty(QStringLiteral("install_screen_controller")).value<QObject*>());
        ASSERT_NE(screen_, nullptr);
        // The check ends with INSTALL offered.
        ASSERT_TRUE(test::spin_until(
            [&] {
                return screen_->get_action_button_state() == view::DynamicButtonStates::install &&
                       screen_->action_button_enabled();
            },
            60s))
            << screen_->status_label().toStdString();
        wanted_ = screen_->mod_manager().get_mod_copies({.only_selected = true});
        ASSERT_FALSE(wanted_.empty());
    }
    void TearDown() override {
        if (screen_) {
            screen_->on_application_stop();
        }
        app_.reset();
        para::wait_for_children();
        set_devmode_for_tests(DevMode());
    }

    // Waits for PLAY, then compares every wanted mod with the seeder's copy.
    void expect_ready_with_seeders_files(const QString& shot) {
        ASSERT_TRUE(test::spin_until(
            [&] {
                return screen_->get_action_button_state() == view::DynamicButtonStates::play &&
                       screen_->action_button_enabled();
            },
            300s))
            << screen_->status_label().toStdString() << " / " << screen_->status_box().toStdString();
        EXPECT_EQ(screen_->status_label(), QStringLiteral("Ready to play"));
        EXPECT_EQ(app_->chain().length(), 0);
        test::spin_for(300ms);
        save_shot(*app_, shot);
        for (const auto& mod : wanted_) {
            const auto got = tree_files(moddir_.path() / mod.foldername);
            const auto expected = tree_files(community_.seeded_mod(mod.foldername));
            EXPECT_FALSE(expected.empty()) << mod.foldername;
            EXPECT_TRUE(got == expected) << mod.foldername << ": " << got.size() << " files, expected "
                                         << expected.size();
        }
    }

    // INSTALL answered with "download", until PLAY is offered.
    void install_by_download() {
        screen_->on_action_button_release();
        QObject* dialog = wait_for_dialog(*app_, QStringLiteral("mod_search_box"));
        ASSERT_NE(dialog, nullptr) << screen_->status_label().toStdString();
        ASSERT_TRUE(click(dialog, QStringLiteral("continue_button")));
        ASSERT_TRUE(test::spin_until(
            [&] {
                return screen_->get_action_button_state() == view::DynamicButtonStates::play &&
                       screen_->action_button_enabled();
            },
            300s))
            << screen_->status_label().toStdString();
    }

    bool seeding() const { return screen_->is_para_running("sync"); }

    // The player picks `folder` in the open folder dialog and presses its
    // button.
    void choose_folder(const fs::path& folder) {
        ASSERT_TRUE(test::spin_until([] {
            return view::FileChooserHub::instance()->current() != nullptr &&
                   view::FileChooserHub::instance()->current()->is_open();
        }));
        QObject* folder_dialog = app_->window()->findChild<QObject*>(QStringLiteral("folder_dialog"));
        ASSERT_NE(folder_dialog, nullptr);
        ASSERT_TRUE(test::spin_until([&] { return folder_dialog->property("visible").toBool(); }));
        const QUrl chosen = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
        folder_dialog->setProperty("currentFolder", chosen);
        folder_dialog->setProperty("selectedFolder", chosen);
        ASSERT_TRUE(test::spin_until([&] {
            return folder_dialog->property("selectedFolder").toUrl().toLocalFile() ==
                   QString::fromStdString(folder.string());
        })) << folder_dialog->property("selectedFolder").toUrl().toString().toStdString();
        QMetaObject::invokeMethod(folder_dialog, "accept");
        ASSERT_TRUE(test::spin_until([&] { return !folder_dialog->property("visible").toBool(); }));
    }

    // The seeder's read counter once its start-up check has ended (the
    // counter stands still).
    long long settled_seeder_read_bytes(const std::string& folder) const {
        long long last = community_.seeder_read_bytes(folder);
        for (int i = 0; i < 120; ++i) {
            test::spin_for(500ms);
            const long long now = community_.seeder_read_bytes(folder);
            if (now == last) {
                return now;
            }
            last = now;
        }
        return last;
    }

    PrefScreenController* pref_screen() const {
        return qobject_cast<PrefScreenController*>(
            app_->engine().rootContext()->contextProperty(QStringLiteral("pref_screen_controller")).value<QObject*>());
    }

    void install_with_found_copy(const QString& button, const fs::path& elsewhere,
                                 std::map<std::string, std::string>* found_before);

    test::LauncherHome home_;
    test::Sandbox moddir_;
    test::DemoCommunity community_;
    std::unique_ptr<test::LauncherBundle> bundle_;
    std::unique_ptr<data::Settings> settings_;
    std::unique_ptr<LauncherApp> app_;
    InstallScreenController* screen_ = nullptr;
    std::vector<sync::Mod> wanted_;
};

TEST_F(InstallFlow, MissingModsAreDownloadedAfterTheSearchDialogAndPlayIsOffered) {
    screen_->on_action_button_release();

    // The preparation asks about the missing mods.
    QObject* dialog = wait_for_dialog(*app_, QStringLiteral("mod_search_box"));
    ASSERT_NE(dialog, nullptr) << screen_->status_label().toStdString();
    auto* logic = qvariant_cast<ModSearchBoxLogic*>(dialog->property("logic"));
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(logic->continue_label(), QStringLiteral("Download missing"));
    QStringList listed;
    for (const QVariant& row : logic->mods()) {
        listed.append(row.toMap().value(QStringLiteral("name")).toString());
    }
    for (const auto& mod : wanted_) {
        EXPECT_TRUE(listed.contains(QString::fromStdString(mod.foldername))) << mod.foldername;
    }
    // The question leaves the status line as the preparation set it.
    EXPECT_EQ(screen_->status_label(), QStringLiteral("Searching for missing mods on disk..."));
    test::spin_for(300ms);
    save_shot(*app_, QStringLiteral("search_dialog"));

    // "download" through the dialog's own button.
    ASSERT_TRUE(click(dialog, QStringLiteral("continue_button")));

    // Mid-download: the status line, the figures and the bar move. The
    // community runs in short bursts until the window has shown some.
    community_.hold(true);
    bool seen_progress = false;
    auto mid_download = [&] {
        return screen_->is_para_running("sync") && screen_->progress() > 1 &&
               screen_->status_box().contains(QStringLiteral(" left at "));
    };
    for (int burst = 0; burst < 60 && !seen_progress; ++burst) {
        community_.hold(false);
        test::spin_for(100ms);
        community_.hold(true);
        seen_progress = test::spin_until(mid_download, 1500ms);
    }
    EXPECT_TRUE(seen_progress) << screen_->status_label().toStdString() << " / "
                               << screen_->status_box().toStdString();
    if (seen_progress) {
        save_shot(*app_, QStringLiteral("downloading"));
        EXPECT_TRUE(screen_->status_label().contains(QStringLiteral("complete"))) << screen_->status_label().toStdString();
    }
    community_.hold(false);

    expect_ready_with_seeders_files(QStringLiteral("ready_to_play"));
}

// INSTALL with a spoilt copy of the first mod in `elsewhere`, found by
// searching that folder and answered with the reuse dialog's `button`; the
// mods still missing are downloaded. Fills `found_before` with the copy's
// files as they were.
void InstallFlow::install_with_found_copy(const QString& button, const fs::path& elsewhere,
                                          std::map<std::string, std::string>* found_before) {
    // A copy of the first mod elsewhere on the disk, with one file spoilt.
    const sync::Mod& reused = wanted_.front();
    const fs::path copy = elsewhere / reused.foldername;
    fs::copy(community_.seeded_mod(reused.foldername), copy, fs::copy_options::recursive);
    fs::path spoilt;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        if (entry.is_regular_file() && (spoilt.empty() || entry.file_size() > fs::file_size(spoilt))) {
            spoilt = entry.path();
        }
    }
    ASSERT_FALSE(spoilt.empty());
    {
        std::fstream f(spoilt, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fs::file_size(spoilt) / 2));
        f.write("SPOILT-BYTES", 12);
    }
    *found_before = tree_files(copy);

    screen_->on_action_button_release();
    QObject* search = wait_for_dialog(*app_, QStringLiteral("mod_search_box"));
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(click(search, QStringLiteral("search_button")));
    ASSERT_NO_FATAL_FAILURE(choose_folder(elsewhere));

    // The copy is offered for that mod.
    QObject* reuse = wait_for_dialog(*app_, QStringLiteral("mod_reuse_box"));
    ASSERT_NE(reuse, nullptr) << screen_->status_label().toStdString();
    auto* logic = qvariant_cast<ModReuseBoxLogic*>(reuse->property("logic"));
    ASSERT_NE(logic, nullptr);
    EXPECT_TRUE(logic->message().contains(QString::fromStdString(reused.foldername)));
    ASSERT_EQ(logic->locations().size(), 1);
    test::spin_for(300ms);
    save_shot(*app_, QStringLiteral("reuse_dialog"));
    ASSERT_TRUE(click(reuse, button));

    // The mods still missing are asked about again: download them.
    if (wanted_.size() > 1) {
        QObject* again = wait_for_dialog(*app_, QStringLiteral("mod_search_box"));
        ASSERT_NE(again, nullptr) << screen_->status_label().toStdString();
        ASSERT_TRUE(click(again, QStringLiteral("continue_button")));
    }
}

TEST_F(InstallFlow, ACopyFoundBySearchingIsCopiedAndCompletedByTheDownload) {
    test::Sandbox elsewhere;
    std::map<std::string, std::string> found_before;
    const std::string reused = wanted_.front().foldername;
    const long long seeder_before = settled_seeder_read_bytes(reused);
    const std::uintmax_t web_log_before = community_.access_log_size();
    ASSERT_GE(seeder_before, 0);
    ASSERT_NO_FATAL_FAILURE(install_with_found_copy(QStringLiteral("copy_button"), elsewhere.path(), &found_before));
    expect_ready_with_seeders_files(QStringLiteral("ready_after_copy"));

    // Only the spoilt piece (1 MiB pieces; the spoilt bytes may straddle two)
    // came from the community, by its seeder or its web seed.
    long long mod_size = 0;
    for (const auto& [name, content] : tree_files(community_.seeded_mod(reused))) {
        mod_size += static_cast<long long>(content.size());
    }
    const long long served = (community_.seeder_read_bytes(reused) - seeder_before) +
                             community_.web_seed_bytes(reused, web_log_before);
    EXPECT_GT(served, 0) << "the spoilt piece was downloaded";
    EXPECT_LE(served, 2 * 1024 * 1024) << "of " << mod_size << " bytes";
    EXPECT_GT(mod_size, 16 * 1024 * 1024);
    // A copy, not a link, and the found copy is left as it was.
    const fs::path installed = moddir_.path() / wanted_.front().foldername;
    EXPECT_FALSE(fs::is_symlink(installed));
    EXPECT_TRUE(tree_files(elsewhere.path() / wanted_.front().foldername) == found_before);
}

TEST_F(InstallFlow, ACopyFoundBySearchingIsUsedInPlaceThroughALink) {
    test::Sandbox elsewhere;
    std::map<std::string, std::string> found_before;
    ASSERT_NO_FATAL_FAILURE(install_with_found_copy(QStringLiteral("use_button"), elsewhere.path(), &found_before));
    expect_ready_with_seeders_files(QStringLiteral("ready_after_use"));
    // A link to the found copy, which the download has repaired in place.
    const fs::path installed = moddir_.path() / wanted_.front().foldername;
    const fs::path found = elsewhere.path() / wanted_.front().foldername;
    ASSERT_TRUE(fs::is_symlink(installed));
    EXPECT_TRUE(fs::equivalent(installed, found));
    EXPECT_TRUE(tree_files(found) == tree_files(community_.seeded_mod(wanted_.front().foldername)));
    EXPECT_FALSE(tree_files(found) == found_before);
}

TEST_F(InstallFlow, AModGivenItsOwnFolderInTheSearchDialogIsLinkedAndThePreparationTold) {
    test::UiLogCapture log;
    test::Sandbox logs;
    const fs::path child_log = logs / "child.log";
    para::set_child_log_file(child_log);
    // A complete copy of the first mod elsewhere on the disk.
    test::Sandbox elsewhere;
    const std::string linked = wanted_.front().foldername;
    fs::copy(community_.seeded_mod(linked), elsewhere.path() / linked, fs::copy_options::recursive);

    screen_->on_action_button_release();
    QObject* dialog = wait_for_dialog(*app_, QStringLiteral("mod_search_box"));
    ASSERT_NE(dialog, nullptr) << screen_->status_label().toStdString();
    auto* logic = qvariant_cast<ModSearchBoxLogic*>(dialog->property("logic"));
    ASSERT_NE(logic, nullptr);
    ModListEntry* row = logic->mod_list()->entry(linked);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->status(), QStringLiteral("Missing. Requires download"));
    test::spin_for(300ms);
    save_shot(*app_, QStringLiteral("search_dialog_mod_list"));

    // The row's folder button, then the folder in the chooser.
    auto* content = qvariant_cast<QQuickItem*>(dialog->property("contentItem"));
    QQuickItem* entry_item = content ? test::find_item(content, QStringLiteral("mod_entry_") + QString::fromStdString(linked)) : nullptr;
    ASSERT_NE(entry_item, nullptr);
    QQuickItem* folder_button = test::find_item(entry_item, QStringLiteral("select_dir_button"));
    ASSERT_NE(folder_button, nullptr);
    QMetaObject::invokeMethod(folder_button, "clicked");
    ASSERT_NO_FATAL_FAILURE(choose_folder(elsewhere.path() / linked));

    // While the link runs the dialog waits: continue does nothing.
    ASSERT_TRUE(logic->busy());
    EXPECT_TRUE(click(dialog, QStringLiteral("continue_button")));
    test::spin_for(100ms);
    EXPECT_EQ(app_->chain().current(), dialog);
    ASSERT_TRUE(test::spin_until([&] { return !logic->busy(); }, 30s));
    EXPECT_EQ(row->status(), QStringLiteral("Link: ") + QString::fromStdString((elsewhere.path() / linked).string()));
    test::spin_for(300ms);
    save_shot(*app_, QStringLiteral("search_dialog_mod_linked"));
    EXPECT_EQ(logic->continue_label(),
              wanted_.size() > 1 ? QStringLiteral("Download missing") : QStringLiteral("OK"));
    // The preparation hears that the mod has its folder now.
    EXPECT_TRUE(log.contains("InstallScreen: Custom mod location has been selected for mod " + linked));
    EXPECT_TRUE(test::spin_until(
        [&] { return test::read_file(child_log).find("Mod reuse: discard " + linked) != std::string::npos; }, 10s));

    ASSERT_TRUE(click(dialog, QStringLiteral("continue_button")));
    expect_ready_with_seeders_files(QStringLiteral("ready_after_mod_list_link"));
    const fs::path installed = moddir_.path() / linked;
    ASSERT_TRUE(fs::is_symlink(installed));
    EXPECT_EQ(fs::read_symlink(installed), elsewhere.path() / linked);
    para::set_child_log_file({});
}

TEST_F(InstallFlow, AnUntickedOptionalModIsNeitherDownloadedNorPassedOnUntilTicked) {
    // No seeding after INSTALL: it would grey the preferences' list out.
    settings_->set("seeding_type", "never");
    PrefScreenController* prefs = pref_screen();
    ASSERT_NE(prefs, nullptr);
    ModList* list = prefs->mods_list();
    ASSERT_TRUE(test::spin_until([&] { return list->enabled() && list->count() > 0; }, 30s));
    std::string optional;
    for (const sync::Mod& mod : list->mods()) {
        if (mod.optional) {
            optional = mod.foldername;
        }
    }
    ASSERT_FALSE(optional.empty()) << "the selected server has an optional mod";
    EXPECT_FALSE(list->entry(optional)->selected());
    for (const sync::Mod& mod : wanted_) {
        EXPECT_NE(mod.foldername, optional);
    }

    // The preferences screen with its list.
    auto* main_widget = app_->engine().rootContext()->contextProperty(QStringLiteral("main_widget_controller")).value<QObject*>();
    ASSERT_NE(main_widget, nullptr);
    main_widget->setProperty("current_screen", QStringLiteral("pref_screen"));
    QQuickItem* list_item = nullptr;
    ASSERT_TRUE(test::spin_until([&] {
        list_item = test::find_item(app_->window()->contentItem(), QStringLiteral("mods_list"));
        return list_item != nullptr && list_item->isVisible();
    }, 30s));
    test::spin_for(500ms);
    save_shot(*app_, QStringLiteral("prefs_mod_list"));
    main_widget->setProperty("current_screen", QStringLiteral("install_screen"));

    // INSTALL: the optional mod is not asked about and not downloaded.
    screen_->on_action_button_release();
    QObject* dialog = wait_for_dialog(*app_, QStringLiteral("mod_search_box"));
    ASSERT_NE(dialog, nullptr) << screen_->status_label().toStdString();
    auto* logic = qvariant_cast<ModSearchBoxLogic*>(dialog->property("logic"));
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(logic->mod_list()->entry(optional), nullptr);
    EXPECT_FALSE(list->enabled()) << "the preferences' list waits while the preparation runs";
    ASSERT_TRUE(click(dialog, QStringLiteral("continue_button")));
    expect_ready_with_seeders_files(QStringLiteral("ready_without_optional"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(moddir_.path() / optional)));
    const fs::path metadata = paths::get_launcher_directory({"mods_metadata"});
    EXPECT_TRUE(fs::exists(metadata / (wanted_.front().foldername + ".launcher_meta"))) << metadata;
    EXPECT_FALSE(fs::exists(metadata / (optional + ".launcher_meta"))) << "the sync never had it";

    // Ticked in the preferences' list, as the player does: it is wanted.
    ASSERT_TRUE(test::spin_until([&] { return list->enabled() && list->entry(optional) != nullptr; }, 30s));
    main_widget->setProperty("current_screen", QStringLiteral("pref_screen"));
    QQuickItem* tick = nullptr;
    ASSERT_TRUE(test::spin_until([&] {
        QQuickItem* entry = test::find_item(app_->window()->contentItem(),
                                            QStringLiteral("mod_entry_") + QString::fromStdString(optional));
        tick = entry ? test::find_item(entry, QStringLiteral("mod_selection")) : nullptr;
        return tick != nullptr && tick->isVisible();
    }, 30s));
    QMetaObject::invokeMethod(tick, "activate");
    EXPECT_EQ(settings_->get("selected_optional_mods"), json::array({optional}));
    ASSERT_TRUE(test::spin_until(
        [&] {
            return screen_->get_action_button_state() == view::DynamicButtonStates::install &&
                   screen_->action_button_enabled();
        },
        60s))
        << screen_->status_label().toStdString();
    bool wanted_now = false;
    for (const sync::Mod& mod : screen_->mod_manager().get_mod_copies({.only_selected = true})) {
        wanted_now = wanted_now || mod.foldername == optional;
    }
    EXPECT_TRUE(wanted_now);
    main_widget->setProperty("current_screen", QStringLiteral("install_screen"));

    // Unticked again in the search dialog: the download leaves it out.
    screen_->on_action_button_release();
    dialog = wait_for_dialog(*app_, QStringLiteral("mod_search_box"));
    ASSERT_NE(dialog, nullptr) << screen_->status_label().toStdString();
    logic = qvariant_cast<ModSearchBoxLogic*>(dialog->property("logic"));
    ASSERT_NE(logic, nullptr);
    ASSERT_NE(logic->mod_list()->entry(optional), nullptr);
    EXPECT_EQ(logic->continue_label(), QStringLiteral("Download missing"));
    logic->mod_list()->entry(optional)->set_mod_selection(false);
    EXPECT_EQ(logic->continue_label(), QStringLiteral("OK"));
    EXPECT_EQ(settings_->get("selected_optional_mods"), json::array());
    ASSERT_TRUE(click(dialog, QStringLiteral("continue_button")));
    expect_ready_with_seeders_files(QStringLiteral("ready_optional_unticked_again"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(moddir_.path() / optional)));
    EXPECT_FALSE(fs::exists(metadata / (optional + ".launcher_meta")));
}

TEST_F(InstallFlow, InstallWaitsWhileTheModListLinksAMod) {
    test::Sandbox elsewhere;
    const std::string linked = wanted_.front().foldername;
    fs::copy(community_.seeded_mod(linked), elsewhere.path() / linked, fs::copy_options::recursive);
    PrefScreenController* prefs = pref_screen();
    ASSERT_NE(prefs, nullptr);
    ModList* list = prefs->mods_list();
    ASSERT_TRUE(test::spin_until([&] { return list->enabled() && list->entry(linked) != nullptr; }, 30s));
    ASSERT_EQ(list->entry(linked)->select_success(QString::fromStdString((elsewhere.path() / linked).string())),
              std::nullopt);
    ASSERT_TRUE(list->busy());

    // INSTALL now would prepare the directory being linked: refused.
    screen_->on_action_button_release();
    EXPECT_FALSE(screen_->para()) << "no preparation beside the link";
    QObject* error = wait_for_dialog(*app_, QStringLiteral("error_popup"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->property("message").toString().contains(QStringLiteral("still being linked")))
        << error->property("message").toString().toStdString();
    QMetaObject::invokeMethod(error, "close");

    // Once linked, the mods are checked again and INSTALL works.
    ASSERT_TRUE(test::spin_until([&] { return !list->busy(); }, 30s));
    ASSERT_TRUE(test::spin_until(
        [&] {
            return app_->chain().length() == 0 &&
                   screen_->get_action_button_state() == view::DynamicButtonStates::install &&
                   screen_->action_button_enabled() && !screen_->para();
        },
        60s))
        << screen_->status_label().toStdString();
    ASSERT_NO_FATAL_FAILURE(install_by_download());
    EXPECT_TRUE(fs::is_symlink(moddir_.path() / linked));
}

TEST_F(InstallFlow, AutomaticDownloadStartsInstallAfterTheCheck) {
    // As the watchdog leaves it when the master server's document changed.
    settings_->set("automatic_download", true);
    screen_->restart_checking_mods(false);
    QObject* dialog = wait_for_dialog(*app_, QStringLiteral("mod_search_box"));
    ASSERT_NE(dialog, nullptr) << screen_->status_label().toStdString();
    EXPECT_TRUE(screen_->is_para_running("prepare_all"));
    EXPECT_EQ(settings_->get("automatic_download"), json(false)) << "used once";
    ASSERT_TRUE(click(dialog, QStringLiteral("continue_button")));
    expect_ready_with_seeders_files(QStringLiteral("ready_after_automatic_download"));
}

TEST_F(InstallFlow, AFailedInstallShowsTheErrorAndOffersInstallAgain) {
    // Nothing can be created in the mod directory, not even by root.
    test::ImmutableDir locked(moddir_.path());
    if (!locked.ok()) {
        GTEST_SKIP() << "the file system has no immutable attribute";
    }
    screen_->on_action_button_release();
    // Whichever task notices first: the questions are answered with
    // "download" until an error shows.
    QObject* error = nullptr;
    ASSERT_TRUE(test::spin_until(
        [&] {
            QObject* current = app_->chain().current();
            if (current && current->property("opened").toBool()) {
                if (current->objectName() == QStringLiteral("mod_search_box")) {
                    click(current, QStringLiteral("continue_button"));
                } else if (current->objectName() == QStringLiteral("error_popup")) {
                    error = current;
                }
            }
            return error != nullptr;
        },
        120s))
        << screen_->status_label().toStdString();
    EXPECT_FALSE(screen_->para());
    EXPECT_TRUE(screen_->syncing_failed());
    EXPECT_FALSE(screen_->status_label().isEmpty());
    EXPECT_EQ(screen_->get_action_button_state(), view::DynamicButtonStates::install);
    EXPECT_TRUE(screen_->action_button_enabled()) << "INSTALL can be tried again";
    test::spin_for(300ms);
    save_shot(*app_, QStringLiteral("failed"));
    // No seeding starts after a failure.
    test::spin_for(2s);
    EXPECT_FALSE(seeding());
}

// A stand-in for the game: a program named like the game's executable
// that runs until stopped.
class StandInGame {
public:
    StandInGame() {
        const fs::path exe = dir_.path() / "arma3_x64.exe";
        fs::copy_file("/bin/sleep", exe);
        process_ = test::ChildProcess({exe.string(), "600"});
    }
    void stop() { process_.stop(); }

private:
    test::Sandbox dir_;
    test::ChildProcess process_;
};

TEST_F(InstallFlow, SeedingFollowsThePolicyWhileTheGameRuns) {
    ASSERT_NO_FATAL_FAILURE(install_by_download());
    third_party::set_arma_start_grace_for_tests(std::chrono::milliseconds(600000));

    struct Row {
        const char* policy;
        bool seeds_while_playing;
        bool seeds_after;
    };
    const Row rows[] = {
        {"while_not_playing", false, true},
        {"always", true, true},
        {"never", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.policy);
        // Seeding runs before the game starts (under "always" for the
        // "never" row: started, for example, by automatic seeding).
        settings_->set("seeding_type", std::string(row.policy) == "never" ? "always" : row.policy);
        ASSERT_TRUE(test::spin_until([&] { return seeding(); }, 30s)) << screen_->status_label().toStdString();
        settings_->set("seeding_type", row.policy);

        StandInGame game;
        // The game has been started: the launcher watches it from now on.
        third_party::arma_may_be_running(true);
        if (row.seeds_while_playing) {
            const auto task = screen_->para();
            test::spin_for(3s);
            EXPECT_TRUE(seeding());
            EXPECT_EQ(screen_->para(), task) << "seeding was restarted";
        } else {
            EXPECT_TRUE(test::spin_until([&] { return !seeding() && screen_->para() == nullptr; }, 30s));
            EXPECT_EQ(screen_->get_action_button_state(), view::DynamicButtonStates::play);
        }
        game.stop();
        if (row.seeds_after) {
            EXPECT_TRUE(test::spin_until([&] { return seeding(); }, 30s));
        } else {
            test::spin_for(3s);
            EXPECT_FALSE(seeding());
        }
        // PLAY is offered again once the game has ended.
        EXPECT_TRUE(test::spin_until([&] { return screen_->action_button_enabled(); }, 30s));
        EXPECT_EQ(screen_->get_action_button_state(), view::DynamicButtonStates::play);
    }
    third_party::set_arma_start_grace_for_tests(std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace zv::gui

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QNetworkProxyFactory::setApplicationProxyFactory(new zv::test::LoopbackOnly);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
