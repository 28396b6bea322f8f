/*
 * Controls the install screen: it holds the status line, progress, action button, server list
 * fold, news panel and footer for the view, one current background task (para_) and a separate
 * watchdog task. Start-up polls stage1 each frame until the view is ready, then stage2 checks
 * requirements and starts checking. Checking downloads the mod description (or takes the cached
 * one), runs "checkmods", selects a server and sets the button to INSTALL or PLAY, possibly firing
 * an automatic install. Meanwhile an upkeep calls the seeding service each second, and a watchdog
 * re-downloads the description during a sync, restarting the check when it changed. Other actions
 * go through optional InstallScreenServices callbacks.
 */
#include "gui/install_screen.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "launcher_config/launcher_config.h"
#include "sync/metadata_tasks.h"
#include "sync/mod_manager.h"
#include "utils/data/settings.h"
#include "utils/build_id.h"
#include "utils/devmode.h"
#include "utils/error_format.h"
#include "utils/para/para.h"
#include "utils/paths.h"
#include "view/widget_rules.h"

namespace zv::gui {

using nlohmann::json;
using view::DynamicButton;
using view::DynamicButtonStates;

namespace {

// Shown after a failed description download when a cached description exists; checking then goes
// on with the cache.
constexpr const char* kCachedDataMessage =
    "\nThe launcher could not download mod requirements from the master server.\n\n"
    "Using cached data from the last time the launcher has been used.\n";
// The placeholder receives the stored server name that could not be selected.
constexpr const char* kServerGoneMessage =
    "\nThe server you selected previously is not available anymore:\n{}\n\n"
    "The first server from the servers list has been automatically\n"
    "selected. To change that, click the server name.\n";
// Both placeholders receive the original URL: once as the link target, once as the shown text. The
// popup is opened with markup enabled.
constexpr const char* kOutOfDateMessage =
    "\nThis launcher is out of date!\nYou won't be able to download mods until you update to "
    "the latest version!\n\nGet it here:\n\n[ref={}][color=3572b0]{}[/color][/ref]\n";
// Duration of one fold or unfold of the server list.
constexpr int kFoldMs = 500;
// Duration of the news panel's growth, and again of its fade-in.
constexpr int kNewsMs = 1000;
// Limits of the bodies of the news and statistics requests.
constexpr qint64 kNewsMaxBytes = 1024 * 1024;
// The statistics reply is only discarded, so a small limit suffices.
constexpr qint64 kStatsMaxBytes = 64 * 1024;
// A restart that still waits for the previous task after this long is logged.
constexpr double kRestartWaitLogSeconds = 10;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The message and details of a reject, with the generic text for a missing
// message.
std::string reject_message(const json& data) {
    // A "msg" that is not a string falls back to the generic error text.
    if (data.is_object() && data.contains("msg") && data["msg"].is_string()) {
        return data["msg"].get<std::string>();
    }
    return DEFAULT_ERROR_MESSAGE();
}

// The last line of a text after removing trailing white space.
QString last_line(const std::string& text) {
    QString t = q(text);
    while (!t.isEmpty() && t.back().isSpace()) {
        t.chop(1);
    }
    // "a\nb\n  " is trimmed to "a\nb" and gives "b". Text without a newline yields lastIndexOf -1,
    // plus 1 is 0, so the whole text is returned.
    return t.mid(t.lastIndexOf(QLatin1Char('\n')) + 1);
}

// The lines of a text that hold something, without trailing white space.
QStringList text_lines(const QString& text) {
    QStringList lines;
    // "first\n\n  second  \n" gives "first" and "  second": leading spaces stay, trailing ones go,
    // and blank lines are dropped.
    for (QString line : text.split(QLatin1Char('\n'))) {
        while (!line.isEmpty() && line.back().isSpace()) {
            line.chop(1);
        }
        if (!line.trimmed().isEmpty()) {
            lines.append(line);
        }
    }
    return lines;
}

// Starts a task through `start`. A child that cannot be started (a missing
// executable, one an antivirus blocks) gives null and the text to show,
// whether starting threw or the task rejected at once without a child.
std::shared_ptr<para::Para> start_task(const char* action,
                                       const std::function<std::shared_ptr<para::Para>()>& start,
                                       std::string* failure) {
    try {
        std::shared_ptr<para::Para> task = start();
        // A task that rejected during its start has the state "closingforreject" and no child (a
        // negative pid). Its last data supplies the message when there is one.
        if (task && task->state() == "closingforreject" && task->child_pid() < 0) {
            const json& data = task->lastdata();
            *failure = data.is_object() && data.contains("msg") && data["msg"].is_string()
                           ? data["msg"].get<std::string>()
                           : fmt::format("Could not start the background task \"{}\".", action);
            spdlog::error("InstallScreen: Could not start the task {}: {}", action, *failure);
            return nullptr;  // it closes itself on its next poll
        }
        return task;
    } catch (const std::exception& e) {
        // The text of a thrown start points the player to an antivirus program and appends the
        // exception text.
        spdlog::error("InstallScreen: Could not start the task {}: {}", action, e.what());
        *failure = fmt::format(
            "Could not start the background task \"{}\".\nAn antivirus program may be blocking the "
            "launcher: allow it there and start the launcher again.\n\n{}",
            action, e.what());
        return nullptr;
    }
}

// GET `url` with a limit on the time of the whole transfer and on the size
// of the body. `done` gets the body, or nullopt after any failure.
void limited_get(QNetworkAccessManager& network, QObject* context, const QUrl& url, int timeout_ms,
                 qint64 max_bytes, std::function<void(std::optional<QByteArray>)> done) {
    QNetworkRequest request(url);
    // The transfer timeout gives up when no data flows for that long. The single-shot deadline
    // below also bounds the whole transfer, however slowly data trickles in.
    request.setTransferTimeout(timeout_ms);
    QNetworkReply* reply = network.get(request);
    const std::string shown = url.toDisplayString(QUrl::RemoveUserInfo).toStdString();
    // Parented to the reply, the timer is deleted together with it.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, shown, timeout_ms] {
        spdlog::warn("InstallScreen: {} did not finish within {} ms, giving up", shown, timeout_ms);
        reply->abort();
    });
    deadline->start(timeout_ms);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, shown, max_bytes](qint64 received, qint64 total) {
                         // The declared total is checked too, so an oversized body is refused
                         // before it arrives. An unknown total (-1) never trips this.
                         if (received > max_bytes || total > max_bytes) {
                             spdlog::warn("InstallScreen: {} is larger than {} bytes, giving up", shown, max_bytes);
                             reply->abort();
                         }
                     });
    // Connected with `context`, so `done` is not called once the context is gone. An aborted reply
    // finishes with an error and yields nullopt. The reply is deleted later in every case.
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            done(std::nullopt);
            return;
        }
        done(reply->readAll());
    });
}

}  // namespace

