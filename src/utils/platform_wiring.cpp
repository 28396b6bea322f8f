/*
 * Installs the platform layer's two hooks. Log messages go to spdlog at the matching level, and
 * native message-box requests are shown through critical_messagebox.
 */
#include "utils/platform_wiring.h"

#include <spdlog/spdlog.h>

#include "utils/critical_messagebox.h"
#include "utils/platform/platform_hooks.h"

namespace zv {

void wire_platform_hooks() {
    platform::set_log_hook([](platform::LogLevel level, const std::string& message) {
        switch (level) {
        case platform::LogLevel::debug:
            // Passing the message as an argument to "{}" keeps braces inside it from being read as
            // format fields.
            spdlog::debug("{}", message);
            break;
        case platform::LogLevel::info:
            spdlog::info("{}", message);
            break;
        case platform::LogLevel::warning:
            spdlog::warn("{}", message);
            break;
        case platform::LogLevel::error:
            spdlog::error("{}", message);
            break;
        }
    });
    platform::set_messagebox_hook([](const std::string& message, const std::string& title) {
        critical_messagebox::MessageBox(message, title);
    });
}

}  // namespace zv
