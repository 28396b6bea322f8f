// A filesystem path as Qt text, through the project's own UTF-8 form of it.
#pragma once

#include <QString>

#include <filesystem>

#include "utils/paths.h"

namespace zv::gui {

inline QString qt_path(const std::filesystem::path& p) { return QString::fromStdString(paths::to_utf8(p)); }

}  // namespace zv::gui
