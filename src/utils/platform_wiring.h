// Connects the platform layer's log and native-box hooks to the launcher's
// log (spdlog) and critical message box. Every process calls it once at
// start, task children included.
#pragma once

namespace zv {

void wire_platform_hooks();

}  // namespace zv
