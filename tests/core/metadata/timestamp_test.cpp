/*
 * Checks the conversion between an epoch time and its text form of local date, underscore and
 * whole seconds. create_timestamp writes the date in whatever local zone TZ selects.
 * parse_timestamp reads back only the seconds after the first underscore, as a UTC instant, and
 * format_utc prints that instant for comparison. Zone-dependent cases run inside with_time_zone,
 * which swaps TZ around a single call. The round trip then shows that the date part never affects
 * parsing.
 */
#include "utils/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zv::timestamp {
namespace {

// Runs `body` with the process's local time zone set to `tz`.
template <typename F>
void with_time_zone(const char* tz, F body) {
    const char* old = std::getenv("TZ");
    // The old value is copied before setenv, because setenv may overwrite the storage that
    // getenv's pointer refers to.
    const std::string saved = old ? old : "";
    setenv("TZ", tz, 1);
    // tzset makes the C time functions reread TZ; without it the local-date conversion could keep
    // using the previous zone.
    tzset();
    body();
    // A TZ that was unset to begin with is removed again instead of being left as an empty value.
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(Timestamp, CreateWritesTheLocalDateAndWholeSeconds) {
    struct Row {
        const char* tz;
        double epoch;
        const char* expected;
    };
    // The .9 row gives the same text as the .0 row, so fractions are cut off, not rounded. Tokyo
    // lies ahead of UTC and Los Angeles behind it, so their local dates differ by a day from the
    // UTC date of the same seconds.
    const Row rows[] = {
        {"UTC", 1698957198.0, "2023-11-02_1698957198"},
        {"UTC", 1698957198.9, "2023-11-02_1698957198"},
        {"UTC", 1704738744.0, "2024-01-08_1704738744"},
        // 2023-11-02 20:33:18 UTC is already the next day east of UTC+3:27.
        {"Asia/Tokyo", 1698957198.0, "2023-11-03_1698957198"},
        {"America/Los_Angeles", 1704067200.0, "2023-12-31_1704067200"},
        {"UTC", 0.0, "1970-01-01_0"},
    };
    for (const auto& row : rows) {
        with_time_zone(row.tz, [&] { EXPECT_EQ(create_timestamp(row.epoch), row.expected) << row.tz; });
    }
    // A value far beyond any representable time is refused with TimestampError instead of yielding
    // a text.
    EXPECT_THROW(create_timestamp(1e300), TimestampError);
}

TEST(Timestamp, ParseReadsTheSecondFieldAsUtc) {
    struct Row {
        const char* text;
        std::int64_t micros;
        const char* utc;
    };
    // The second row shows the date is never checked against the seconds. The third reads a
    // fraction: 1698957198.25 s becomes 1698957198250000 µs, and format_utc then prints six
    // fractional digits. A later underscore ends the seconds field, and negative seconds count
    // back from the epoch, -86400 being one day before it.
    const Row rows[] = {
        {"2023-11-02_1698957198", 1698957198000000, "2023-11-02 20:33:18"},
        {"1999-01-01_1698957198", 1698957198000000, "2023-11-02 20:33:18"},  // the date is ignored
        {"x_1698957198.25", 1698957198250000, "2023-11-02 20:33:18.250000"},
        {"2024-01-08_1704738744_extra", 1704738744000000, "2024-01-08 18:32:24"},
        {"_0", 0, "1970-01-01 00:00:00"},
        {"_-86400", -86400000000, "1969-12-31 00:00:00"},
    };
    for (const auto& row : rows) {
        const auto t = parse_timestamp(row.text);
        EXPECT_EQ(t.time_since_epoch().count(), row.micros) << row.text;
        EXPECT_EQ(format_utc(t), row.utc) << row.text;
    }
}

TEST(Timestamp, ParseRefusesUnreadableTexts) {
    // Each text lacks a usable seconds field: no underscore, nothing after it, letters or trailing
    // letters, a leading space, exponent notation, inf or nan, or a value beyond the 64-bit range.
    // All must throw rather than parse partially.
    for (const char* text : {"2023-11-02", "", "2023_", "2023_abc", "2023_12abc", "2023_ 12", "2023_1e5",
                             "2023_inf", "2023_nan", "2023_99999999999999999999"}) {
        EXPECT_THROW(parse_timestamp(text), TimestampError) << text;
    }
}

TEST(Timestamp, RoundTripKeepsTheInstantAndTheLength) {
    with_time_zone("Europe/Berlin", [] {
        for (double epoch : {1000000000.0, 1698957198.0, 2000000000.0}) {
            const auto text = create_timestamp(epoch);
            // 21 characters: a ten-character date, the underscore and ten digits, since each
            // chosen epoch has ten digits.
            EXPECT_EQ(text.size(), 21u) << text;
            // Parsing ignores the Berlin-local date, so exactly the whole seconds come back.
            EXPECT_EQ(parse_timestamp(text).time_since_epoch(),
                      std::chrono::seconds(static_cast<std::int64_t>(epoch)));
        }
    });
}

}  // namespace
}  // namespace zv::timestamp
