// The QML engine of the window, made early in the start-up: it compiles the
// window's sources on its loader thread (type registrations, compiled units
// from the disk cache, imports) while the main thread reads the settings and
// opens the log. The application that builds the window takes it over and
// finds those sources loaded or still loading, never loaded twice.
#pragma once

#include <QList>
#include <QQmlApplicationEngine>
#include <QUrl>

#include <memory>

namespace zv::gui {

class EnginePreload {
public:
    // Creates the engine with the common resources as an import path.
    EnginePreload();

    // Starts loading `sources` in the background; nothing waits for them.
    void load(const QList<QUrl>& sources);

    // The engine, for the application that builds the window. Afterwards
    // this object has none.
    std::unique_ptr<QQmlApplicationEngine> take();

private:
    std::unique_ptr<QQmlApplicationEngine> engine_;
};

}  // namespace zv::gui
