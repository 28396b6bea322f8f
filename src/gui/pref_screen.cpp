/*
 * Backs the preferences screen. It converts JSON setting values to QVariant for QML and back, and
 * checks and stores the mod directory, file paths, speed limits and seeding type. It also runs the
 * maintenance actions. Two flags decide together whether the mod list is enabled:
 * action_widgets_enabled_, driven by the install screen, and mods_list_enabled_, set by
 * set_mods_list. repair_ is non-null only while a verify and repair runs. It is registered as the
 * install screen's task, blocks new mod checks and receives speed-limit changes. Callbacks that
 * can outlive the controller hold a QPointer and do nothing once it is gone.
 */
#include "gui/pref_screen.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QVariantMap>

#include <spdlog/spdlog.h>

#include <system_error>

#include "gui/base_app.h"
#include "gui/install_screen.h"
#include "sync/mod_manager.h"
#include "sync/torrent_syncer.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/fs_utils.h"
#include "utils/para/para.h"
#include "utils/paths.h"
#include "view/file_chooser.h"
#include "view/popups/popup_chain.h"

namespace zv::gui {

namespace {
// The largest speed limit the syncer passes to libtorrent (KiB/s).
constexpr long long max_speed = sync::max_speed_kib;
}  // namespace


using nlohmann::json;

namespace {

// Integers stay long long and other numbers become double. Arrays convert item by item. Objects
// and null give an invalid QVariant.
QVariant to_variant(const json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number_integer()) {
        return QVariant::fromValue(value.get<long long>());
    }
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_array()) {
        QVariantList list;
        for (const json& item : value) {
            list.append(to_variant(item));
        }
        return list;
    }
    return {};
}

// Every integer type is widened to long long, and lists convert item by item. Any other type is
// stored as its text, and a null variant becomes JSON null.
json from_variant(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        json list = json::array();
        for (const QVariant& item : value.toList()) {
            list.push_back(from_variant(item));
        }
        return list;
    }
    default:
        return value.isNull() ? json() : json(value.toString().toStdString());
    }
}

