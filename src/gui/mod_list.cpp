/*
 * Implements the rows of the mod list and the link flow behind them. A row's folder button opens a
 * chooser, and the chosen path is checked for readability, writability and the list's state. It is
 * then judged by sync::check_link_target and either refused, ignored, held in pending_ for the
 * player's confirmation, or passed to start_link. start_link runs the "symlink_mod" background
 * task and records it in the list's link_tasks_ and in a process-wide registry keyed by
 * case-folded folder name, so that no two links of one mod run at once. When the task ends,
 * link_ended reports the resulting path through on_manual_path, stores any error for display and
 * refreshes whichever row now shows the mod.
 */
#include "gui/mod_list.h"

#include <QDir>
#include <QFileInfo>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>

#include "utils/data/model.h"
#include "utils/fs_utils.h"
#include "utils/para/para.h"
#include "utils/paths.h"
#include "utils/platform/unicode_helpers.h"
#include "view/file_chooser.h"
#include "view/popups/popups.h"

namespace zv::gui {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(const fs::path& p) { return QString::fromStdString(paths::to_utf8(p)); }

// Case-folded folder name -> the running link task of that mod, for all
// lists of the window together (user-interface thread only). Holding the
// task here lets it end even when its list is gone.
std::map<std::string, std::shared_ptr<para::Para>>& running_links() {
    // Function-local static: built on first use, shared by every ModList, and it outlives each of
    // them.
    static std::map<std::string, std::shared_ptr<para::Para>> links;
    return links;
}

// All maps compare folder names after case folding, so names differing only in letter case share
// one entry.
std::string key_of(const std::string& foldername) { return platform::casefold(foldername); }

// Gives an empty string when data is not an object, lacks the key, or holds a non-string there.
std::string text_of(const json& data, const char* key) {
    return data.is_object() && data.contains(key) && data[key].is_string() ? data[key].get<std::string>()
                                                                             : std::string();
}

}  // namespace

// Without a folder name, any running link counts; with one, only that mod's link counts.
bool mod_link_running(const std::optional<std::string>& foldername) {
    const auto& links = running_links();
    if (!foldername) {
        return !links.empty();
    }
    return links.count(key_of(*foldername)) != 0;
}

QString everything_deleted_warning(const QString& foldername, const QString& path) {
    return QStringLiteral(
               "\nReally???\n\nYou're now selecting the location where %1 is ALREADY installed and you've chosen:\n"
               "%2\n\nYou realize that selecting that directory will cause EVERYTHING\n"
               "inside that is not part of that mod to be DELETED?\n\nThink twice next time!\n")
        .arg(foldername, path);
}

// --- a row --------------------------------------------------------------------------

ModListEntry::ModListEntry(ModList& owner, sync::Mod mod, bool odd)
    : QObject(nullptr), owner_(owner), mod_(std::move(mod)), odd_(odd) {
    // Computed at construction, so the status property is filled before QML first reads it.
    update_status();
}

// Asks the owning list, not the process-wide registry, so a row shows busy only for links started
// by its own list.
bool ModListEntry::busy() const { return owner_.link_running(mod_.foldername); }

// The odd flag is fixed at creation, but the colours are read from the list on each call, so a
// colour change needs only a changed signal.
QColor ModListEntry::color() const { return odd_ ? owner_.color_odd_ : owner_.color_even_; }

// No directory gives "Missing. Requires download"; a link gives "Link: " plus the real path;
// anything else gives "Local copy". changed is emitted only when the text differs.
void ModListEntry::update_status() {
    std::error_code ec;
    QString status;
    if (!fs::is_directory(mod_.get_full_path(), ec)) {
        status = QStringLiteral("Missing. Requires download");
    } else if (mod_.is_using_a_link()) {
        status = QStringLiteral("Link: ") + q(mod_.get_real_full_path());
    } else {
        status = QStringLiteral("Local copy");
    }
    if (status != status_) {
        status_ = status;
        emit changed();
    }
}

