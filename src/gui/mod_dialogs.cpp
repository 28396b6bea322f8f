/*
 * Backs the two popups of the preparation task. ModSearchBoxLogic wraps a ModList of the missing
 * mods, turns its rows into maps for QML and picks the continue label; it answers either "search"
 * with a chosen folder or "download". ModReuseBoxLogic offers copy, use or ignore for copies of
 * one mod found on the disk. Each logic object answers at most once: the first answer sets
 * answered_, emits close_requested and then calls the owner's callback, and later clicks are
 * dropped. Events from the list are passed on and followed by continue_label_changed, which also
 * refreshes the mods property.
 */
#include "gui/mod_dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>

#include "view/file_chooser.h"
#include "view/popups/markup.h"

namespace zv::gui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Stands for the outside text while the markup is translated; a private-use
// character that markup leaves alone.
const QChar kSlot(0xE000);

// Uses the non-throwing overload, so a missing or unreachable path gives false instead of an
// exception, and such a mod counts as lacking its directory.
bool has_directory(const sync::Mod& mod) {
    std::error_code ec;
    return std::filesystem::is_directory(mod.get_full_path(), ec);
}

}  // namespace

// Every "{}" becomes the private-use slot, the markup is converted, then each slot is swapped for
// the HTML-escaped text. For example, template "[b]{}[/b]" with plain "<x>" yields the converted
// bold markup holding "&lt;x&gt;", so the name is never read as markup or tags.
QString markup_with_plain_text(const QString& markup_template, const QString& plain) {
    QString with_slot = markup_template;
    with_slot.replace(QStringLiteral("{}"), QString(kSlot));
    QString rich = view::markup_to_rich_text(with_slot);
    return rich.replace(kSlot, plain.toHtmlEscaped());
}

// --- search dialog ------------------------------------------------------------

ModSearchBoxLogic::ModSearchBoxLogic(std::vector<sync::Mod> missing, std::vector<sync::Mod> all_existing_mods,
                                     data::Model& settings, OnSelection on_selection,
                                     ModList::OnManualPath on_manual_path, ModList::OnSelect on_select,
                                     QObject* parent)
    : QObject(parent),
      mod_list_(settings, this),
      on_selection_(std::move(on_selection)),
      on_manual_path_(std::move(on_manual_path)),
      on_select_(std::move(on_select)) {
    // The full mod set is used only by the list's link-target checks; set_mods then builds one row
    // per missing mod.
    mod_list_.set_all_existing_mods(std::move(all_existing_mods));
    mod_list_.set_mods(missing);
    // Each wrapped callback passes the event on and then emits continue_label_changed, since a
    // newly linked or ticked mod can change both the label and the mods rows, which share that
    // signal.
    mod_list_.set_on_manual_path([this](const sync::Mod& mod, const std::string& path) {
        if (on_manual_path_) {
            on_manual_path_(mod, path);
        }
        emit continue_label_changed();
    });
    mod_list_.set_on_select([this](const sync::Mod& mod) {
        if (on_select_) {
            on_select_(mod);
        }
        emit continue_label_changed();
    });
    // Forwarding lets QML's busy binding follow the list's link tasks.
    connect(&mod_list_, &ModList::busy_changed, this, &ModSearchBoxLogic::busy_changed);
}

QVariantList ModSearchBoxLogic::mods() const {
    QVariantList rows;
    for (int i = 0; i < mod_list_.count(); ++i) {
        const ModListEntry* row = mod_list_.entry(i);
        rows.append(QVariantMap{{QStringLiteral("name"), row->name()},
                                {QStringLiteral("full_name"), row->full_name()},
                                {QStringLiteral("optional"), row->optional()},
                                {QStringLiteral("selected"), row->selected()},
                                {QStringLiteral("status"), row->status()}});
    }
    return rows;
}

