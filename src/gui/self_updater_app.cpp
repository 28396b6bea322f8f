#include "self_updater_app.h"

#include <QFileInfo>

#include "launcher_config/launcher_config.h"
#include "utils/paths.h"

namespace zv::gui {

SelfUpdaterApp::SelfUpdaterApp(data::Settings& settings, QObject* parent)
    : BaseApp(QString::fromStdString(launcher_config::config().launcher_name + " updater"), settings, parent) {}

QString SelfUpdaterApp::old_executable() const {
    const auto value = settings().get("update");
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

QUrl SelfUpdaterApp::main_widget_source() const {
    const QString path = resource_path(QStringLiteral("layouts/UpdaterMainWidget.qml"));
    return QFileInfo::exists(path) ? QUrl::fromLocalFile(path) : QUrl();
}

QUrl SelfUpdaterApp::window_source() const {
    return QUrl::fromLocalFile(
        QString::fromStdString(paths::to_utf8(paths::get_common_resources_path({"updater.qml"}))));
}

}  // namespace zv::gui