void ModListEntry::select_dir() {
    if (!owner_.enabled() || busy()) {
        return;
    }
    // clear_mods may delete this row while the chooser is open. The callback therefore holds a
    // guarded pointer to the list plus the folder name, and looks up whichever row shows the mod
    // when the answer comes.
    QPointer<ModList> list(&owner_);
    const std::string foldername = mod_.foldername;
    view::FileChooser::open(
        q(mod_.get_full_path()), QStringLiteral("Manually select %1 location on your disk").arg(q(foldername)),
        [list, foldername](const QString& path) -> std::optional<QString> {
            ModListEntry* row = list ? list->entry(foldername) : nullptr;
            if (row == nullptr) {
                return std::nullopt;  // the list went meanwhile
            }
            return row->select_success(path);
        },
        [] { spdlog::info("ModList: No directory chosen"); });
}

std::optional<QString> ModListEntry::select_success(const QString& path) {
    const QFileInfo info(path);
    // Empty paths, non-directories and unreadable folders are refused first; the chooser shows the
    // text and asks again.
    if (path.isEmpty() || !info.isDir() || !info.isReadable() || !QDir(path).isReadable()) {
        return QStringLiteral("Not a directory or unreadable:\n%1").arg(path);
    }
    // The path is made absolute and normalised before conversion, so the target check sees a
    // single spelling of the folder.
    const fs::path chosen = paths::from_utf8(QDir::cleanPath(info.absoluteFilePath()).toStdString());
    if (!fs_utils::is_dir_writable(chosen)) {
        return QStringLiteral("Directory %1 is not writable").arg(path);
    }
    if (!owner_.enabled() || busy()) {
        // The launcher started working on the mods while the chooser was open.
        return QStringLiteral("The launcher is busy with your mods.\nWait until it has finished, then try again.");
    }
    // On unchanged, the mod already lives there and nothing happens. On refuse, the chooser shows
    // the deletion warning. On confirm, the chooser closes and the link waits in the list for
    // confirm(true). On accept, the link starts now. Confirm and accept both link to
    // check.real_path, not to the typed path.
    const sync::LinkTargetCheck check = owner_.check_target(chosen, mod_);
    const QString warning = everything_deleted_warning(name(), path);
    switch (check.verdict) {
    case sync::LinkTargetVerdict::unchanged:
        spdlog::info("ModList: {} already lives in {}", mod_.foldername, paths::to_utf8(chosen));
        return std::nullopt;
    case sync::LinkTargetVerdict::refuse:
        spdlog::info("ModList: Refusing {} for {}: {}", paths::to_utf8(chosen), mod_.foldername, check.reason);
        return warning;
    case sync::LinkTargetVerdict::confirm:
        owner_.ask_confirmation(mod_, check.real_path, warning);
        return std::nullopt;
    case sync::LinkTargetVerdict::accept:
        break;
    }
    set_new_path(check.real_path);
    return std::nullopt;
}

// The list, not the row, starts and holds the task, so the link keeps running if the row is
// rebuilt.
void ModListEntry::set_new_path(const fs::path& real_location) { owner_.start_link(mod_, real_location); }

// Required mods and unchanged ticks are ignored. Unticking removes every copy of the name from the
// saved array, so ["a","b","a"] without "a" becomes ["b"]. A missing or non-array setting starts
// as an empty array.
void ModListEntry::set_mod_selection(bool selected) {
    if (!mod_.optional || selected == mod_.selected) {
        return;
    }
    mod_.selected = selected;
    json list = owner_.settings_.get("selected_optional_mods");
    if (!list.is_array()) {
        list = json::array();
    }
    if (selected) {
        list.push_back(mod_.foldername);
    } else {
        json kept = json::array();
        for (const json& name : list) {
            if (name != json(mod_.foldername)) {
                kept.push_back(name);
            }
        }
        list = std::move(kept);
    }
    owner_.settings_.set("selected_optional_mods", list);
    emit changed();
    owner_.call_on_select(mod_);
}

// --- the list ---------------------------------------------------------------------------

ModList::ModList(data::Model& settings, QObject* parent) : QObject(parent), settings_(settings) {
    // Rows read their colours from the list, so a colour change reaches QML by re-emitting each
    // row's changed signal.
    connect(this, &ModList::colors_changed, this, [this] {
        for (const auto& row : rows_) {
            emit row->changed();
        }
    });
}

// A task still running keeps going; its end finds no list and only leaves
// the registry.
ModList::~ModList() = default;

