// The preferences screen's controller. Every choice goes straight into the
// settings (which save themselves); the screen's settings-bound controls
// read and write through setting / save_setting and reload when
// settings_changed names their key. Besides the settings it offers the
// maintenance actions: clearing the cache, opening the logs, a new mod
// check, verify and repair, and the torrent address exporter.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/mod_list.h"

namespace zv::data {
class Settings;
}
namespace zv::para {
class Para;
}
namespace zv::view {
class PopupChain;
}

namespace zv::gui {

class InstallScreenController;

class PrefScreenController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PrefScreenController)
    QML_UNCREATABLE("Created by the launcher application")
    Q_PROPERTY(QString moddir READ moddir NOTIFY settings_changed)
    Q_PROPERTY(QString seeding_type READ seeding_type NOTIFY settings_changed)
    // False while the install screen runs a task that must not be disturbed.
    Q_PROPERTY(bool action_widgets_enabled READ action_widgets_enabled NOTIFY action_widgets_changed)
    Q_PROPERTY(bool devmode_options READ devmode_options CONSTANT)
    // Verify and repair: whether it runs (until its end is reported), its
    // fraction and its last message.
    Q_PROPERTY(bool repair_running READ repair_running NOTIFY repair_changed)
    Q_PROPERTY(double repair_progress READ repair_progress NOTIFY repair_changed)
    Q_PROPERTY(QString repair_status READ repair_status NOTIFY repair_changed)
    // The last refusal of a speed input ("" when the last input was taken).
    Q_PROPERTY(QString speed_error READ speed_error NOTIFY speed_error_changed)
    // Where each mod lives and which optional mods are used (mods_list).
    Q_PROPERTY(zv::gui::ModList* mods_list READ mods_list CONSTANT)

public:
    // `popups` may be null (failures are then only logged); `launcher_dir`
    // is where filecache, mods_metadata and logs live (the launcher
    // directory when empty).
    PrefScreenController(data::Settings& settings, InstallScreenController& install_screen,
                         view::PopupChain* popups, std::filesystem::path launcher_dir = {},
                         QObject* parent = nullptr);
    ~PrefScreenController() override;

    QString moddir() const;
    QString seeding_type() const;
    bool action_widgets_enabled() const { return action_widgets_enabled_; }
    bool devmode_options() const;
    bool repair_running() const;
    double repair_progress() const { return repair_progress_; }
    QString repair_status() const { return repair_status_; }
    QString speed_error() const { return speed_error_; }

    // The value of a setting as QML sees it (null for an unknown key).
    Q_INVOKABLE QVariant setting(const QString& key) const;
    // Stores a value; false (logged) when the key is unknown or the store
    // refused it. auth_password is taken only as text.
    Q_INVOKABLE bool save_setting(const QString& key, const QVariant& value);

    // The mod directory chooser.
    Q_INVOKABLE void on_choose_path_button_release();
    // Checks a chosen mod directory: an error text, or nothing to accept it.
    static std::optional<QString> refuse_mod_directory(const QString& path);
    // The file chooser of a CheckFileLabel for the setting `key`.
    Q_INVOKABLE void choose_file(const QString& key);

    // A speed input lost the focus with `text`: an empty text stores 0,
    // digits store their value clamped to the syncer's max_speed_kib, anything else is
    // refused (speed_error says why) and nothing is stored. Answers the text
    // the input shows now.
    Q_INVOKABLE QString on_max_download_speed_input_focus(const QString& text);
    Q_INVOKABLE QString on_max_upload_speed_input_focus(const QString& text);
    Q_INVOKABLE QString speed_text(const QString& key) const;

    // A seeding radio button became active with its value.
    Q_INVOKABLE void on_radio_button_active(const QString& value);

    Q_INVOKABLE void on_clear_cache();
    Q_INVOKABLE void open_logs_dir();
    Q_INVOKABLE void restart();
    Q_INVOKABLE void request_mods_recheck(bool force_download_new = false);
    Q_INVOKABLE void show_torrents(const QString& scope);
    Q_INVOKABLE void verify_and_repair();

    // Called by the install screen around tasks that must not be disturbed.
    Q_INVOKABLE void disable_action_widgets();
    Q_INVOKABLE void enable_action_widgets();

    ModList* mods_list() { return mods_list_.get(); }
    // The install screen fills the mod list with `mods` (Mod records as
    // JSON) checked against `all_mods` and enables it, or disables it.
    // A linked mod or a changed selection asks for a new mod check.
    void set_mods_list(bool enabled, const nlohmann::json& all_mods, const nlohmann::json& mods);

signals:
    void settings_changed(const QString& key);
    void action_widgets_changed();
    void repair_changed();
    void speed_error_changed();

private:
    QString store_speed(const std::string& key, const QString& text);
    void set_speed_error(const QString& text);
    void error_popup(const QString& message, const QString& details = {});
    void update_mods_list_enabled();
    bool task_running() const;
    std::filesystem::path launcher_path(const char* name) const;

    data::Settings& settings_;
    InstallScreenController& install_screen_;
    QPointer<view::PopupChain> popups_;
    std::filesystem::path launcher_dir_;
    int settings_listener_ = -1;
    bool action_widgets_enabled_ = true;
    std::unique_ptr<ModList> mods_list_;
    bool mods_list_enabled_ = false;
    std::shared_ptr<para::Para> repair_;
    double repair_progress_ = 0;
    QString repair_status_;
    QString speed_error_;
};

}  // namespace zv::gui
