// The updater window: 400 x 150, borderless, titled "<launcher name>
// updater". It replaces the old executable named by the setting `update`
// with the running one; nothing of the launcher window is created.
#pragma once

#include "base_app.h"

namespace zv::gui {

class SelfUpdaterApp : public BaseApp {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the launcher")
    Q_PROPERTY(QString old_executable READ old_executable CONSTANT)
    Q_PROPERTY(QUrl main_widget_source READ main_widget_source CONSTANT)

public:
    explicit SelfUpdaterApp(data::Settings& settings, QObject* parent = nullptr,
                            std::unique_ptr<QQmlApplicationEngine> engine = nullptr);

    // The executable to replace (the setting `update`).
    QString old_executable() const;
    // The layout of the updater's root widget (layouts/UpdaterMainWidget.qml),
    // empty while there is none.
    QUrl main_widget_source() const;

    // The QML files the window is built from, the window's own first.
    static QList<QUrl> qml_sources();

protected:
    QUrl window_source() const override;
};

}  // namespace zv::gui