// Gathers the screen's settings from the launcher configuration, the sync domain and the build id.
InstallScreenConfig InstallScreenConfig::from_config() {
    const auto& cfg = launcher_config::config();
    InstallScreenConfig out;
    out.news_url = cfg.news_url;
    out.stats_url = cfg.stats_url;
    out.domain = sync::configured_domain();
    out.original_url = cfg.original_url;
    out.version = launcher_config::version;
    out.build_id = build_id::get_git_sha1_auto();
    return out;
}

// The server list gets its query function and an error reporter that go through the mod manager
// and the optional error popup.
InstallScreenController::InstallScreenController(data::Settings& settings, Scheduler& scheduler,
                                                 QNetworkAccessManager& network,
                                                 InstallScreenServices services,
                                                 InstallScreenConfig config, QObject* parent)
    : QObject(parent),
      settings_(settings),
      scheduler_(scheduler),
      network_(network),
      services_(std::move(services)),
      config_(std::move(config)),
      mod_manager_(std::make_unique<sync::ModManager>(settings, &scheduler)),
      server_list_(std::make_unique<ServerListScrolled>(
          [this](const json& arguments) { return mod_manager_->query_servers(arguments); },
          [this](const std::string& message, const json& details) {
              if (services_.error_popup) {
                  services_.error_popup(message, details);
              }
          })) {
    // Picking a row in the server list goes through set_selected_server, which restarts checking.
    server_list_->set_selection_callback([this](const QString& name) { set_selected_server(name); });
    // The trailing '/' lets the image names below be appended directly.
    const QString images = q(paths::to_utf8(paths::get_resources_path({"images"}))) + QLatin1Char('/');
    status_image_.set_anim_delay(0.05);
    status_image_.set_source_map(
        QVariantMap{{QStringLiteral("default"), QVariant(images + QStringLiteral("loader.zip"))},
                    {QStringLiteral("attention"), QVariant(images + QStringLiteral("achtung40x38.png"))}});
    make_torrent_.disable();
    options_button_.set_text(QStringLiteral("OPTIONS"));
    // An empty name shows "NO MODPACK SELECTED".
    set_selected_server_message(QString());

    scheduler_.schedule_next_frame([this](double dt) { update_footer_label(dt); });
    settings_listener_ = settings_.bind_on_change(
        [this](const std::string& key, const json& old_value, const json& value) {
            on_settings_change(key, old_value, value);
        });
    // stage1 is polled every 1/60 s until the view is ready; stage1 cancels this interval itself.
    stage1_handle_ = scheduler_.schedule_interval([this](double dt) { stage1(dt); }, 1.0 / 60);
}

