// The launcher's log: one file per run in <launcher directory>/logs, named
// "ZorvaneLauncher_%y-%m-%d_%_.txt" with the smallest free number in place of
// %_, at most 100 files kept (the oldest by creation time are removed), level
// debug. Every message starts with its component prefix ("Settings: ").
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>

#include <spdlog/common.h>

namespace zv::logging {

inline constexpr std::size_t max_log_files = 100;
// The most lines kept from before the log file exists; older ones are dropped.
inline constexpr std::size_t early_lines_kept = 2000;

// Keeps the messages logged from now on in memory (the last early_lines_kept) (and on standard error)
// until configure_file_logging writes them into the run's file. Call first
// thing in main.
void start_early_logging();

// The name of this run's log file in `dir` for a start on `date` (local
// time): the smallest number from 0 whose name is not taken.
std::filesystem::path next_log_file(const std::filesystem::path& dir, const std::tm& date);

// Removes the oldest files of `dir` (by creation time) until at most `keep`
// remain. Files that cannot be removed are skipped.
void prune_logs(const std::filesystem::path& dir, std::size_t keep = max_log_files);

// Creates `dir`, opens this run's file there, writes the messages kept since
// start_early_logging into it, prunes old files, and makes the default logger
// write to the file and to standard error at level debug. Returns the file.
// When the directory or the file cannot be made, logs a warning and logs to
// standard error only; returns an empty path then.
std::filesystem::path configure_file_logging(const std::filesystem::path& dir);

// A sink appending to `file`, opened through its path object (wide on
// Windows) and shared with other processes appending to the same file.
// Throws spdlog::spdlog_ex when the file cannot be opened.
spdlog::sink_ptr open_file_sink(const std::filesystem::path& file);

// The creation time of a file (its modification time where the file system
// keeps none).
std::filesystem::file_time_type creation_time(const std::filesystem::path& path);

}  // namespace zv::logging
