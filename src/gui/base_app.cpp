#include "base_app.h"

namespace zv::gui {

BaseApp::BaseApp(QString title, QObject* parent) : QObject(parent), title_(std::move(title)) {}

}  // namespace zv::gui
