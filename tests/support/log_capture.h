// Captures what the code under test logs through spdlog's default logger.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/logger.h>

namespace zv::test {

// While alive, every message of the default logger (level debug and up) goes
// into a buffer instead of the previous logger, which is restored at the end.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far, one message per line, without decoration.
    std::string text() const;
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    std::shared_ptr<spdlog::logger> previous_;
    std::shared_ptr<std::ostringstream> stream_;
};

}  // namespace zv::test
