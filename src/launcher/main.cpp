// Entry point: the start-up order of the launcher.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

#include "base_app.h"
#include "launcher_config/launcher_config.h"
#include "tasks.h"
#include "utils/para/child_entry.h"
#include "utils/para/para.h"
#include "utils/paths.h"

Q_IMPORT_QML_PLUGIN(Zorvane_LauncherPlugin)

int main(int argc, char** argv) {
    if (!zv::launcher_config::configuration()) {
        std::puts(zv::launcher_config::missing_selection_message().c_str());
        return 1;
    }
    zv::launcher::register_tasks();
    if (zv::para::is_child_invocation(argc, argv)) {
        return zv::para::run_child(argc, argv);
    }

    QGuiApplication app(argc, argv);
    const auto& cfg = zv::launcher_config::config();
    zv::gui::BaseApp base(QString::fromStdString(cfg.launcher_name));

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("app"), &base);
    auto main_qml = zv::paths::get_common_resources_path({"main.qml"});
    engine.load(QUrl::fromLocalFile(QString::fromStdString(main_qml.string())));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    int status = QGuiApplication::exec();
    // Children are never stopped; the launcher outlives them.
    zv::para::wait_for_children();
    return status;
}
