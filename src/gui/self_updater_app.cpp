/*
 * Points the updater's QML window at its files and exposes the old executable from the settings.
 * The window file comes from the common resources and is always listed. The main-widget layout
 * comes from the launcher's resources and is used only when the file exists, both in qml_sources
 * and in main_widget_source.
 */
#include "self_updater_app.h"

#include <QFileInfo>

#include "gui/qt_path.h"
#include "launcher_config/launcher_config.h"
#include "utils/paths.h"

namespace zv::gui {

namespace {

QUrl window_file() { return QUrl::fromLocalFile(qt_path(paths::get_common_resources_path({"updater.qml"}))); }

QUrl main_widget_file() {
    const QString path = qt_path(paths::get_resources_path({"layouts", "UpdaterMainWidget.qml"}));
    // Checked on each call, so the answer follows the file on disk at the moment of asking.
    return QFileInfo::exists(path) ? QUrl::fromLocalFile(path) : QUrl();
}

}  // namespace

SelfUpdaterApp::SelfUpdaterApp(data::Settings& settings, QObject* parent,
                               std::unique_ptr<QQmlApplicationEngine> engine)
    : BaseApp(QString::fromStdString(launcher_config::config().launcher_name + " updater"), settings, parent,
              std::move(engine)) {}

QString SelfUpdaterApp::old_executable() const {
    const auto value = settings().get("update");
    // Any value that is not a string gives an empty QString.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

QUrl SelfUpdaterApp::main_widget_source() const { return main_widget_file(); }

QList<QUrl> SelfUpdaterApp::qml_sources() {
    QList<QUrl> sources{window_file()};
    // The widget is appended only when present, so the list holds one or two URLs with the window
    // first.
    if (const QUrl widget = main_widget_file(); !widget.isEmpty()) {
        sources.append(widget);
    }
    return sources;
}

QUrl SelfUpdaterApp::window_source() const { return window_file(); }

}  // namespace zv::gui