// Any non-string value, null included, gives an empty text.
QString text_of(const json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Only the ASCII digits 0-9 pass, so signs, spaces and decimal points fail. An empty text passes,
// which store_speed relies on to store 0.
bool all_digits(const QString& text) {
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The settings listener goes through a QPointer, so a change reported after destruction emits
// nothing; the destructor also unbinds it.
PrefScreenController::PrefScreenController(data::Settings& settings, InstallScreenController& install_screen,
                                           view::PopupChain* popups, std::filesystem::path launcher_dir,
                                           QObject* parent)
    : QObject(parent),
      settings_(settings),
      install_screen_(install_screen),
      popups_(popups),
      launcher_dir_(std::move(launcher_dir)),
      mods_list_(std::make_unique<ModList>(settings)) {
    // Greyed out until the install screen has checked the mods.
    mods_list_->disable();
    // A mod linked elsewhere or a changed selection: what is complete and
    // what is wanted changed, so the mods are checked again.
    mods_list_->set_on_manual_path([this](const sync::Mod& mod, const std::string& path) {
        spdlog::info("PrefScreen: {} now lives in {}", mod.foldername, path);
        request_mods_recheck();
    });
    mods_list_->set_on_select([this](const sync::Mod& mod) {
        spdlog::info("PrefScreen: {} {}", mod.foldername, mod.selected ? "selected" : "unselected");
        request_mods_recheck();
    });
    QPointer<PrefScreenController> self(this);
    settings_listener_ = settings_.bind_on_change([self](const std::string& key, const json&, const json&) {
        if (self) {
            emit self->settings_changed(QString::fromStdString(key));
        }
    });
}

PrefScreenController::~PrefScreenController() { settings_.unbind_on_change(settings_listener_); }

// An empty launcher_dir_ falls back to paths::get_launcher_directory on every call.
std::filesystem::path PrefScreenController::launcher_path(const char* name) const {
    return (launcher_dir_.empty() ? paths::get_launcher_directory() : launcher_dir_) / name;
}

QString PrefScreenController::moddir() const { return text_of(settings_.get("launcher_moddir")); }

QString PrefScreenController::seeding_type() const { return text_of(settings_.get("seeding_type")); }

bool PrefScreenController::devmode_options() const {
    // A boolean is taken as is, and any other non-null value counts as on; an absent key gives the
    // default false.
    const json value = devmode().get("devmode_options", false);
    return value.is_boolean() ? value.get<bool>() : !value.is_null();
}

bool PrefScreenController::repair_running() const { return repair_ != nullptr; }

QVariant PrefScreenController::setting(const QString& key) const {
    // Unknown keys are refused before get is called, and QML receives an invalid QVariant.
    if (settings_.field(key.toStdString()) == nullptr) {
        spdlog::error("PrefScreen: no setting named {}", key.toStdString());
        return {};
    }
    return to_variant(settings_.get(key.toStdString()));
}

// Success means the stored value reads back equal. A store that refuses or changes the value
// therefore gives false. For example, a null auth_password from QML is stored as "" and reads back
// as "".
bool PrefScreenController::save_setting(const QString& key, const QVariant& value) {
    const std::string name = key.toStdString();
    if (settings_.field(name) == nullptr) {
        spdlog::error("PrefScreen: no setting named {}", name);
        return false;
    }
    json stored = from_variant(value);
    if (name == "auth_password" && !stored.is_string()) {
        stored = "";
    }
    settings_.set(name, stored);
    return settings_.get(name) == stored;
}

// --- the mod directory ----------------------------------------------------------------

std::optional<QString> PrefScreenController::refuse_mod_directory(const QString& path) {
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    // Writability is checked only for an existing directory.
    std::error_code ec;
    const std::filesystem::path p = paths::from_utf8(path.toStdString());
    if (!std::filesystem::is_directory(p, ec)) {
        return QStringLiteral("The selected path does not point to a directory");
    }
    if (!fs_utils::is_dir_writable(p)) {
        return QStringLiteral("Directory %1 is not writable").arg(path);
    }
    return std::nullopt;
}

void PrefScreenController::on_choose_path_button_release() {
    // Ignored while the install screen runs a protected task.
    if (!action_widgets_enabled_) {
        return;
    }
    const QString current = moddir();
    spdlog::info("PrefScreen: opening filechooser with path: {}", current.toStdString());
    QPointer<PrefScreenController> self(this);
    // The accept callback checks the choice first, and that check needs no controller. An accepted
    // path is stored absolute and in UTF-8, whatever form the chooser returned.
    view::FileChooser::open(
        current, QString(),
        [self](const QString& chosen) -> std::optional<QString> {
            if (auto refusal = refuse_mod_directory(chosen)) {
                return refusal;
            }
            if (self) {
                const std::string absolute =
                    paths::to_utf8(std::filesystem::absolute(paths::from_utf8(chosen.toStdString())));
                self->settings_.set("launcher_moddir", absolute);
                // The store may have refused it (a message told why): show
                // what it holds either way.
                emit self->settings_changed(QStringLiteral("launcher_moddir"));
            }
            return std::nullopt;
        },
        [] { spdlog::info("PrefScreen: the mod directory choice was cancelled"); }, true);
}

// An unknown key is logged and no chooser opens. The chooser starts from the current value,
// accepts only regular files, and stores the chosen text as given without making it absolute.
void PrefScreenController::choose_file(const QString& key) {
    const std::string name = key.toStdString();
    if (settings_.field(name) == nullptr) {
        spdlog::error("PrefScreen: no setting named {}", name);
        return;
    }
    QPointer<PrefScreenController> self(this);
    view::FileChooser::open(
        text_of(settings_.get(name)), QString(),
        [self, name](const QString& chosen) -> std::optional<QString> {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(paths::from_utf8(chosen.toStdString()), ec)) {
                return QStringLiteral("This is not a file: %1").arg(chosen);
            }
            if (self) {
                self->settings_.set(name, chosen.toStdString());
            }
            return std::nullopt;
        },
        {}, false,
        {{QStringLiteral("SQM files"), QStringLiteral("*.sqm")}, {QStringLiteral("All files"), QStringLiteral("*")}});
}

// --- speed limits ---------------------------------------------------------------------

void PrefScreenController::set_speed_error(const QString& text) {
    // Emits only on a real change, so repeated identical refusals do not re-notify QML.
    if (speed_error_ != text) {
        speed_error_ = text;
        emit speed_error_changed();
    }
}

// A stored value that is not an integer is shown as "0".
QString PrefScreenController::speed_text(const QString& key) const {
    const json value = settings_.get(key.toStdString());
    return value.is_number_integer() ? QString::number(value.get<long long>()) : QStringLiteral("0");
}

// Example: "  0042 " trims to "0042", strips to "42", stores 42, clears the error and returns
// "42". "" passes the digit check and stores 0. "123456789" has nine digits, so it stores
// max_speed and shows the limit error. "12a" is refused and returns the stored value's text.
QString PrefScreenController::store_speed(const std::string& key, const QString& text) {
    const QString trimmed = text.trimmed();
    if (!all_digits(trimmed)) {
        spdlog::warn("PrefScreen: refused the speed limit {:?} for {}", text.toStdString(), key);
        set_speed_error(QStringLiteral("Speed limits are whole numbers of KiB/s (0 for no limit)"));
        return speed_text(QString::fromStdString(key));
    }
    long long value = 0;
    // Digits only: more than 7 of them (after leading zeros) exceed the limit.
    QString digits = trimmed;
    // Keeps at least one digit, so "000" becomes "0" and does not count as empty.
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) {
        digits.remove(0, 1);
    }
    // Long texts never reach toLongLong, which returns 0 for values beyond long long.
    if (digits.size() > 7) {
        value = max_speed;
    } else if (!digits.isEmpty()) {
        value = std::min(digits.toLongLong(), max_speed);
    }
    // The limit error appears only when clamping changed the value; typing max_speed itself is
    // taken quietly.
    if (value == max_speed && digits != QString::number(max_speed)) {
        set_speed_error(QStringLiteral("The highest limit is %1 KiB/s").arg(max_speed));
    } else {
        set_speed_error(QString());
    }
    settings_.set(key, value);
    // The install screen passes new limits to its "sync"; a verification
    // started here is a sync too.
    if (repair_running()) {
        // Sent only to a running verify and repair, as one key and value under "torrent_settings".
        repair_->send_message("torrent_settings", json{{key, value}});
    }
    return QString::number(value);
}

