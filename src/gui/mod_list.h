// The mod list: one row per mod that says where the mod lives on the disk,
// lets the player point the mod at a folder of their own (the mod's
// directory then becomes a link to it, made by the "symlink_mod" task) and
// tick optional mods (saved in "selected_optional_mods"). The preferences
// screen and the search dialog show it through ModListScrolled.qml.
//
// The link tasks belong to the list, not to the rows: rows are rebuilt
// whenever the list is refilled, and a task's end still reaches the list's
// callbacks and whichever row now shows the mod.
#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/link_target.h"
#include "sync/mod.h"

namespace zv::data {
class Model;
}
namespace zv::para {
class Para;
}

namespace zv::gui {

class ModList;

// Whether a link task started from any mod list still runs (for `mod`'s
// folder when given). Tasks that work on mod directories wait for it.
bool mod_link_running(const std::optional<std::string>& foldername = std::nullopt);

// The warning shown when a folder that may not hold the mod is chosen, and
// asked about before a folder with other contents is linked.
QString everything_deleted_warning(const QString& foldername, const QString& path);

class ModListEntry : public QObject {
    Q_OBJECT
    // ModListEntry is the QML row (ZvMods) that shows one.
    QML_NAMED_ELEMENT(ModListRow)
    QML_UNCREATABLE("Rows are made by their ModList")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString full_name READ full_name CONSTANT)
    Q_PROPERTY(bool optional READ optional CONSTANT)
    Q_PROPERTY(bool selected READ selected NOTIFY changed)
    // The status text (mod_location).
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // A link task for this mod runs: the busy indicator (status_image).
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The row colour: color_odd for the first, third... row, else color_even.
    Q_PROPERTY(QColor color READ color NOTIFY changed)

public:
    ModListEntry(ModList& owner, sync::Mod mod, bool odd);

    QString name() const { return QString::fromStdString(mod_.foldername); }
    QString full_name() const { return QString::fromStdString(mod_.full_name); }
    bool optional() const { return mod_.optional; }
    bool selected() const { return mod_.selected; }
    QString status() const { return status_; }
    bool busy() const;
    QColor color() const;
    bool odd() const { return odd_; }
    const sync::Mod& mod() const { return mod_; }

    // The folder button: the directory chooser at the mod's path.
    Q_INVOKABLE void select_dir();
    // The chooser's answer: a refusal text (the chooser asks again), or
    // nothing when the chooser may close (the link starts, waits for the
    // player's confirmation, or there is nothing to do).
    std::optional<QString> select_success(const QString& path);
    // Links the mod's directory to `real_location` in a "symlink_mod" task.
    void set_new_path(const std::filesystem::path& real_location);
    Q_INVOKABLE void update_status();
    // The tick box of an optional mod.
    Q_INVOKABLE void set_mod_selection(bool selected);

signals:
    void changed();

private:
    ModList& owner_;
    sync::Mod mod_;
    bool odd_;
    QString status_;
};

class ModList : public QObject {
    Q_OBJECT
    // ModList and ModListScrolled are the QML items (ZvMods) that show one.
    QML_NAMED_ELEMENT(ModListController)
    QML_UNCREATABLE("Made by the screen or dialog that shows it")
    Q_PROPERTY(QList<QObject*> entries READ entries NOTIFY entries_changed)
    Q_PROPERTY(QColor color_odd MEMBER color_odd_ NOTIFY colors_changed)
    Q_PROPERTY(QColor color_even MEMBER color_even_ NOTIFY colors_changed)
    // False while greyed out (disable / enable).
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabled_changed)
    // A link task of this list runs.
    Q_PROPERTY(bool busy READ busy NOTIFY busy_changed)
    // The deletion warning waiting for the player's yes or no; empty when
    // none waits.
    Q_PROPERTY(QString confirmation_text READ confirmation_text NOTIFY confirmation_changed)
    // A failed link: its message and details, shown at once by the list.
    Q_PROPERTY(QString error_text READ error_text NOTIFY error_changed)
    Q_PROPERTY(QString error_details READ error_details NOTIFY error_changed)
    // The busy indicator's frames.
    Q_PROPERTY(QString loader_source READ loader_source CONSTANT)

