// The launcher window's screens: builds the controllers of the main widget
// and of the install screen and makes them, the shared widgets and the
// layouts known to a QML engine. The window loads the layout with
//   Loader { anchors.fill: parent; source: main_widget_layout }
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <memory>

#include "gui/install_actions.h"
#include "gui/install_screen.h"
#include "gui/main_widget.h"
#include "gui/play_action.h"
#include "gui/pref_screen.h"

class QQmlContext;

namespace zv::view {
class PopupChain;
}  // namespace zv::view

namespace zv::gui {

class LauncherScreens : public QObject {
    Q_OBJECT

public:
    // Sets the context properties main_widget_controller,
    // install_screen_controller, pref_screen_controller and
    // main_widget_layout on `context` and adds
    // common_resources to its engine's import paths. Stopping the application asks
    // the install screen's task to end. Popups the services leave unset
    // open through `popups` when given.
    LauncherScreens(QQmlContext& context, data::Settings& settings, Scheduler& scheduler,
                    view::PopupChain* popups = nullptr, InstallScreenServices services = {},
                    InstallScreenConfig config = InstallScreenConfig::from_config(),
                    QObject* parent = nullptr);
    ~LauncherScreens() override;

    MainWidgetController& main_widget() { return *main_widget_; }
    InstallScreenController& install_screen() { return *install_screen_; }
    PrefScreenController& pref_screen() { return *pref_screen_; }
    PlayAction& play_action() { return *play_; }

    // The main widget's layout among the community's resources.
    static QUrl main_widget_layout();

private:
    // The INSTALL and PLAY actions and the seeding upkeep, unless the caller
    // set its own.
    InstallScreenServices with_actions(InstallScreenServices services);

    QNetworkAccessManager network_;
    std::unique_ptr<MainWidgetController> main_widget_;
    std::unique_ptr<InstallScreenController> install_screen_;
    std::unique_ptr<PrefScreenController> pref_screen_;
    std::unique_ptr<InstallActions> actions_;
    std::unique_ptr<PlayAction> play_;
};

}  // namespace zv::gui