InstallScreenController::~InstallScreenController() {
    // Unbinding first keeps a settings change from reaching a half-destroyed controller.
    settings_.unbind_on_change(settings_listener_);
    // All four scheduler handles are cancelled, so no timer calls back into this object.
    for (auto handle : {stage1_handle_, upkeep_handle_, watchdog_handle_, restart_handle_}) {
        scheduler_.cancel(handle);
    }
    // Both the main task and the watchdog task are asked to end if still open.
    for (const auto& task : {para_, watchdog_para_}) {
        if (task && task->is_open()) {
            task->request_termination_and_break_promises();
        }
    }
}

// --- start-up ----------------------------------------------------------------

void InstallScreenController::stage1(double) {
    // Waits until the view reports its action button and a width other than 100.
    if (!view_has_action_button_ || view_width_ == 100) {
        return;
    }
    // Cancelled on the first pass that gets through, so the rest runs once.
    scheduler_.cancel(stage1_handle_);
    stage1_handle_ = 0;
    action_button_init();
    disable_action_buttons();
    // The registry repair service receives stage2 as its continuation; without that service stage2
    // runs at once.
    if (services_.repair_arma_registry) {
        services_.repair_arma_registry([this] { stage2(); });
    } else {
        stage2();
    }
}

void InstallScreenController::stage2() {
    const auto check = services_.check_requirements;
    // When the check passes, or there is no check service, checking starts. Otherwise the check is
    // run again 0.1 s later with true, and checking is not started here.
    if (!check || check(false)) {
        start_mod_checking(true);
        return;
    }
    scheduler_.schedule_once([check](double) { check(true); }, 0.1);
}

// --- checking flow -------------------------------------------------------------

void InstallScreenController::start_mod_checking(bool force_download_new) {
    set_action_button_state(DynamicButtonStates::checking);
    syncing_failed_ = false;
    // The manager is reset before any new task, so results of an earlier check are not mixed in.
    mod_manager_->reset();
    if (force_download_new) {
        std::string failure;
        para_ = start_task("download_description", [this] { return mod_manager_->download_mod_description(); },
                           &failure);
        if (para_) {
            para_->then([this](const json& d) { on_download_mod_description_resolve(d); },
                        [this](const json& d) { on_download_mod_description_reject(d); },
                        [this](const json& d, double p) { on_download_mod_description_progress(d, p); });
        } else {
            on_task_start_failure(failure);
        }
    } else {
        // Without forcing, the cached description is wrapped in the same {"data": ...} shape a
        // download resolves with.
        on_download_mod_description_resolve({{"data", settings_.get("mod_data_cache")}});
    }
    // The previous interval is cancelled first, so repeated starts keep a single upkeep.
    scheduler_.cancel(upkeep_handle_);
    upkeep_handle_ = scheduler_.schedule_interval(
        [this](double) {
            if (services_.seeding_upkeep) {
                services_.seeding_upkeep();
            }
        },
        1.0);
    // Scheduled from the cache now, and again from the fresh document once the download resolves.
    watchdog_reschedule(settings_.get("mod_data_cache"));
}

void InstallScreenController::on_download_mod_description_progress(const json& data, double) {
    status_image_.show();
    _set_status_label(q(data.value("msg", std::string())));
}

// A non-object result yields a null document; checkmods and the watchdog receive it as it is.
void InstallScreenController::on_download_mod_description_resolve(const json& data) {
    const json document = data.is_object() ? data.value("data", json()) : json();
    checkmods(document);
    watchdog_reschedule(document);
    fetch_news();
    send_statistics();
}

void InstallScreenController::show_failure(const json& data, QString* message, json* details) {
    const std::string msg = reject_message(data);
    *details = data.is_object() && data.contains("details") ? data["details"] : json();
    *message = q(msg);
    // With string details, such as a stack trace, only their last line goes to the status line.
    if (details->is_string()) {
        // The last line of a stack trace names the failure; the popup shows
        // the rest.
        _set_status_label(last_line(details->get<std::string>()));
        return;
    }
    // The first line in the status line, the rest in the secondary line,
    // the whole text as the status line's tooltip.
    const QStringList lines = text_lines(*message);
    _set_status_label(lines.isEmpty() ? QString() : lines.first());
    if (lines.size() > 1) {
        // "Failed\nline two\nline three" gives the label "Failed", the box "line two line three"
        // and the full three-line text. Both are set after _set_status_label, because it clears
        // them.
        status_box_ = lines.mid(1).join(QLatin1Char(' '));
        status_full_ = lines.join(QLatin1Char('\n'));
        emit status_changed();
    }
}

void InstallScreenController::on_task_start_failure(const std::string& message) {
    // The task pointer is cleared, since start_task's null may leave an earlier task stored.
    para_.reset();
    QString shown;
    json details;
    show_failure(json{{"msg", message}}, &shown, &details);
    status_image_.set_image(QStringLiteral("attention"));
    status_image_.show();
    options_button_.enable();
    disable_action_buttons();
    // Marking the failure keeps the upkeep from starting seeding.
    syncing_failed_ = true;
    if (services_.error_popup) {
        services_.error_popup(message, nullptr);
    }
}

