#include "launcher_app.h"

#include "launcher_config/launcher_config.h"
#include "utils/paths.h"

namespace zv::gui {

LauncherApp::LauncherApp(data::Settings& settings, QObject* parent)
    : BaseApp(QString::fromStdString(launcher_config::config().launcher_name), settings, parent) {}

QUrl LauncherApp::main_widget_source() const { return resource_url(QStringLiteral("layouts/MainWidget.qml")); }

QUrl LauncherApp::window_source() const {
    return QUrl::fromLocalFile(QString::fromStdString(paths::to_utf8(paths::get_common_resources_path({"main.qml"}))));
}

void LauncherApp::prepare_context(QQmlContext& /*context*/) {}

}  // namespace zv::gui