QList<QObject*> ModList::entries() const {
    QList<QObject*> out;
    for (const auto& row : rows_) {
        out.append(row.get());
    }
    return out;
}

ModListEntry* ModList::entry(int index) const {
    // Out-of-range indexes, including -1 and count(), give nullptr.
    return index >= 0 && index < count() ? rows_[static_cast<std::size_t>(index)].get() : nullptr;
}

ModListEntry* ModList::entry(const std::string& foldername) const {
    // Matches without regard to case through key_of; the first matching row wins.
    const std::string key = key_of(foldername);
    for (const auto& row : rows_) {
        if (key_of(row->mod().foldername) == key) {
            return row.get();
        }
    }
    return nullptr;
}

std::vector<sync::Mod> ModList::mods() const {
    std::vector<sync::Mod> out;
    for (const auto& row : rows_) {
        out.push_back(row->mod());
    }
    return out;
}

void ModList::set_mods(const std::vector<sync::Mod>& mods) {
    clear_mods();
    add_mods(mods);
}

void ModList::add_mods(const std::vector<sync::Mod>& mods) {
    for (const auto& mod : mods) {
        add_mod(mod);
    }
}

void ModList::add_mod(const sync::Mod& mod) {
    // Rows at index 0, 2, 4… get odd = true, that is the first, third, fifth row, which use
    // color_odd.
    rows_.push_back(std::make_unique<ModListEntry>(*this, mod, rows_.size() % 2 == 0));
    emit entries_changed();
}

void ModList::clear_mods() {
    if (rows_.empty()) {
        return;
    }
    // QML may still hold the old rows until it has seen the change.
    std::vector<std::unique_ptr<ModListEntry>> old;
    // Swapping empties rows_ before the signal, so QML rereading entries sees the new state. The
    // old rows are deleted later by the event loop.
    old.swap(rows_);
    emit entries_changed();
    for (auto& row : old) {
        // release() hands ownership from the unique_ptr to Qt's deferred deletion, so the row is
        // freed only once.
        row.release()->deleteLater();
    }
}

void ModList::disable() {
    if (enabled_) {
        enabled_ = false;
        emit enabled_changed();
    }
}

void ModList::enable() {
    if (!enabled_) {
        enabled_ = true;
        emit enabled_changed();
    }
}

void ModList::set_mod_directory(const sync::Mod& mod, const std::string& new_path) {
    if (on_manual_path_) {
        on_manual_path_(mod, new_path);
    }
}

void ModList::call_on_select(const sync::Mod& mod) {
    if (on_select_) {
        on_select_(mod);
    }
}

sync::LinkTargetCheck ModList::check_target(const fs::path& chosen, const sync::Mod& mod) {
    // The protected folder set is computed once per list, on the first check, unless
    // set_protected_folders supplied it.
    if (!protected_folders_) {
        protected_folders_ = sync::protected_folders();
    }
    return sync::check_link_target(chosen, mod, mods_directory(mod), all_existing_mods_, *protected_folders_);
}

fs::path ModList::mods_directory(const sync::Mod& mod) const {
    const json moddir = settings_.get("launcher_moddir");
    // For example, with no launcher_moddir string and a mod at /games/mods/@x, the mods directory
    // is /games/mods.
    return moddir.is_string() ? paths::from_utf8(moddir.get<std::string>()) : mod.get_full_path().parent_path();
}

void ModList::ask_confirmation(const sync::Mod& mod, const fs::path& real_location, const QString& text) {
    spdlog::info("ModList: Asking before linking {} to {}", mod.foldername, paths::to_utf8(real_location));
    // Only one link waits at a time; a newer request replaces an unanswered one.
    pending_ = std::make_pair(mod, real_location);
    confirmation_text_ = text;
    emit confirmation_changed();
}

void ModList::confirm(bool yes) {
    if (!pending_) {
        return;
    }
    // The pending link is taken out first, so a repeated answer finds nothing and returns. The
    // text is cleared and announced either way, so QML hides the question.
    auto [mod, real_location] = std::move(*pending_);
    pending_.reset();
    confirmation_text_.clear();
    emit confirmation_changed();
    spdlog::info("ModList: Linking {} to {} {}", mod.foldername, paths::to_utf8(real_location),
                 yes ? "confirmed" : "declined");
    if (yes) {
        start_link(mod, real_location);
    }
}

