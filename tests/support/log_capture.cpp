/*
 * Swaps spdlog's default logger for one that writes bare messages into a shared string stream, and
 * puts the previous logger back on destruction.
 */
#include "support/log_capture.h"

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace zv::test {

LogCapture::LogCapture() : previous_(spdlog::default_logger()), stream_(std::make_shared<std::ostringstream>()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::string LogCapture::text() const {
    // Flushing first makes sure the returned text includes everything logged so far.
    spdlog::default_logger()->flush();
    return stream_->str();
}

}  // namespace zv::test
