// The logic behind the two questions the preparation task asks: the search
// dialog (mods still missing: download them, or search a folder for them)
// and the reuse dialog (a copy of a mod found on the disk: copy it, use it
// where it is, or skip it). The QML popups ModSearchBox and ModReuseBox
// show them; each popup owns its logic object and closes when the object
// asks for it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <string>
#include <vector>

#include "gui/mod_list.h"
#include "sync/mod.h"

namespace zv::data {
class Model;
}

namespace zv::gui {

// Rich text of `markup_template` with `plain` put in place of its "{}",
// escaped: text from the master server never becomes markup or HTML.
QString markup_with_plain_text(const QString& markup_template, const QString& plain);

class ModSearchBoxLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the install screen")
    // Rows {name, full_name, optional, selected, status} of the missing mods.
    Q_PROPERTY(QVariantList mods READ mods NOTIFY continue_label_changed)
    Q_PROPERTY(QString continue_label READ continue_label NOTIFY continue_label_changed)
    // The dialog's mod list (identifier modlist).
    Q_PROPERTY(zv::gui::ModList* mod_list READ mod_list CONSTANT)
    // A mod of the list is being linked: searching and continuing wait, so
    // that the preparation never works on a mod while it is linked.
    Q_PROPERTY(bool busy READ busy NOTIFY busy_changed)

public:
    // Called with "download", or "search" and the chosen folder.
    using OnSelection = std::function<void(const std::string& action, const std::string& location)>;

    // `all_existing_mods`: the base mods and every server's mods, for the
    // list's checks. `on_manual_path` hears of every mod the list linked.
    // `on_select` hears of every optional mod ticked or unticked.
    ModSearchBoxLogic(std::vector<sync::Mod> missing, std::vector<sync::Mod> all_existing_mods,
                      data::Model& settings, OnSelection on_selection, ModList::OnManualPath on_manual_path,
                      ModList::OnSelect on_select = {}, QObject* parent = nullptr);

    QVariantList mods() const;
    QString continue_label() const;
    ModList* mod_list() { return &mod_list_; }
    bool busy() const { return mod_list_.busy(); }

    // The search button: a folder chooser; a readable folder closes the
    // dialog and answers "search".
    Q_INVOKABLE void search();
    // The continue button: closes the dialog and answers "download".
    Q_INVOKABLE void continue_download();

    // The folder check of the search chooser: an error text, or empty.
    static QString check_search_folder(const QString& path);

signals:
    void continue_label_changed();
    void busy_changed();
    void close_requested();

private:
    void answer(const std::string& action, const std::string& location);

    ModList mod_list_;
    OnSelection on_selection_;
    ModList::OnManualPath on_manual_path_;
    ModList::OnSelect on_select_;
    bool answered_ = false;
};

class ModReuseBoxLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the install screen")
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QStringList locations READ locations CONSTANT)

public:
    // Called with the mod name, the chosen location and "copy", "use" or
    // "ignore".
    using OnSelection =
        std::function<void(const std::string& mod_name, const std::string& location, const std::string& action)>;

    ModReuseBoxLogic(std::string mod_name, QStringList locations, OnSelection on_selection,
                     QObject* parent = nullptr);

    // The dialog's text as rich text, the mod name escaped.
    QString message() const;
    QStringList locations() const { return locations_; }

    // A button: closes the dialog and answers `action` for `location`.
    Q_INVOKABLE void choose(const QString& action, const QString& location);

signals:
    void close_requested();

private:
    std::string mod_name_;
    QStringList locations_;
    OnSelection on_selection_;
    bool answered_ = false;
};

}  // namespace zv::gui