void ModList::dismiss_error() {
    if (!error_text_.isEmpty() || !error_details_.isEmpty()) {
        error_text_.clear();
        error_details_.clear();
        emit error_changed();
    }
}

QString ModList::loader_source() {
    return q(paths::get_resources_path({"images", "loader.zip"}));
}

bool ModList::link_running(const std::string& foldername) const {
    return link_tasks_.count(key_of(foldername)) != 0;
}

void ModList::start_link(const sync::Mod& mod, const fs::path& real_location) {
    const std::string key = key_of(mod.foldername);
    // Refused while the list is disabled, or while this list or any other list is already linking
    // this folder.
    if (!enabled_ || link_running(mod.foldername) || mod_link_running(mod.foldername)) {
        spdlog::warn("ModList: {} is being linked already", mod.foldername);
        return;
    }
    spdlog::info("ModList: Linking {} to {}", mod.foldername, paths::to_utf8(real_location));
    QPointer<ModList> self(this);
    // Runs on every outcome. It always frees the registry entry, but reaches the list only if the
    // list still exists.
    auto ended = [self, mod, key](const json& data, bool resolved) {
        running_links().erase(key);
        if (self) {
            self->link_ended(mod, data, resolved);
        }
    };
    // The folder is marked as taken before the task exists, so mod_link_running already reports it
    // while the task is being created.
    running_links()[key] = nullptr;
    std::shared_ptr<para::Para> task;
    try {
        // The guard passes the mod, its mods directory and all known mods to the task along with
        // both paths.
        const json guard{{"mod", mod}, {"mods_directory", paths::to_utf8(mods_directory(mod))},
                         {"all_existing_mods", all_existing_mods_}};
        task = para::protected_para(
            "symlink_mod", json::array({paths::to_utf8(mod.get_full_path()), paths::to_utf8(real_location), guard}),
            "symlink_mod",
            para::Para::Then{[ended](const json& d) { ended(d, true); }, [ended](const json& d) { ended(d, false); },
                             {}});
    } catch (const std::exception& e) {
        spdlog::error("ModList: Could not start the link task: {}", e.what());
        // A failed start takes the same path as a rejected task: the registry entry is dropped and
        // link_ended shows the error.
        ended(json{{"msg", std::string("Could not start the background task \"symlink_mod\".\n\n") + e.what()}},
              false);
        return;
    }
    // The real task replaces the placeholder; the list keeps its own reference, which busy and
    // link_running read.
    running_links()[key] = task;
    link_tasks_[key] = task;
    emit busy_changed();
    // Refreshes that row's busy indicator.
    if (ModListEntry* row = entry(mod.foldername)) {
        emit row->changed();
    }
}

void ModList::link_ended(const sync::Mod& mod, const json& data, bool resolved) {
    // Erased first, so busy() and the row's busy flag are already false when the callbacks below
    // run.
    link_tasks_.erase(key_of(mod.foldername));
    emit busy_changed();
    // The row is looked up by name, since the row that started the link may have been replaced
    // meanwhile.
    ModListEntry* row = entry(mod.foldername);
    // A player's decline changes nothing. On success, the callback gets the task's real_location,
    // or empty when absent. On failure, it gets the mod's current real path, and the list shows
    // the task's message, or the default one when none came, with any details.
    if (resolved && data.is_object() && data.value("declined", false) == true) {
        // The player kept the directory in the way: nothing changed.
        spdlog::info("ModList: Linking {} declined", mod.foldername);
    } else if (resolved) {
        set_mod_directory(mod, text_of(data, "real_location"));
    } else {
        set_mod_directory(mod, paths::to_utf8(mod.get_real_full_path()));
        const std::string msg = text_of(data, "msg");
        error_text_ = msg.empty() ? view::Popups::default_error_message() : q(msg);
        error_details_ = q(text_of(data, "details"));
        emit error_changed();
    }
    // update_status emits only on a text change, so changed is emitted again to refresh the busy
    // flag.
    if (row != nullptr) {
        row->update_status();
        emit row->changed();
    }
}

}  // namespace zv::gui
