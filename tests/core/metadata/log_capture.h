// Collects the default logger's lines while it lives.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace zv::test {

// The capture lasts from construction to destruction; it is not copyable, so the previous logger
// is restored exactly once.
class LogCapture {
public:
    LogCapture() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        // "%v" keeps only the message text, so count can match messages without timestamps or
        // level prefixes getting in the way.
        sink->set_pattern("%v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(spdlog::level::debug);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return stream_.str(); }
    // How often `needle` occurs in the captured text.
    int count(const std::string& needle) const {
        const auto t = text();
        int n = 0;
        // The search restarts at pos + 1, so overlapping occurrences are each counted.
        for (auto pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + 1)) {
            ++n;
        }
        return n;
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace zv::test