QString PrefScreenController::on_max_download_speed_input_focus(const QString& text) {
    return store_speed("max_download_speed", text);
}

QString PrefScreenController::on_max_upload_speed_input_focus(const QString& text) {
    return store_speed("max_upload_speed", text);
}

void PrefScreenController::on_radio_button_active(const QString& value) {
    // Only these three values are stored; anything else is logged and the setting stays as it was.
    if (value != QLatin1String("while_not_playing") && value != QLatin1String("never") &&
        value != QLatin1String("always")) {
        spdlog::error("PrefScreen: unknown seeding type {}", value.toStdString());
        return;
    }
    settings_.set("seeding_type", value.toStdString());
}

// --- maintenance ------------------------------------------------------------------------

void PrefScreenController::error_popup(const QString& message, const QString& details) {
    // Always logged; the popup opens only when a popup chain exists.
    spdlog::error("PrefScreen: {}", message.toStdString());
    if (popups_) {
        popups_->open_error(message, details);
    }
}

// Either the install screen's task or a verify and repair, which is also registered there, makes
// the launcher busy.
bool PrefScreenController::task_running() const { return install_screen_.is_para_running() || repair_running(); }

void PrefScreenController::on_clear_cache() {
    spdlog::info("PrefScreen: clearing cache");
    // A running task may be writing mods_metadata (a sync records every
    // mod's state there); deleting under it would leave a half state.
    if (task_running()) {
        error_popup(QStringLiteral("The cache cannot be cleared while the launcher is working on your mods.\n"
                                   "Wait until it has finished, then try again."));
        return;
    }
    QStringList failures;
    // Both directories are tried even if the first fails, and each failure is collected for one
    // popup.
    for (const char* name : {"filecache", "mods_metadata"}) {
        const std::filesystem::path dir = launcher_path(name);
        try {
            // A missing directory is already clear; a link is removed as a
            // link, never followed.
            std::error_code ec;
            if (std::filesystem::symlink_status(dir, ec).type() == std::filesystem::file_type::not_found) {
                continue;
            }
            fs_utils::remove_tree(dir);
        } catch (const std::system_error& e) {
            spdlog::error("PrefScreen: could not remove {}: {}", paths::to_utf8(dir), e.what());
            failures.append(QStringLiteral("%1: %2").arg(QString::fromStdString(paths::to_utf8(dir)),
                                                       QString::fromLocal8Bit(e.what())));
        }
    }
    if (!failures.isEmpty()) {
        error_popup(QStringLiteral("The cache could not be cleared completely:\n%1").arg(failures.join(QLatin1Char('\n'))));
        return;
    }
    if (popups_) {
        QPointer<PrefScreenController> self(this);
        // The restart is queued with a zero-delay timer after the message is dismissed, so quit
        // runs only after the popup's callback has returned.
        popups_->open_message(QStringLiteral("Cache cleared. You must now restart your launcher."), QString(), false,
                              [self] {
                                  if (self) {
                                      QTimer::singleShot(0, self, &PrefScreenController::restart);
                                  }
                                  return false;
                              });
    }
}

