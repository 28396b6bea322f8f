// The application object every screen and popup reaches.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zv::gui {

class BaseApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application object is created by the launcher")
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    explicit BaseApp(QString title, QObject* parent = nullptr);

    QString title() const { return title_; }

private:
    QString title_;
};

}  // namespace zv::gui