void InstallScreenController::on_download_mod_description_reject(const json& data) {
    para_.reset();
    QString message;
    json details;
    show_failure(data, &message, &details);
    status_image_.set_image(QStringLiteral("attention"));
    options_button_.enable();
    disable_action_buttons();

    // The out-of-date case returns before the error popup and the cached fallback, so no checking
    // happens until the launcher is updated.
    if (message.contains(QLatin1String("launcher is out of date"))) {
        if (services_.message_popup) {
            services_.message_popup(
                fmt::format(kOutOfDateMessage, config_.original_url, config_.original_url),
                "Get the new version of the launcher!", true);
        }
        return;
    }
    if (services_.error_popup) {
        services_.error_popup(message.toStdString(), details);
    }
    const json cached = settings_.get("mod_data_cache");
    // With a cache, checking goes on with it. Statistics are not sent, and the watchdog keeps the
    // interval start_mod_checking set from the same cache.
    if (!cached.is_null()) {
        if (services_.error_popup) {
            services_.error_popup(kCachedDataMessage, nullptr);
        }
        checkmods(cached);
        fetch_news();
    }
}

void InstallScreenController::checkmods(const json& mod_data) {
    std::string failure;
    // The reference capture of `mod_data` is fine because start_task calls `start` before
    // returning.
    para_ = start_task("checkmods", [&] { return mod_manager_->prepare_and_check(mod_data); }, &failure);
    if (!para_) {
        on_task_start_failure(failure);
        return;
    }
    para_->then([this](const json& d) { on_checkmods_resolve(d); },
                [this](const json& d) { on_checkmods_reject(d); },
                [this](const json& d, double p) { on_checkmods_progress(d, p); });
}

void InstallScreenController::on_checkmods_progress(const json& data, double) {
    status_image_.show();
    _set_status_label(q(data.value("msg", std::string())));
}

// The button is disabled before its state changes, so the enabling further down takes its full
// path.
void InstallScreenController::on_checkmods_resolve(const json& data) {
    para_.reset();
    status_image_.hide();
    _set_status_label(q(data.is_object() ? data.value("msg", std::string()) : std::string()));
    options_button_.enable();
    disable_action_buttons();
    set_action_button_state(DynamicButtonStates::install);

    // The torrent creation button appears only when the developer mode setting "create_torrents"
    // is true.
    if (devmode().get("create_torrents", false) == json(true)) {
        make_torrent_.enable();
        make_torrent_.set_text(QStringLiteral("CREATE"));
        make_torrent_visible_ = true;
        emit make_torrent_visible_changed();
    }

    json stored = settings_.get("selected_server");
    // A string is a server name, and null or false mean no selection. Anything else is logged, at
    // most 80 characters (77 plus "..."), and treated as no selection.
    if (!stored.is_null() && !stored.is_string() && stored != json(false)) {
        // A hand-edited config.json: no name, so no selection.
        std::string shown = stored.dump();
        if (shown.size() > 80) {
            shown = shown.substr(0, 77) + "...";
        }
        spdlog::warn("InstallScreen: The stored selected_server {} is not a server name; selecting the first "
                     "server",
                     shown);
        stored = nullptr;
    }
    if (stored.is_null() || stored == json(false)) {
        mod_manager_->select_first_server_available();
    } else {
        try {
            // A name the manager no longer knows shows the message with that name, then selects
            // the first available server.
            mod_manager_->select_server(stored);
        } catch (const sync::UnknownServerError&) {
            if (services_.message_popup) {
                services_.message_popup(fmt::format(kServerGoneMessage, stored.get<std::string>()),
                                        "Message", false);
            }
            mod_manager_->select_first_server_available();
        }
    }

    if (services_.set_background) {
        const sync::Server* server = mod_manager_->get_selected_server();
        std::optional<QString> background;
        // No background is passed when no server is selected or the server has none.
        if (server && server->background) {
            background = q(*server->background);
        }
        services_.set_background(background);
    }

    // try_enable_play_button gives false only when a self upgrade is offered; then the buttons
    // stay disabled. Otherwise they are enabled, in INSTALL and in PLAY alike.
    if (try_enable_play_button() != std::optional<bool>(false)) {
        enable_action_buttons();
    }

    // Unless the button shows UPGRADE, the server line and the list are refreshed from the manager
    // and the list is folded.
    if (get_action_button_state() != DynamicButtonStates::self_upgrade) {
        const json name = settings_.get("selected_server");
        set_selected_server_message(name.is_string() ? q(name.get<std::string>()) : QString());
        server_list_->set_servers(mod_manager_->get_servers());
        fold_server_list_scrolled();
    }

    if (action_button_enabled() && get_action_button_state() == DynamicButtonStates::install) {
        _set_status_label(QStringLiteral(
            "You need to install or update mods. Your existing mods will be autodetected!"));
    }

    // "automatic_seed" starts the install action in any state, "automatic_download" only in
    // INSTALL, and only with an enabled button. Both flags are reset below whatever happened, so
    // each acts at most once per check.
    const bool auto_download = settings_.get("automatic_download") == json(true);
    const bool auto_seed = settings_.get("automatic_seed") == json(true);
    if (action_button_enabled()) {
        if (auto_seed ||
            (get_action_button_state() == DynamicButtonStates::install && auto_download)) {
            if (services_.install_action) {
                services_.install_action();
            }
        }
    } else {
        if (auto_download) {
            spdlog::error("on_checkmods_resolve: Automatic download scheduled but button not "
                          "enabled. Removing...");
        }
        if (auto_seed) {
            spdlog::error("on_checkmods_resolve: Automatic seed scheduled but button not enabled. "
                          "Removing...");
        }
    }
    settings_.set("automatic_download", false);
    settings_.set("automatic_seed", false);
}

