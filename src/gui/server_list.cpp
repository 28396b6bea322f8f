/*
 * Keeps a list model in step with the server records and with one background query task.
 * set_servers copies the records, rebuilds ServerRows with unknown player texts and calls
 * query_servers. That ends any running task and starts a new one whose report, resolve and reject
 * handlers write player texts into the rows by position. ServerRows signals dataChanged only for
 * values that really change, and update_text recomputes the summary text after each change. task_
 * is non-null exactly while a query is tracked.
 */
#include "gui/server_list.h"

#include <spdlog/spdlog.h>

#include "third_party/steam_query.h"
#include "utils/error_format.h"
#include "utils/para/para.h"

namespace zv::gui {

using nlohmann::json;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QString listed_name(const sync::Server& server) {
    return server.name.empty() ? QStringLiteral("Vanilla ArmA") : q(server.name);
}

int ServerRows::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ServerRows::data(const QModelIndex& index, int role) const {
    // Out-of-range rows and unknown roles give an empty QVariant.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case NameRole:
            return row.name;
        case PlayersRole:
            return row.players;
        case SelectedRole:
            return row.selected;
        default:
            return {};
    }
}

QHash<int, QByteArray> ServerRows::roleNames() const {
    return {{NameRole, "name"}, {PlayersRole, "players"}, {SelectedRole, "selected"}};
}

void ServerRows::reset(std::vector<Row> rows) {
    // The reset brackets make views drop and re-read every row, since the count may change.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ServerRows::set_players(int row, const QString& players) {
    // at() throws std::out_of_range for a bad row. The signal names only PlayersRole, so views
    // refresh that role alone.
    Row& r = rows_.at(static_cast<std::size_t>(row));
    if (r.players != players) {
        r.players = players;
        emit dataChanged(index(row), index(row), {PlayersRole});
    }
}

void ServerRows::set_selected(int row, bool selected) {
    Row& r = rows_.at(static_cast<std::size_t>(row));
    if (r.selected != selected) {
        r.selected = selected;
        emit dataChanged(index(row), index(row), {SelectedRole});
    }
}

ServerListScrolled::ServerListScrolled(StartQuery start_query, ErrorPopup error_popup, QObject* parent)
    : QObject(parent), start_query_(std::move(start_query)), error_popup_(std::move(error_popup)) {
    refresh_.set_text(QStringLiteral("REFRESH"));
}

ServerListScrolled::~ServerListScrolled() { stop(); }

void ServerListScrolled::set_servers(std::vector<sync::Server> servers) {
    servers_ = std::move(servers);
    std::vector<ServerRows::Row> rows;
    for (const auto& server : servers_) {
        // Rows keep the order of servers_, so server_data entry i of a report belongs to server i.
        rows.push_back({listed_name(server), QString::fromLatin1(third_party::steam_query::RESPONSE_UNKNOWN),
                        server.selected});
    }
    rows_.reset(std::move(rows));
    // A rebuilt list starts with a usable refresh row, also after a failed
    // query.
    refresh_.enable();
    update_text();
    query_servers();
}

void ServerListScrolled::query_servers() {
    refresh_.disable();
    // stop runs before the starter check, so even without a starter a running query ends and
    // querying turns false.
    stop();
    if (!start_query_) {
        return;
    }
    // The query needs no password; it never leaves this process.
    json records = json::array();
    // Each record is copied by value, so clearing its password leaves servers_ untouched.
    for (sync::Server server : servers_) {
        server.password.reset();
        records.push_back(server);
    }
    // The records are wrapped in one more array: the task gets a single argument, the list of
    // records.
    task_ = start_query_(json::array({records}));
    // A null task leaves nothing running: querying stays false and the refresh row stays disabled
    // until set_servers runs again.
    if (!task_) {
        return;
    }
    emit querying_changed();
    // The handlers run only for the task they were registered on: a task
    // replaced by a newer query has had them dropped.
    task_->then([this](const json& data) { on_query_resolve(data); },
                [this](const json& data) { on_query_reject(data); },
                [this](const json& data, double) { on_query_report(data); });
}

void ServerListScrolled::stop() {
    // A task that has already finished is not asked to end; in both cases the pointer is dropped.
    if (task_ && task_->is_open()) {
        task_->request_termination_and_break_promises();
    }
    forget_task();
}

void ServerListScrolled::forget_task() {
    if (task_) {
        task_.reset();
        emit querying_changed();
    }
}

void ServerListScrolled::on_query_report(const json& data) {
    if (!data.is_object() || !data.contains("server_data") || !data["server_data"].is_array()) {
        spdlog::warn("ServerList: A query report without server_data: {}", data.dump());
        return;
    }
    const json& texts = data["server_data"];
    // Extra texts or extra rows are ignored: with 3 texts and 5 rows, rows 3 and 4 keep their old
    // text. A non-string entry gives an empty text.
    const std::size_t n = std::min(texts.size(), rows_.rows().size());
    for (std::size_t i = 0; i < n; ++i) {
        rows_.set_players(static_cast<int>(i),
                          texts[i].is_string() ? q(texts[i].get<std::string>()) : QString());
    }
    update_text();
}

void ServerListScrolled::on_query_resolve(const json& data) {
    // The final data is applied like a report before the task is dropped. Only a resolved query
    // enables the refresh row again.
    on_query_report(data);
    forget_task();
    refresh_.enable();
}

void ServerListScrolled::on_query_reject(const json& data) {
    forget_task();
    // Without a string msg the default message stays. details stays null when data is not an
    // object or has no details key.
    std::string message = DEFAULT_ERROR_MESSAGE();
    json details;
    if (data.is_object()) {
        if (data.contains("msg") && data["msg"].is_string()) {
            message = data["msg"].get<std::string>();
        }
        details = data.value("details", json());
    }
    spdlog::error("ServerList: The server query failed: {}", message);
    if (error_popup_) {
        error_popup_(message, details);
    }
}

void ServerListScrolled::selection_changed(int row) {
    // A row outside servers_ changes nothing and calls no callback.
    if (row < 0 || row >= static_cast<int>(servers_.size())) {
        return;
    }
    // Walks every row so the old choice is cleared in both servers_ and the model: picking row 2
    // of 4 sets row 2 and clears rows 0, 1 and 3.
    for (int i = 0; i < static_cast<int>(servers_.size()); ++i) {
        servers_[static_cast<std::size_t>(i)].selected = i == row;
        rows_.set_selected(i, i == row);
    }
    update_text();
    if (selection_callback_) {
        // The callback gets the raw name, which is empty for a server listed as Vanilla ArmA.
        selection_callback_(q(servers_[static_cast<std::size_t>(row)].name));
    }
}

void ServerListScrolled::set_mouse_over(bool over) {
    if (over != mouse_over_) {
        mouse_over_ = over;
        emit mouse_over_changed();
    }
}

void ServerListScrolled::update_text() {
    QString text;
    // With several selected rows the last one wins; with none, the text becomes empty.
    for (const auto& row : rows_.rows()) {
        if (row.selected) {
            text = QStringLiteral("%1 (%2)").arg(row.name, row.players);
        }
    }
    // text_changed is signalled only when the text really changes.
    if (text != text_) {
        text_ = text;
        emit text_changed();
    }
}

QVariantList ServerListScrolled::row_maps() const {
    // Built anew on each call; changing the returned list does not reach the model.
    QVariantList out;
    for (const auto& row : rows_.rows()) {
        out.append(QVariantMap{{QStringLiteral("name"), row.name},
                               {QStringLiteral("players"), row.players},
                               {QStringLiteral("selected"), row.selected}});
    }
    return out;
}

}  // namespace zv::gui
