#include "gui/engine_preload.h"

#include <QQmlComponent>

#include "gui/qt_path.h"

namespace zv::gui {

EnginePreload::EnginePreload() : engine_(std::make_unique<QQmlApplicationEngine>()) {
    engine_->addImportPath(qt_path(paths::get_common_resources_path()));
}

void EnginePreload::load(const QList<QUrl>& sources) {
    if (!engine_) {
        return;
    }
    for (const QUrl& source : sources) {
        // The engine owns the component: the compiled source stays in its
        // type cache until the window is built from it.
        new QQmlComponent(engine_.get(), source, QQmlComponent::Asynchronous, engine_.get());
    }
}

std::unique_ptr<QQmlApplicationEngine> EnginePreload::take() { return std::move(engine_); }

}  // namespace zv::gui
