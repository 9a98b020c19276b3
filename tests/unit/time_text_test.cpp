/*
 * Checks two UTC formatters: rfc3339_utc prints date and time with a +00:00 offset, and
 * unix_millis_text prints whole milliseconds since the epoch as decimal text.
 */
#include "support/time_text.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using vusk::support::rfc3339_utc;
using vusk::support::unix_millis_text;

TEST(TimeText, Rfc3339FractionRule) {
    // Each case adds its fraction to this whole-second base, so only the fractional digits change
    // between expected strings.
    const sys_seconds base = sys_days{2026y / December / 16} + 5h + 7min + 9s;
    struct Case {
        nanoseconds fraction;
        const char* text;
    } cases[] = {
        {0ns, "2026-12-16T05:07:09+00:00"},
        {123ms, "2026-12-16T05:07:09.123+00:00"},
        {100ms, "2026-12-16T05:07:09.100+00:00"},
        {123456us, "2026-12-16T05:07:09.123456+00:00"},
        {1us, "2026-12-16T05:07:09.000001+00:00"},
        {123456700ns, "2026-12-16T05:07:09.123456700+00:00"},
        {1ns, "2026-12-16T05:07:09.000000001+00:00"},
    };
    // The expected fraction is omitted when zero, otherwise padded to 3, 6 or 9 digits: 100ms
    // keeps ".100", 1us gives ".000001", 123456700ns keeps its trailing zeros.
    for (const auto& c : cases)
        EXPECT_EQ(rfc3339_utc(system_clock::time_point(duration_cast<system_clock::duration>(base.time_since_epoch() + c.fraction))), c.text);
    EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(rfc3339_utc(sys_days{2000y / February / 29} + 23h + 59min + 59s), "2000-02-29T23:59:59+00:00");
}

TEST(TimeText, UnixMillis) {
    EXPECT_EQ(unix_millis_text(system_clock::time_point{}), "0");
    EXPECT_EQ(unix_millis_text(system_clock::time_point{1'765'000'000'123ms}), "1765000000123");
    // 999us is under one millisecond, so the text is "0".
    EXPECT_EQ(unix_millis_text(system_clock::time_point{999us}), "0");
    // A time before the epoch is expected to print "0", not a negative count.
    EXPECT_EQ(unix_millis_text(system_clock::time_point{-5s}), "0");
}