// A missing log directory gives an error popup. Without a BaseApp instance nothing is opened and
// nothing is reported.
void PrefScreenController::open_logs_dir() {
    spdlog::info("PrefScreen: opening log directory");
    const std::filesystem::path logs = launcher_path("logs");
    std::error_code ec;
    if (!std::filesystem::is_directory(logs, ec)) {
        error_popup(QStringLiteral("The log directory %1 does not exist").arg(QString::fromStdString(paths::to_utf8(logs))));
        return;
    }
    if (BaseApp* app = BaseApp::instance()) {
        app->open_hyperlink(QString::fromStdString(paths::to_utf8(logs)));
    }
}

void PrefScreenController::restart() {
    spdlog::info("PrefScreen: ending the launcher for a restart");
    // Only ends the event loop; nothing here starts a new launcher process.
    QCoreApplication::quit();
}

void PrefScreenController::request_mods_recheck(bool force_download_new) {
    // A running verify and repair starts its own mod check when it ends, so requests during it are
    // dropped.
    if (repair_running()) {
        spdlog::info("PrefScreen: a verification runs; no new check now");
        return;
    }
    spdlog::info("PrefScreen: asking for a new mod check (force_download_new={})", force_download_new);
    install_screen_.restart_checking_mods(force_download_new);
}

// Scopes: base_server takes the manager's default mod copies, and server takes the selected
// server's mods (none when no server is selected). base leaves out server mods, and all includes
// every server. An empty server list is handled like the manager's own SelfProtectionError. Mods
// without a torrent URL, or with an empty one, are skipped.
void PrefScreenController::show_torrents(const QString& scope) {
    sync::ModManager& manager = install_screen_.mod_manager();
    if (scope != QLatin1String("base_server") && scope != QLatin1String("server") && scope != QLatin1String("base") &&
        scope != QLatin1String("all")) {
        error_popup(QStringLiteral("Unsupported torrent option"));
        return;
    }
    std::vector<sync::Mod> mods;
    try {
        if (manager.get_servers().empty()) {
            throw sync::SelfProtectionError("no servers loaded");
        }
        const sync::Server* selected = manager.get_selected_server();
        if (scope == QLatin1String("base_server")) {
            mods = manager.get_mod_copies();
        } else if (scope == QLatin1String("server")) {
            if (selected != nullptr) {
                mods = selected->get_mods();
            }
        } else if (scope == QLatin1String("base")) {
            mods = manager.get_mod_copies({.include_server = false});
        } else {
            mods = manager.get_mod_copies({.include_all_servers = true});
        }
    } catch (const sync::SelfProtectionError&) {
        error_popup(QStringLiteral("The server data is probably still being fetched. Wait a few seconds and retry."));
        return;
    }
    QStringList urls;
    for (const sync::Mod& mod : mods) {
        if (mod.torrent_url && !mod.torrent_url->empty()) {
            urls.append(QString::fromStdString(*mod.torrent_url));
        }
    }
    const QString message = urls.isEmpty()
                                ? QStringLiteral("No mods meeting the criteria were found.")
                                : QStringLiteral("The torrent URLs have been copied to your clipboard. "
                                                 "Press Ctrl+V to paste them.");
    spdlog::info("PrefScreen: exporting {} torrent URLs ({})", urls.size(), scope.toStdString());
    if (popups_) {
        QVariantMap properties;
        properties.insert(QStringLiteral("title"), QStringLiteral("Torrents exporter"));
        properties.insert(QStringLiteral("message"), message);
        properties.insert(QStringLiteral("details"), urls.join(QLatin1Char('\n')));
        properties.insert(QStringLiteral("width"), 900);
        properties.insert(QStringLiteral("height"), 400);
        // The URLs go into the popup's details, one per line.
        popups_->chain_open_new(QStringLiteral("ErrorPopup"), properties);
    }
}