void InstallScreenController::on_checkmods_reject(const json& data) {
    para_.reset();
    QString message;
    json details;
    show_failure(data, &message, &details);
    status_image_.hide();
    options_button_.enable();
    disable_action_buttons();
    // Like a failed start, a failed check blocks automatic seeding through syncing_failed_.
    syncing_failed_ = true;
    if (services_.error_popup) {
        services_.error_popup(message.toStdString(), details);
    }
}

std::optional<bool> InstallScreenController::try_enable_play_button() {
    // Starts by disabling. If a selected mod is incomplete it returns with the button in its
    // current state (normally INSTALL). An empty selection counts as complete and leads to PLAY.
    disable_action_buttons();
    if (services_.offer_self_upgrade && services_.offer_self_upgrade()) {
        return false;
    }
    for (sync::Mod* mod : mod_manager_->get_mods({.only_selected = true})) {
        if (!mod->is_complete()) {
            return std::nullopt;
        }
    }
    _set_status_label(QStringLiteral("Ready to play"));
    set_action_button_state(DynamicButtonStates::play);
    // In PLAY the buttons are enabled only while the game is not taken as running; the upkeep
    // enables them later.
    if (!(services_.arma_may_be_running && services_.arma_may_be_running())) {
        enable_action_buttons();
    }
    return std::nullopt;
}

bool InstallScreenController::is_para_running(const std::optional<std::string>& name) const {
    if (!para_ || !para_->is_open()) {
        return false;
    }
    // Without a name, any open task counts. With a name, it must match the task's action name.
    return !name || para_->action_name() == *name;
}

void InstallScreenController::stop_mod_processing() {
    if (is_para_running()) {
        // Only an open task is asked to end. The upkeep and the watchdog are cancelled in every
        // case, so neither acts during a restart.
        para_->request_termination_and_break_promises();
    }
    scheduler_.cancel(upkeep_handle_);
    upkeep_handle_ = 0;
    scheduler_.cancel(watchdog_handle_);
    watchdog_handle_ = 0;
    disable_action_buttons();
}

void InstallScreenController::restart_checking_mods(bool force_download_new) {
    disable_action_buttons();
    stop_mod_processing();
    scheduler_.cancel(restart_handle_);
    restart_waited_ = 0;
    restart_next_log_ = kRestartWaitLogSeconds;
    // The restart polls every RESTART_WAIT seconds until the stopped task has closed.
    restart_handle_ = scheduler_.schedule_interval(
        [this, force_download_new](double dt) { wait_for_mod_checking_restart(force_download_new, dt); },
        RESTART_WAIT);
}

void InstallScreenController::wait_for_mod_checking_restart(bool force_download_new, double dt) {
    if (para_ && para_->is_open()) {
        // The waiting text is set on the first tick only. If the task already closed by then,
        // checking starts without it.
        if (restart_waited_ == 0) {
            _set_status_label(QStringLiteral("Waiting for the running task to stop before checking again..."));
        }
        restart_waited_ += dt;
        // Logged first after 10 s of waiting, then every 60 s: at 10, 70, 130 and so on.
        if (restart_waited_ >= restart_next_log_) {
            spdlog::warn("InstallScreen: The check restarts once the task {} has ended; waiting for it for {:.0f} s",
                         para_->action_name(), restart_waited_);
            restart_next_log_ += 60;
        }
        return;
    }
    scheduler_.cancel(restart_handle_);
    restart_handle_ = 0;
    start_mod_checking(force_download_new);
}

// --- watchdog ---------------------------------------------------------------------

