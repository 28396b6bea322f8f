// The launcher window: 1000 x 666, not resizable, with the main widget.
#pragma once

#include <memory>

#include "base_app.h"

namespace zv::gui {

class LauncherScreens;
class QtScheduler;

class LauncherApp : public BaseApp {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the launcher")
    Q_PROPERTY(QUrl main_widget_source READ main_widget_source CONSTANT)

public:
    explicit LauncherApp(data::Settings& settings, QObject* parent = nullptr,
                         std::unique_ptr<QQmlApplicationEngine> engine = nullptr);
    ~LauncherApp() override;

    // The layout of the root widget (resources layouts/MainWidget.qml).
    QUrl main_widget_source() const;

    // The QML files the window is built from, the window's own first.
    static QList<QUrl> qml_sources();

protected:
    QUrl window_source() const override;
    // The screens' controllers are created and handed to the layouts here.
    void prepare_context(QQmlContext& context) override;

private:
    std::unique_ptr<QtScheduler> scheduler_;
    std::unique_ptr<LauncherScreens> screens_;
};

}  // namespace zv::gui
