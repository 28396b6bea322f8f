// The install screen's controller: the launcher's main flow. It downloads the
// master server's document, has every mod checked, decides what the action
// button offers, keeps the document fresh with a watchdog and restarts the
// check when the document, the chosen server or the mod directory changes.
// QML binds to its properties; everything runs on the user-interface thread.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/server_list.h"
#include "utils/scheduler.h"
#include "view/dynamic_button.h"
#include "view/hover_button_logic.h"
#include "view/status_image.h"

namespace zv::data {
class Settings;
}
namespace zv::para {
class Para;
}
namespace zv::sync {
class ModManager;
}

namespace zv::gui {

class InstallActions;

// What the install screen asks of other parts of the launcher. Every member
// left empty behaves as "nothing to do" / "passes".
struct InstallScreenServices {
    // Repairs a missing Arma 3 registration; calls `done` on success and on
    // failure alike.
    std::function<void(std::function<void()> done)> repair_arma_registry;
    // Whether TeamSpeak, Steam and Arma 3 are present; with messages it shows
    // the box that cannot be dismissed.
    std::function<bool(bool with_messages)> check_requirements;
    // Whether the last launched game may still run.
    std::function<bool()> arma_may_be_running;
    // The self-upgrade branch of try_enable_play_button: true when it took
    // over the action button (the answer is then false).
    std::function<bool()> offer_self_upgrade;
    // The actions behind the button and the seeding upkeep.
    std::function<void()> install_action;
    std::function<void()> play_action;
    std::function<void()> upgrade_action;
    std::function<void()> seeding_upkeep;
    // The preferences screen's action widgets.
    std::function<void(bool enabled)> set_preferences_enabled;
    // The preferences screen's mods list: enabled with (all mods, current
    // mods) as JSON lists of Mod records, or disabled (null, null).
    std::function<void(bool enabled, const nlohmann::json& all_mods, const nlohmann::json& mods)>
        set_settings_mods_list;
    // Opens a chained ErrorPopup.
    std::function<void(const std::string& message, const nlohmann::json& details)> error_popup;
    // Shows the selected server's background (nullopt: the default).
    std::function<void(const std::optional<QString>& url)> set_background;
    // Opens a chained message popup.
    std::function<void(const std::string& text, const std::string& title, bool markup)> message_popup;
};

// Addresses the screen talks to and the build it shows.
struct InstallScreenConfig {
    std::string news_url;
    std::string stats_url;
    std::string domain;
    std::string original_url;
    std::string version;
    // The source revision, or nullopt when it is unknown.
    std::optional<std::string> build_id;
    // The longest the news or the statistics request may take, whole.
    int request_timeout_ms = 30000;
    // From the build-time configuration (domain overridable by devmode).
    static InstallScreenConfig from_config();
};

// News as the panel shows it: markdown without raw HTML and without images
// (an image becomes a link to its address). Escapes stay as they are.
QString safe_news_markdown(const QString& text);

class InstallScreenController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(InstallScreenController)
    QML_UNCREATABLE("Created by the launcher application")
    Q_PROPERTY(zv::view::DynamicButton* action_button READ action_button CONSTANT)
    Q_PROPERTY(zv::view::HoverButtonLogic* selected_server READ selected_server_button CONSTANT)
    Q_PROPERTY(zv::view::HoverButtonLogic* options_button READ options_button CONSTANT)
    Q_PROPERTY(zv::view::HoverButtonLogic* make_torrent READ make_torrent CONSTANT)
    Q_PROPERTY(bool make_torrent_visible READ make_torrent_visible NOTIFY make_torrent_visible_changed)
    Q_PROPERTY(zv::view::StatusImage* status_image READ status_image CONSTANT)
    Q_PROPERTY(QString status_label READ status_label NOTIFY status_changed)
    Q_PROPERTY(QString status_box READ status_box NOTIFY status_changed)
    // The whole text of a failure whose lines do not all fit in the status
    // and secondary lines; empty otherwise.
    Q_PROPERTY(QString status_full READ status_full NOTIFY status_changed)
    Q_PROPERTY(double progress READ progress WRITE set_progress NOTIFY progress_changed)
    Q_PROPERTY(QString footer_label READ footer_label NOTIFY footer_label_changed)
    // The server list: its rows and query, whether it is enabled, and its
    // animated height between the folded and unfolded heights the layout
    // gives.
    Q_PROPERTY(zv::gui::ServerListScrolled* server_list READ server_list CONSTANT)
    Q_PROPERTY(bool server_list_enabled READ server_list_enabled NOTIFY server_list_enabled_changed)
    Q_PROPERTY(double server_list_max_height READ server_list_max_height NOTIFY server_list_max_height_changed)
    Q_PROPERTY(double server_list_folded_height MEMBER folded_height_ NOTIFY server_list_geometry_changed)
    Q_PROPERTY(double server_list_unfolded_height MEMBER unfolded_height_ NOTIFY server_list_geometry_changed)
    // The news panel: its text, animated width toward `news_width_final`,
    // growth direction and the opacity of its content.
    Q_PROPERTY(QString news_text READ news_text NOTIFY news_changed)
    Q_PROPERTY(double news_width READ news_width NOTIFY news_changed)
    Q_PROPERTY(double news_width_final MEMBER news_width_final_ NOTIFY news_changed)
    Q_PROPERTY(QString news_direction MEMBER news_direction_ NOTIFY news_changed)
    Q_PROPERTY(double news_content_opacity READ news_content_opacity NOTIFY news_changed)
    // Set by the layout: its width (100 before layout) and whether it holds
    // the action button.
    Q_PROPERTY(double view_width MEMBER view_width_ NOTIFY view_changed)
    Q_PROPERTY(bool view_has_action_button MEMBER view_has_action_button_ NOTIFY view_changed)

public:
    static constexpr int DEFAULT_WATCHDOG_INTERVAL = 600;
    static constexpr double RESTART_WAIT = 0.2;