void InstallScreenController::watchdog_reschedule(const json& document) {
    scheduler_.cancel(watchdog_handle_);
    // The interval comes from the description's refresh setting, or from DEFAULT_WATCHDOG_INTERVAL
    // for a non-object document.
    watchdog_interval_ = document.is_object() ? sync::refresh_seconds(document) : DEFAULT_WATCHDOG_INTERVAL;
    spdlog::info("watchdog_reschedule: Scheduling check every {} seconds", watchdog_interval_);
    watchdog_handle_ = scheduler_.schedule_interval([this](double dt) { metadata_watchdog(dt); },
                                                    watchdog_interval_);
}

bool InstallScreenController::watchdog_requirements() const {
    const bool arma = services_.arma_may_be_running && services_.arma_may_be_running();
    // The watchdog works only while a sync (download or seeding) runs and the game is not taken as
    // running.
    return !arma && is_para_running("sync");
}

void InstallScreenController::metadata_watchdog(double) {
    if (!watchdog_requirements()) {
        spdlog::debug("metadata_watchdog: Requirements not met.");
        return;
    }
    // At most one watchdog download at a time; a slow one makes later ticks skip.
    if (watchdog_para_ && watchdog_para_->is_open()) {
        spdlog::info("metadata_watchdog: The previous download has not finished yet. Skipping.");
        return;
    }
    spdlog::info("metadata_watchdog: Requirements met proceeding with the download.");
    std::string failure;
    watchdog_para_ = start_task("download_description", [this] { return mod_manager_->download_mod_description(true); },
                                &failure);
    // A failed start leaves watchdog_para_ null, and the next tick tries again. Only a resolve is
    // handled; a rejected fetch changes nothing.
    if (watchdog_para_) {
        watchdog_para_->add_resolve_handler([this](const json& d) { on_watchdog_metadata_fetch(d); });
    }
}

void InstallScreenController::on_watchdog_metadata_fetch(const json& data) {
    spdlog::info("on_watchdog_metadata_fetch: Fetch completed.");
    // Checked again because the sync may have ended, or the game started, during the fetch.
    if (!watchdog_requirements()) {
        spdlog::info("on_watchdog_metadata_fetch: Requirements not met. Aborting.");
        return;
    }
    const json document = data.is_object() ? data.value("data", json()) : json();
    // The whole document is compared with the cache. When it differs, "automatic_download" makes
    // the following checkmods resolve start the install on its own.
    if (document != settings_.get("mod_data_cache")) {
        spdlog::info("on_watchdog_metadata_fetch: Data differs, restarting the checking routine.");
        settings_.set("automatic_download", true);
        restart_checking_mods(true);
    } else {
        spdlog::info("on_watchdog_metadata_fetch: Data is still the same. Not doing anything.");
    }
}

// --- action widgets ---------------------------------------------------------------

void InstallScreenController::action_button_init() {
    std::error_code ec;
    const json moddir = settings_.get("launcher_moddir");
    // The error code keeps exists() from throwing; an error counts as absent and shows "INSTALL"
    // instead of "UPDATE".
    const bool exists = moddir.is_string() &&
                        std::filesystem::exists(paths::from_utf8(moddir.get<std::string>()), ec);
    // The checking state has no action.
    action_button_.bind_state(DynamicButtonStates::checking, QStringLiteral("CHECKING..."), {});
    action_button_.bind_state(DynamicButtonStates::install,
                              exists ? QStringLiteral("UPDATE") : QStringLiteral("INSTALL"),
                              [this](DynamicButton&) {
                                  if (services_.install_action) {
                                      services_.install_action();
                                  }
                              });
    action_button_.bind_state(DynamicButtonStates::play, QStringLiteral("PLAY"), [this](DynamicButton&) {
        if (services_.play_action) {
            services_.play_action();
        }
    });
    action_button_.bind_state(DynamicButtonStates::self_upgrade, QStringLiteral("UPGRADE"),
                              [this](DynamicButton&) {
                                  if (services_.upgrade_action) {
                                      services_.upgrade_action();
                                  }
                              });
    action_button_.set_button_state(DynamicButtonStates::checking);
}

void InstallScreenController::set_action_button_state(DynamicButton::State state) {
    action_button_.set_button_state(state);
}

DynamicButton::State InstallScreenController::get_action_button_state() const {
    return action_button_.get_button_state();
}

bool InstallScreenController::action_button_enabled() const { return action_button_.enabled(); }

void InstallScreenController::enable_action_buttons() {
    // Returns early when the button is already enabled, so the server list, preferences and mods
    // list are touched only on a real change.
    if (action_button_enabled()) {
        return;
    }
    action_button_.enable();
    selected_server_.enable();
    set_server_list_enabled(true);
    fold_server_list_scrolled();
    if (services_.set_preferences_enabled) {
        services_.set_preferences_enabled(true);
    }
    // In UPGRADE the preferences' mods list is not refreshed.
    if (get_action_button_state() != DynamicButtonStates::self_upgrade) {
        enable_updated_settings_mods_list();
    }
}

