#include "utils/logging.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <share.h>
#endif

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "utils/paths.h"
#include "utils/timestamp.h"

namespace zv::logging {

namespace fs = std::filesystem;

namespace {

constexpr const char* pattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";

// Holds the last early_lines_kept lines logged before the log file exists.
// It grows line by line: spdlog's ring buffer sink builds all of its slots up
// front, close to a megabyte that every start would write before main's
// first step.
class EarlyLinesSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::deque<std::string> take_lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        lines_.emplace_back(line.data(), line.size());
        if (lines_.size() > early_lines_kept) {
            lines_.pop_front();
        }
    }
    void flush_() override {}

private:
    std::deque<std::string> lines_;
};

std::shared_ptr<EarlyLinesSink>& early_sink() {
    static std::shared_ptr<EarlyLinesSink> sink;
    return sink;
}

std::shared_ptr<spdlog::sinks::stderr_sink_mt> console_sink() {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_pattern(pattern);
    return sink;
}

// Appends to a file opened through its path object. spdlog's own file sink
// takes a char name, which Windows reads in the ANSI code page: a log folder
// such as C:\Users\José\... would become a garbled look-alike folder, or
// fail to open at all for characters outside that code page. Here Windows
// gets the wide path.
class PathFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit PathFileSink(const fs::path& file) : name_(paths::to_utf8(file)) {
        // Like spdlog's file sink, a few tries a little apart ride out a
        // scanner holding the new file for a moment.
        constexpr int tries = 5;
        for (int i = 0; i < tries && !file_; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
#ifdef _WIN32
            file_ = _wfsopen(file.c_str(), L"ab", _SH_DENYNO);
#else
            file_ = std::fopen(file.c_str(), "ab");
#endif
        }
        if (!file_) {
            throw spdlog::spdlog_ex("Failed opening file " + name_ + " for writing", errno);
        }
    }
    ~PathFileSink() override { std::fclose(file_); }
    PathFileSink(const PathFileSink&) = delete;
    PathFileSink& operator=(const PathFileSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) {
            throw spdlog::spdlog_ex("Failed writing to file " + name_, errno);
        }
    }
    void flush_() override { std::fflush(file_); }

private:
    std::string name_;
    std::FILE* file_ = nullptr;
};

void install(std::vector<spdlog::sink_ptr> sinks) {
    auto logger = std::make_shared<spdlog::logger>("launcher", sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

}  // namespace

void start_early_logging() {
    early_sink() = std::make_shared<EarlyLinesSink>();
    early_sink()->set_pattern(pattern);
    install({console_sink(), early_sink()});
}

fs::path next_log_file(const fs::path& dir, const std::tm& date) {
    for (unsigned n = 0;; ++n) {
        fs::path candidate =
            dir / fmt::format("ZorvaneLauncher_{:02}-{:02}-{:02}_{}.txt", date.tm_year % 100, date.tm_mon + 1,
                              date.tm_mday, n);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec))) {
            return candidate;
        }
    }
}

void prune_logs(const fs::path& dir, std::size_t keep) {
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::error_code type_ec;
        if (entry.is_regular_file(type_ec)) {
            files.emplace_back(creation_time(entry.path()), entry.path());
        }
    }
    if (files.size() <= keep) {
        return;
    }
    std::sort(files.begin(), files.end());
    for (std::size_t i = 0; i < files.size() - keep; ++i) {
        std::error_code remove_ec;
        fs::remove(files[i].second, remove_ec);
        if (remove_ec) {
            spdlog::warn("Logger: cannot remove old log file {}: {}", paths::to_utf8(files[i].second),
                         remove_ec.message());
        }
    }
}

spdlog::sink_ptr open_file_sink(const fs::path& file) { return std::make_shared<PathFileSink>(file); }

fs::path configure_file_logging(const fs::path& dir) {
    const std::tm local = timestamp::local_time(std::time(nullptr));
    fs::path file;
    spdlog::sink_ptr file_sink;
    try {
        paths::mkdir_p(dir);
        file = next_log_file(dir, local);
        file_sink = open_file_sink(file);
    } catch (const std::exception& e) {
        // A full disk or a file where the directory should be must not stop
        // the launcher: it logs to standard error, where the early lines
        // went already.
        early_sink().reset();
        install({console_sink()});
        spdlog::warn("Logger: cannot write a log file in {}, logging to standard error only: {}",
                     paths::to_utf8(dir), e.what());
        return {};
    }
    file_sink->set_pattern("%v");
    if (auto& early = early_sink()) {
        for (std::string& text : early->take_lines()) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            file_sink->log(spdlog::details::log_msg("", spdlog::level::info, text));
        }
        early.reset();
    }
    file_sink->set_pattern(pattern);
    install({console_sink(), file_sink});
    prune_logs(dir);
    spdlog::info("Logger: Record log in {}", paths::to_utf8(file));
    return file;
}

}  // namespace zv::logging