    // Starts the start-up stages on `scheduler`.
    InstallScreenController(data::Settings& settings, Scheduler& scheduler,
                            QNetworkAccessManager& network, InstallScreenServices services = {},
                            InstallScreenConfig config = InstallScreenConfig::from_config(),
                            QObject* parent = nullptr);
    ~InstallScreenController() override;

    // The checking flow.
    void start_mod_checking(bool force_download_new = false);
    Q_INVOKABLE void restart_checking_mods(bool force_download_new = false);
    void stop_mod_processing();
    void wait_for_mod_checking_restart(bool force_download_new, double dt);
    bool is_para_running(const std::optional<std::string>& name = std::nullopt) const;
    std::shared_ptr<para::Para> para() const { return para_; }
    // Sets the current task (Part of the actions behind the button).
    void set_para(std::shared_ptr<para::Para> task) { para_ = std::move(task); }
    std::shared_ptr<para::Para> watchdog_para() const { return watchdog_para_; }
    sync::ModManager& mod_manager() { return *mod_manager_; }
    bool syncing_failed() const { return syncing_failed_; }
    void set_syncing_failed(bool failed) { syncing_failed_ = failed; }

    // The watchdog.
    void watchdog_reschedule(const nlohmann::json& document = nullptr);
    bool watchdog_requirements() const;
    void metadata_watchdog(double dt);
    void on_watchdog_metadata_fetch(const nlohmann::json& data);
    // The interval the watchdog runs at now; 0 when not scheduled.
    int watchdog_interval() const { return watchdog_handle_ ? watchdog_interval_ : 0; }

    // The action widgets.
    void action_button_init();
    void set_action_button_state(view::DynamicButton::State state);
    view::DynamicButton::State get_action_button_state() const;
    bool action_button_enabled() const;
    void enable_action_buttons();
    void disable_action_buttons();
    // Answers false when the self-upgrade took the button; nothing otherwise.
    std::optional<bool> try_enable_play_button();
    void enable_updated_settings_mods_list();
    void disable_settings_mods_list();

    // The status display.
    void _set_status_label(const QString& main, const std::optional<QStringList>& secondary = std::nullopt);
    void update_footer_label(double dt);
    void set_selected_server_message(const QString& name);
    Q_INVOKABLE void set_selected_server(const QString& name);
    Q_INVOKABLE void on_selected_server_button_release();
    void fold_server_list_scrolled();
    Q_INVOKABLE void on_action_button_release() { action_button_.release(); }