void InstallScreenController::disable_action_buttons() {
    // Disabling leaves the preferences' mods list as it is; the upkeep disables it separately when
    // seeding starts.
    if (!action_button_enabled()) {
        return;
    }
    action_button_.disable();
    selected_server_.disable();
    set_server_list_enabled(false);
    fold_server_list_scrolled();
    if (services_.set_preferences_enabled) {
        services_.set_preferences_enabled(false);
    }
}

void InstallScreenController::enable_updated_settings_mods_list() {
    if (services_.set_settings_mods_list) {
        // Passes every server's mods and the selected server's mods as JSON.
        services_.set_settings_mods_list(
            true, json(mod_manager_->get_mod_copies({.include_all_servers = true})),
            json(mod_manager_->get_mod_copies()));
    }
}

void InstallScreenController::disable_settings_mods_list() {
    if (services_.set_settings_mods_list) {
        services_.set_settings_mods_list(false, nullptr, nullptr);
    }
}

// --- status display ------------------------------------------------------------------

QString InstallScreenController::status_text(const QString& text) const {
    return launcher_config::config().capitalize_status ? text.toUpper() : text;
}

void InstallScreenController::_set_status_label(const QString& main,
                                                const std::optional<QStringList>& secondary) {
    status_label_ = status_text(main);
    status_full_.clear();
    if (!secondary || secondary->isEmpty()) {
        status_box_.clear();
    } else {
        // The secondary parts are joined with " / ", with every '@' removed: "@a" and "b" give "a
        // / b". The full text is cleared, so show_failure sets its own after this call.
        status_box_ = secondary->join(QStringLiteral(" / ")).remove(QLatin1Char('@'));
    }
    emit status_changed();
}

void InstallScreenController::set_progress(double value) {
    // Emits only when the value changes.
    if (value != progress_) {
        progress_ = value;
        emit progress_changed();
    }
}

void InstallScreenController::update_footer_label(double) {
    // Shows the first 7 characters of the build id, or "N/A". The whole footer line is uppercased.
    const QString build = config_.build_id ? q(config_.build_id->substr(0, 7)) : QStringLiteral("N/A");
    footer_label_ = QStringLiteral("Version: %1 | Build: %2").arg(q(config_.version), build).toUpper();
    emit footer_label_changed();
}

void InstallScreenController::set_selected_server_message(const QString& name) {
    selected_server_.set_text(name.isEmpty() ? QStringLiteral("NO MODPACK SELECTED") : name);
}

void InstallScreenController::set_selected_server(const QString& name) {
    // On failure nothing changes: the server line keeps its text and checking is not restarted.
    try {
        mod_manager_->select_server(name.toStdString());
    } catch (const Error& e) {
        // The rows outlived the records (a check restarted meanwhile).
        spdlog::error("InstallScreen: Cannot select server {}: {}", name.toStdString(), e.what());
        return;
    }
    set_selected_server_message(name);
    restart_checking_mods();
}

void InstallScreenController::set_server_list_enabled(bool enabled) {
    if (enabled != server_list_enabled_) {
        server_list_enabled_ = enabled;
        emit server_list_enabled_changed();
    }
}

void InstallScreenController::animate_server_list(double target, QEasingCurve::Type curve) {
    // A running fold is stopped and scheduled for deletion; the new one starts from the current
    // height, so a reversed fold continues from where it stands.
    if (fold_anim_) {
        fold_anim_->stop();
        fold_anim_->deleteLater();
    }
    fold_anim_ = new QVariantAnimation(this);
    fold_anim_->setStartValue(server_list_max_height_);
    fold_anim_->setEndValue(target);
    fold_anim_->setDuration(kFoldMs);
    fold_anim_->setEasingCurve(curve);
    connect(fold_anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        server_list_max_height_ = v.toDouble();
        emit server_list_max_height_changed();
    });
    connect(fold_anim_, &QVariantAnimation::finished, this, [this] {
        // Clearing the pointer keeps animate_server_list from stopping a finished animation.
        fold_anim_->deleteLater();
        fold_anim_ = nullptr;
    });
    fold_anim_->start();
}

void InstallScreenController::fold_server_list_scrolled() {
    // A negative folded height means the view has not reported it yet, so nothing moves.
    if (folded_height_ >= 0 && server_list_max_height_ != folded_height_) {
        animate_server_list(folded_height_, QEasingCurve::OutCirc);
    }
}

void InstallScreenController::on_selected_server_button_release() {
    const auto state = get_action_button_state();
    // The list opens only in PLAY or INSTALL, the states in which enable_action_buttons has
    // enabled the server line.
    if (state != DynamicButtonStates::play && state != DynamicButtonStates::install) {
        spdlog::error("Button selected_server pressed when it should not be accessible!");
        return;
    }
    if (unfolded_height_ < 0) {
        return;
    }
    // Any height other than the folded one folds; the folded list unfolds.
    if (server_list_max_height_ != folded_height_) {
        animate_server_list(folded_height_, QEasingCurve::OutCirc);
    } else {
        animate_server_list(unfolded_height_, QEasingCurve::InCirc);
    }
}

