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

bool has_directory(const sync::Mod& mod) {
    std::error_code ec;
    return std::filesystem::is_directory(mod.get_full_path(), ec);
}

}  // namespace

QString markup_with_plain_text(const QString& markup_template, const QString& plain) {
    QString with_slot = markup_template;
    with_slot.replace(QStringLiteral("{}"), QString(kSlot));
    QString rich = view::markup_to_rich_text(with_slot);
    return rich.replace(kSlot, plain.toHtmlEscaped());
}

// --- search dialog ------------------------------------------------------------

ModSearchBoxLogic::ModSearchBoxLogic(std::vector<sync::Mod> missing, OnSelection on_selection, QObject* parent)
    : QObject(parent), missing_(std::move(missing)), on_selection_(std::move(on_selection)) {}

QVariantList ModSearchBoxLogic::mods() const {
    QVariantList rows;
    for (const auto& mod : missing_) {
        rows.append(QVariantMap{{QStringLiteral("name"), q(mod.foldername)},
                                {QStringLiteral("full_name"), q(mod.full_name)},
                                {QStringLiteral("optional"), mod.optional},
                                {QStringLiteral("selected"), mod.selected},
                                {QStringLiteral("status"), has_directory(mod)
                                                               ? QStringLiteral("Local copy")
                                                               : QStringLiteral("Missing. Requires download")}});
    }
    return rows;
}

QString ModSearchBoxLogic::continue_label() const {
    for (const auto& mod : missing_) {
        if ((!mod.optional || mod.selected) && !has_directory(mod)) {
            return QStringLiteral("Download missing");
        }
    }
    return QStringLiteral("OK");
}

QString ModSearchBoxLogic::check_search_folder(const QString& path) {
    const QFileInfo info(path);
    // Searching and copying only read: a read-only folder is searched too.
    if (!info.isDir() || !info.isReadable() || !QDir(path).isReadable()) {
        return QStringLiteral("Not a directory or unreadable:\n%1").arg(path);
    }
    return {};
}

void ModSearchBoxLogic::search() {
    QPointer<ModSearchBoxLogic> self(this);
    view::FileChooser::open(
        QDir::currentPath(), QStringLiteral("Select a location to search for all the missing mods at once."),
        [self](const QString& path) -> std::optional<QString> {
            const QString refusal = check_search_folder(path);
            if (!refusal.isEmpty()) {
                return refusal;
            }
            if (self) {
                self->answer("search", path.toStdString());
            }
            return std::nullopt;
        },
        [] {});
}

void ModSearchBoxLogic::continue_download() { answer("download", {}); }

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

QString ModReuseBoxLogic::message() const {
    return markup_with_plain_text(QStringLiteral("\nThe mod [b]{}[/b] has been found in the following location(s):\n"),
                                  q(mod_name_));
}

void ModReuseBoxLogic::choose(const QString& action, const QString& location) {
    if (answered_) {
        return;
    }
    if (action != QLatin1String("copy") && action != QLatin1String("use") && action != QLatin1String("ignore")) {
        spdlog::error("InstallScreen: Unknown answer {} of the reuse dialog", action.toStdString());
        return;
    }
    // Only a location the task proposed goes back to it.
    const QString chosen = locations_.contains(location) ? location
                           : locations_.isEmpty()        ? QString()
                                                         : locations_.first();
    answered_ = true;
    emit close_requested();
    if (on_selection_) {
        on_selection_(mod_name_, chosen.toStdString(), action.toStdString());
    }
}

}  // namespace zv::gui