    // Task handlers.
    void on_download_mod_description_progress(const nlohmann::json& data, double percentage);
    void on_download_mod_description_resolve(const nlohmann::json& data);
    void on_download_mod_description_reject(const nlohmann::json& data);
    void checkmods(const nlohmann::json& mod_data);
    void on_checkmods_progress(const nlohmann::json& data, double percentage);
    void on_checkmods_resolve(const nlohmann::json& data);
    void on_checkmods_reject(const nlohmann::json& data);
    void on_news_success(const QString& text);

    void on_settings_change(const std::string& key, const nlohmann::json& old_value,
                            const nlohmann::json& value);
    // Asks the running task to end.
    Q_INVOKABLE void on_application_stop();

    view::DynamicButton* action_button() { return &action_button_; }
    view::HoverButtonLogic* selected_server_button() { return &selected_server_; }
    view::HoverButtonLogic* options_button() { return &options_button_; }
    view::HoverButtonLogic* make_torrent() { return &make_torrent_; }
    bool make_torrent_visible() const { return make_torrent_visible_; }
    view::StatusImage* status_image() { return &status_image_; }
    QString status_label() const { return status_label_; }
    QString status_box() const { return status_box_; }
    QString status_full() const { return status_full_; }
    double progress() const { return progress_; }
    void set_progress(double value);
    QString footer_label() const { return footer_label_; }
    ServerListScrolled* server_list() { return server_list_.get(); }
    // The server list's rows as {name, players, selected} maps.
    QVariantList servers() const { return server_list_->row_maps(); }
    bool server_list_enabled() const { return server_list_enabled_; }
    double server_list_max_height() const { return server_list_max_height_; }
    QString news_text() const { return news_text_; }
    double news_width() const { return news_width_; }
    double news_content_opacity() const { return news_content_opacity_; }
    // Whether the server list's height is animating.
    bool server_list_animating() const { return fold_anim_ != nullptr; }

signals:
    void status_changed();
    void progress_changed();
    void footer_label_changed();
    void server_list_enabled_changed();
    void server_list_max_height_changed();
    void server_list_geometry_changed();
    void news_changed();
    void view_changed();
    void make_torrent_visible_changed();

private:
    // The actions behind the button work on the status display and services.
    friend class InstallActions;

    void stage1(double dt);
    void stage2();
    void fetch_news();
    void send_statistics();
    void show_failure(const nlohmann::json& data, QString* message, nlohmann::json* details);
    // A task that could not be started: shown like a failed check.
    void on_task_start_failure(const std::string& message);
    void set_server_list_enabled(bool enabled);
    void animate_server_list(double target, QEasingCurve::Type curve);
    QString status_text(const QString& text) const;

    data::Settings& settings_;
    Scheduler& scheduler_;
    QNetworkAccessManager& network_;
    InstallScreenServices services_;
    InstallScreenConfig config_;
    std::unique_ptr<sync::ModManager> mod_manager_;
    // Its query task needs nothing of the manager's; it goes first.
    std::unique_ptr<ServerListScrolled> server_list_;

    std::shared_ptr<para::Para> para_;
    std::shared_ptr<para::Para> watchdog_para_;
    bool syncing_failed_ = false;

    Scheduler::Handle stage1_handle_ = 0;
    Scheduler::Handle upkeep_handle_ = 0;
    Scheduler::Handle watchdog_handle_ = 0;
    Scheduler::Handle restart_handle_ = 0;
    int watchdog_interval_ = DEFAULT_WATCHDOG_INTERVAL;
    double restart_waited_ = 0;
    double restart_next_log_ = 0;
    int settings_listener_ = -1;

    view::DynamicButton action_button_;
    view::HoverButtonLogic selected_server_;
    view::HoverButtonLogic options_button_;
    view::HoverButtonLogic make_torrent_;
    bool make_torrent_visible_ = false;
    view::StatusImage status_image_;
    QString status_label_;
    QString status_box_;
    QString status_full_;
    double progress_ = 0;
    QString footer_label_;
    bool server_list_enabled_ = true;
    double server_list_max_height_ = 0;
    double folded_height_ = -1;  // negative: the layout gives none
    double unfolded_height_ = -1;
    QPointer<QVariantAnimation> fold_anim_;
    QString news_text_;
    QString news_pending_;
    bool news_growing_ = false;
    double news_width_ = 0;
    double news_width_final_ = 0;
    QString news_direction_;
    double news_content_opacity_ = 1;
    double view_width_ = 100;
    bool view_has_action_button_ = false;
};

}  // namespace zv::gui