// --- news, statistics ----------------------------------------------------------------------

void InstallScreenController::fetch_news() {
    // Without a news address no request is made. A failed request leaves the panel as it was.
    if (config_.news_url.empty()) {
        return;
    }
    limited_get(network_, this, QUrl(q(config_.news_url)), config_.request_timeout_ms, kNewsMaxBytes, [this](std::optional<QByteArray> body) {
        if (body) {
            on_news_success(QString::fromUtf8(*body));
        }
    });
}

void InstallScreenController::send_statistics() {
    // The domain is percent-encoded with '/' kept, so "a b" becomes "a%20b". The reply is
    // discarded.
    const QByteArray domain = QUrl::toPercentEncoding(q(config_.domain), "/");
    const QUrl url(q(config_.stats_url) + QStringLiteral("/launcher?domain=") + QString::fromLatin1(domain));
    limited_get(network_, this, url, config_.request_timeout_ms, kStatsMaxBytes, [](std::optional<QByteArray>) {});
}

// "<b>" becomes "\<b>" and "![x](y)" becomes "\![x](y)". An existing escape such as "\<" is copied
// unchanged. A backslash at the very end has no next character and is copied as plain text.
QString safe_news_markdown(const QString& text) {
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        if (c == QLatin1Char('\\') && !next.isNull()) {
            // An escape stays as it is: the escaped character is plain text.
            out += c;
            out += next;
            ++i;
        } else if (c == QLatin1Char('<')) {
            // No raw HTML, no autolinks: a plain '<'.
            out += QLatin1String("\\<");
        } else if (c == QLatin1Char('!') && next == QLatin1Char('[')) {
            // No images: "![alt](address)" becomes "!" and a link.
            out += QLatin1String("\\!");
        } else {
            out += c;
        }
    }
    return out;
}

void InstallScreenController::on_news_success(const QString& raw_text) {
    const QString text = safe_news_markdown(raw_text);
    // Once the panel shows news, new text replaces it without animation.
    if (!news_text_.isEmpty()) {
        news_text_ = text;
        emit news_changed();
        return;
    }
    news_pending_ = text;
    // While the panel grows, only the pending text is updated; the grow animation shows whichever
    // text is newest when it finishes.
    if (news_growing_) {
        return;  // the running animation shows the newest text
    }
    news_growing_ = true;
    auto* grow = new QVariantAnimation(this);
    grow->setStartValue(news_width_);
    grow->setEndValue(news_width_final_);
    grow->setDuration(kNewsMs);
    grow->setEasingCurve(QEasingCurve::InOutCirc);
    connect(grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        news_width_ = v.toDouble();
        emit news_changed();
    });
    // After the growth, the text appears at opacity 0 and fades in over kNewsMs.
    connect(grow, &QVariantAnimation::finished, this, [this, grow] {
        grow->deleteLater();
        news_growing_ = false;
        news_text_ = news_pending_;
        news_content_opacity_ = 0;
        emit news_changed();
        auto* fade = new QVariantAnimation(this);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setDuration(kNewsMs);
        connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            news_content_opacity_ = v.toDouble();
            emit news_changed();
        });
        connect(fade, &QVariantAnimation::finished, fade, &QObject::deleteLater);
        fade->start();
    });
    grow->start();
}

// --- settings and stop ------------------------------------------------------------------------

void InstallScreenController::on_settings_change(const std::string& key, const json& old_value,
                                                 const json& value) {
    auto shown = [&](const json& v) {
        // A non-empty "auth_password" is logged as "***"; other values go through mask_secrets_in.
        if (key == "auth_password" && v.is_string() && !v.get<std::string>().empty()) {
            return std::string("***");
        }
        return zv::data::mask_secrets_in(v).dump();
    };
    spdlog::debug("InstallScreen: Setting changed: {} : {} -> {}", key, shown(old_value), shown(value));
    // Speed limits reach a running sync at once. A new mod directory restarts checking instead.
    if ((key == "max_upload_speed" || key == "max_download_speed") && is_para_running("sync")) {
        spdlog::info("InstallScreen: Passing setting {}={} to syncing subprocess", key, value.dump());
        para_->send_message("torrent_settings", json{{key, value}});
    } else if (key == "launcher_moddir") {
        restart_checking_mods();
    }
}

void InstallScreenController::on_application_stop() {
    spdlog::info("InstallScreen: Application Stop, Trying to close child process");
    // Only termination is requested here; the task is not awaited.
    if (is_para_running()) {
        para_->request_termination();
        spdlog::info("sending termination to para action {}", para_->action_name());
    } else {
        spdlog::info("No open para. App can just close");
    }
    server_list_->stop();
}

}  // namespace zv::gui