public:
    using OnManualPath = std::function<void(const sync::Mod& mod, const std::string& new_path)>;
    using OnSelect = std::function<void(const sync::Mod& mod)>;

    // `settings` holds launcher_moddir and selected_optional_mods.
    explicit ModList(data::Model& settings, QObject* parent = nullptr);
    ~ModList() override;

    QList<QObject*> entries() const;
    int count() const { return static_cast<int>(rows_.size()); }
    ModListEntry* entry(int index) const;
    ModListEntry* entry(const std::string& foldername) const;
    // The rows' mods as they are now (with the selection the player made).
    std::vector<sync::Mod> mods() const;

    void set_mods(const std::vector<sync::Mod>& mods);
    void add_mods(const std::vector<sync::Mod>& mods);
    void add_mod(const sync::Mod& mod);
    void clear_mods();
    void set_all_existing_mods(std::vector<sync::Mod> mods) { all_existing_mods_ = std::move(mods); }
    const std::vector<sync::Mod>& all_existing_mods() const { return all_existing_mods_; }
    void set_on_manual_path(OnManualPath callback) { on_manual_path_ = std::move(callback); }
    void set_on_select(OnSelect callback) { on_select_ = std::move(callback); }
    // Folders refused as link targets besides the mods' own rules; the
    // platform's, Steam's and the game's unless set.
    void set_protected_folders(sync::ProtectedFolders folders) { protected_folders_ = std::move(folders); }

    Q_INVOKABLE void disable();
    Q_INVOKABLE void enable();
    bool enabled() const { return enabled_; }
    bool busy() const { return !link_tasks_.empty(); }

    // A row reports a new path / a changed selection; forwarded to the
    // callback when one is set.
    void set_mod_directory(const sync::Mod& mod, const std::string& new_path);
    void call_on_select(const sync::Mod& mod);

    QString confirmation_text() const { return confirmation_text_; }
    // The player's answer to the deletion warning.
    Q_INVOKABLE void confirm(bool yes);
    QString error_text() const { return error_text_; }
    QString error_details() const { return error_details_; }
    Q_INVOKABLE void dismiss_error();
    static QString loader_source();

    data::Model& settings() { return settings_; }

signals:
    void entries_changed();
    void colors_changed();
    void enabled_changed();
    void busy_changed();
    void confirmation_changed();
    void error_changed();

private:
    friend class ModListEntry;

    // The rules the chosen folder is judged by.
    sync::LinkTargetCheck check_target(const std::filesystem::path& chosen, const sync::Mod& mod);
    // The setting launcher_moddir, else the mod's parent directory.
    std::filesystem::path mods_directory(const sync::Mod& mod) const;
    void ask_confirmation(const sync::Mod& mod, const std::filesystem::path& real_location, const QString& text);
    void start_link(const sync::Mod& mod, const std::filesystem::path& real_location);
    void link_ended(const sync::Mod& mod, const nlohmann::json& data, bool resolved);
    bool link_running(const std::string& foldername) const;

    data::Model& settings_;
    std::vector<std::unique_ptr<ModListEntry>> rows_;
    std::vector<sync::Mod> all_existing_mods_;
    OnManualPath on_manual_path_;
    OnSelect on_select_;
    std::optional<sync::ProtectedFolders> protected_folders_;
    QColor color_odd_ = Qt::black;
    QColor color_even_ = Qt::black;
    bool enabled_ = true;
    // Case-folded folder name -> the running link task of that mod.
    std::map<std::string, std::shared_ptr<para::Para>> link_tasks_;
    // The link waiting for the player's confirmation.
    std::optional<std::pair<sync::Mod, std::filesystem::path>> pending_;
    QString confirmation_text_;
    QString error_text_;
    QString error_details_;
};

}  // namespace zv::gui