// Only mods the player needs count: a required mod, or a ticked optional one, whose directory is
// missing. A missing but unticked optional mod still gives "OK", and so does an empty list.
QString ModSearchBoxLogic::continue_label() const {
    for (const auto& mod : mod_list_.mods()) {
        if ((!mod.optional || mod.selected) && !has_directory(mod)) {
            return QStringLiteral("Download missing");
        }
    }
    return QStringLiteral("OK");
}

// Checks both the path's own readability and that of its listing; an empty result means the folder
// is accepted.
QString ModSearchBoxLogic::check_search_folder(const QString& path) {
    const QFileInfo info(path);
    // Searching and copying only read: a read-only folder is searched too.
    if (!info.isDir() || !info.isReadable() || !QDir(path).isReadable()) {
        return QStringLiteral("Not a directory or unreadable:\n%1").arg(path);
    }
    return {};
}

// The same check is repeated inside the chooser callback, because a link can start while the
// chooser is open.
void ModSearchBoxLogic::search() {
    if (busy()) {
        spdlog::info("InstallScreen: A mod is being linked; searching waits");
        return;
    }
    // The popup may be destroyed while the chooser is open. The guarded pointer then turns the
    // answer into a no-op, while the folder check still runs.
    QPointer<ModSearchBoxLogic> self(this);
    // The empty second callback means that cancelling the chooser leaves the dialog open and
    // unanswered.
    view::FileChooser::open(
        QDir::currentPath(), QStringLiteral("Select a location to search for all the missing mods at once."),
        [self](const QString& path) -> std::optional<QString> {
            // Returning a text keeps the chooser open with that refusal; std::nullopt lets it
            // close.
            const QString refusal = check_search_folder(path);
            if (!refusal.isEmpty()) {
                return refusal;
            }
            if (self && self->busy()) {
                return QStringLiteral("A mod is still being linked. Wait until it has finished.");
            }
            if (self) {
                self->answer("search", path.toStdString());
            }
            return std::nullopt;
        },
        [] {});
}

void ModSearchBoxLogic::continue_download() {
    if (busy()) {
        spdlog::info("InstallScreen: A mod is being linked; continuing waits");
        return;
    }
    answer("download", {});
}

// The flag is set before close_requested is emitted, so a click arriving while the popup closes is
// dropped and the callback runs once.
void ModSearchBoxLogic::answer(const std::string& action, const std::string& location) {
    if (answered_) {
        return;  // a second click while the popup closes
    }
    answered_ = true;
    emit close_requested();
    if (on_selection_) {
        on_selection_(action, location);
    }
}

// --- reuse dialog --------------------------------------------------------------

ModReuseBoxLogic::ModReuseBoxLogic(std::string mod_name, QStringList locations, OnSelection on_selection,
                                   QObject* parent)
    : QObject(parent),
      mod_name_(std::move(mod_name)),
      locations_(std::move(locations)),
      on_selection_(std::move(on_selection)) {}

// The mod name is inserted escaped into the bold slot.
QString ModReuseBoxLogic::message() const {
    return markup_with_plain_text(QStringLiteral("\nThe mod [b]{}[/b] has been found in the following location(s):\n"),
                                  q(mod_name_));
}

void ModReuseBoxLogic::choose(const QString& action, const QString& location) {
    if (answered_) {
        return;
    }
    // An unknown action is logged and ignored without setting answered_, so the dialog stays open
    // for a valid button.
    if (action != QLatin1String("copy") && action != QLatin1String("use") && action != QLatin1String("ignore")) {
        spdlog::error("InstallScreen: Unknown answer {} of the reuse dialog", action.toStdString());
        return;
    }
    // Only a location the task proposed goes back to it.
    const QString chosen = locations_.contains(location) ? location
                           : locations_.isEmpty()        ? QString()
                                                         : locations_.first();
    // The chosen location is the requested one if it was offered, else the first offered one. With
    // {"/a", "/b"}, a request for "/c" answers "/a"; with no locations, the answer is empty.
    answered_ = true;
    emit close_requested();
    if (on_selection_) {
        on_selection_(mod_name_, chosen.toStdString(), action.toStdString());
    }
}

}  // namespace zv::gui
