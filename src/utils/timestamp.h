// Release timestamps of torrents: "YYYY-MM-DD_<epoch seconds>".
//
// The date part is written in the local time zone of the machine that
// creates the timestamp and is ignored when reading: only the epoch seconds
// after the first underscore carry the instant.
#pragma once

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zv::timestamp {

// An instant in UTC with microsecond resolution.
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// A timestamp text that cannot be read.
class TimestampError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// `when` broken down in the local time zone.
std::tm local_time(std::time_t when);

// The timestamp of `epoch_seconds`, truncated to whole seconds: the local
// date of that instant, "_", and the seconds in decimal.
std::string create_timestamp(double epoch_seconds);

// The instant named by the second underscore-separated field of `text` (a
// decimal number of seconds since 1970-01-01 UTC, a fraction allowed).
// Throws TimestampError when there is no such field, it is not a number, or
// it lies outside the years 1 to 9999.
UtcTime parse_timestamp(std::string_view text);

// "YYYY-MM-DD HH:MM:SS", with ".ffffff" appended when the instant has a
// fraction of a second.
std::string format_utc(UtcTime time);

}  // namespace zv::timestamp
