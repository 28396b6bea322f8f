/*
 * Builds the launcher window on top of BaseApp. prepare_context must create the Qt scheduler
 * before the screens, because LauncherScreens takes it by reference; it also makes that scheduler
 * the process default and hands the screens' main widget to the base class.
 */
#include "launcher_app.h"

#include "gui/launcher_screens.h"
#include "gui/qt_path.h"
#include "gui/qt_scheduler.h"
#include "launcher_config/launcher_config.h"
#include "utils/paths.h"
#include "utils/scheduler.h"

namespace zv::gui {

namespace {

QUrl window_file() { return QUrl::fromLocalFile(qt_path(paths::get_common_resources_path({"main.qml"}))); }

}  // namespace

LauncherApp::LauncherApp(data::Settings& settings, QObject* parent,
                         std::unique_ptr<QQmlApplicationEngine> engine)
    : BaseApp(QString::fromStdString(launcher_config::config().launcher_name), settings, parent,
              std::move(engine)) {}

LauncherApp::~LauncherApp() {
    // Clears the default only while it still points at our scheduler, so a scheduler installed by
    // someone else stays and no pointer to the destroyed scheduler_ remains.
    if (default_scheduler() == scheduler_.get()) {
        set_default_scheduler(nullptr);
    }
}

QUrl LauncherApp::main_widget_source() const { return LauncherScreens::main_widget_layout(); }

QUrl LauncherApp::window_source() const { return window_file(); }

QList<QUrl> LauncherApp::qml_sources() { return {window_file(), LauncherScreens::main_widget_layout()}; }

void LauncherApp::prepare_context(QQmlContext& context) {
    scheduler_ = std::make_unique<QtScheduler>();
    // Background tasks poll their pipes on the interface's clock.
    set_default_scheduler(scheduler_.get());
    screens_ = std::make_unique<LauncherScreens>(context, settings(), *scheduler_, &chain());
    set_main_widget(&screens_->main_widget());
}

}  // namespace zv::gui
