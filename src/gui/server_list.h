// The server list: one row per game server of the metadata with its live
// status from the "query_servers" task, a refresh row that starts a new
// query, and the player's choice of server. The QML ServerListScrolled
// shows it; the install screen assigns the servers and hears the choice.
// Everything runs on the user-interface thread.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/server.h"
#include "view/hover_button_logic.h"

namespace zv::para {
class Para;
}

namespace zv::gui {

// The rows: roles "name" (the server's name, "Vanilla ArmA" for an empty
// one), "players" (the status text) and "selected".
class ServerRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the server list")

public:
    enum Role { NameRole = Qt::UserRole + 1, PlayersRole, SelectedRole };

    struct Row {
        QString name;
        QString players;
        bool selected = false;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset(std::vector<Row> rows);
    void set_players(int row, const QString& players);
    void set_selected(int row, bool selected);
    const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;
};

class ServerListScrolled : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the install screen")
    Q_PROPERTY(zv::gui::ServerRows* rows READ rows CONSTANT)
    // The refresh row's button: disabled while a query runs and after a
    // failed one, until the list is rebuilt.
    Q_PROPERTY(zv::view::HoverButtonLogic* refresh READ refresh CONSTANT)
    // Set by the view: whether the pointer is over the list.
    Q_PROPERTY(bool mouse_over READ mouse_over WRITE set_mouse_over NOTIFY mouse_over_changed)
    // The refresh row is seen only while the pointer is over the list.
    Q_PROPERTY(double refresh_opacity READ refresh_opacity NOTIFY mouse_over_changed)
    // The selected server's name and status: "{name} ({status})".
    Q_PROPERTY(QString text READ text NOTIFY text_changed)
    Q_PROPERTY(bool querying READ querying NOTIFY querying_changed)

public:
    // Starts the "query_servers" task with its argument list (the mod
    // manager's query_servers).
    using StartQuery = std::function<std::shared_ptr<para::Para>(const nlohmann::json& arguments)>;
    // Opens a chained error popup.
    using ErrorPopup = std::function<void(const std::string& message, const nlohmann::json& details)>;
    // Called with the name of the server the player clicked.
    using SelectionCallback = std::function<void(const QString& name)>;

    ServerListScrolled(StartQuery start_query, ErrorPopup error_popup, QObject* parent = nullptr);
    // Asks a running query to end and drops its handlers.
    ~ServerListScrolled() override;

    // Rebuilds the rows ("?/?" each until the query reports), each selected
    // as its record is, then starts a query.
    void set_servers(std::vector<sync::Server> servers);
    const std::vector<sync::Server>& servers() const { return servers_; }
    void set_selection_callback(SelectionCallback callback) { selection_callback_ = std::move(callback); }

    // Disables the refresh row, ends a running query without its handlers
    // (its late reports never reach the rows), and starts a new one.
    Q_INVOKABLE void query_servers();
    // The player clicked row `row`: only it is marked selected, and the
    // selection callback hears its server's name.
    Q_INVOKABLE void selection_changed(int row);
    // Ends a running query without its handlers (the application stops).
    void stop();

    ServerRows* rows() { return &rows_; }
    view::HoverButtonLogic* refresh() { return &refresh_; }
    bool mouse_over() const { return mouse_over_; }
    void set_mouse_over(bool over);
    double refresh_opacity() const { return mouse_over_ ? 1.0 : 0.0; }
    QString text() const { return text_; }
    bool querying() const { return task_ != nullptr; }
    const std::shared_ptr<para::Para>& task() const { return task_; }
    // The rows as {name, players, selected} maps.
    QVariantList row_maps() const;

signals:
    void mouse_over_changed();
    void text_changed();
    void querying_changed();

private:
    void on_query_report(const nlohmann::json& data);
    void on_query_resolve(const nlohmann::json& data);
    void on_query_reject(const nlohmann::json& data);
    void forget_task();
    void update_text();

    StartQuery start_query_;
    ErrorPopup error_popup_;
    SelectionCallback selection_callback_;
    std::vector<sync::Server> servers_;
    ServerRows rows_;
    view::HoverButtonLogic refresh_;
    std::shared_ptr<para::Para> task_;
    bool mouse_over_ = false;
    QString text_;
};

// How a server is listed: its name, "Vanilla ArmA" when it has none.
QString listed_name(const sync::Server& server);

}  // namespace zv::gui