void PrefScreenController::verify_and_repair() {
    // Refused while any task runs, so two tasks never share the mod directory.
    if (task_running()) {
        error_popup(QStringLiteral("The launcher is busy with your mods.\n"
                                   "Wait until it has finished, then try again."));
        return;
    }
    spdlog::info("PrefScreen: starting verify and repair");
    repair_ = install_screen_.mod_manager().verify_and_repair();
    // Registering repair_ as the install screen's task makes task_running and the install screen
    // treat it as busy.
    install_screen_.set_para(repair_);
    install_screen_.disable_action_buttons();
    repair_progress_ = 0;
    repair_status_ = QStringLiteral("Verifying your mods...");
    emit repair_changed();
    QPointer<PrefScreenController> self(this);
    // Shared by success and failure: it records the status, drops repair_ so repair_running turns
    // false, and starts the mod check.
    auto finish = [self](const QString& status) {
        if (!self) {
            return;
        }
        self->repair_status_ = status;
        // The task may still be closing its pipe; the screen counts it as
        // ended here (task_running still sees it through the install screen).
        self->repair_.reset();
        emit self->repair_changed();
        // The check sees the repaired files and enables the buttons again.
        self->install_screen_.restart_checking_mods();
    };
    repair_->then(
        [finish, self](const json&) {
            if (self) {
                // Success forces the bar to full, whatever the last reported fraction was.
                self->repair_progress_ = 1;
            }
            finish(QStringLiteral("Your mods were verified and repaired"));
        },
        [finish, self](const json& data) {
            // Gives an empty text when data is not an object or the key is missing or not a
            // string, so an empty failure falls back to "Verification failed".
            auto text = [&data](const char* key) {
                return data.is_object() && data.contains(key) && data[key].is_string()
                           ? QString::fromStdString(data[key].get<std::string>())
                           : QString();
            };
            const QString msg = text("msg").isEmpty() ? QStringLiteral("Verification failed") : text("msg");
            if (self) {
                self->error_popup(msg, text("details"));
            }
            finish(msg);
        },
        [self](const json& data, double fraction) {
            if (!self) {
                return;
            }
            // The mod manager sees each progress report first, as it would for a sync. The status
            // text changes only when the report carries a string msg.
            self->install_screen_.mod_manager().on_sync_progress(data);
            self->repair_progress_ = fraction;
            if (data.is_object() && data.contains("msg") && data["msg"].is_string()) {
                self->repair_status_ = QString::fromStdString(data["msg"].get<std::string>());
            }
            emit self->repair_changed();
        });
}

void PrefScreenController::disable_action_widgets() {
    // Emits only when the flag changes, but the mod list's state is recomputed on every call.
    if (action_widgets_enabled_) {
        action_widgets_enabled_ = false;
        emit action_widgets_changed();
    }
    update_mods_list_enabled();
}

void PrefScreenController::enable_action_widgets() {
    if (!action_widgets_enabled_) {
        action_widgets_enabled_ = true;
        emit action_widgets_changed();
    }
    update_mods_list_enabled();
}

// When disabled, the list keeps its contents and is only greyed out. Unreadable JSON keeps the
// list disabled even when enabling was asked.
void PrefScreenController::set_mods_list(bool enabled, const json& all_mods, const json& mods) {
    mods_list_enabled_ = enabled;
    if (enabled) {
        try {
            mods_list_->set_all_existing_mods(all_mods.get<std::vector<sync::Mod>>());
            mods_list_->set_mods(mods.get<std::vector<sync::Mod>>());
        } catch (const json::exception& e) {
            spdlog::error("PrefScreen: Unreadable mods for the mod list: {}", e.what());
            mods_list_enabled_ = false;
        }
    }
    update_mods_list_enabled();
}

void PrefScreenController::update_mods_list_enabled() {
    // The list is usable only when the install screen has filled it and no protected task runs.
    if (mods_list_enabled_ && action_widgets_enabled_) {
        mods_list_->enable();
    } else {
        mods_list_->disable();
    }
}

}  // namespace zv::gui
