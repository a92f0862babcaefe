// UTC calendar text of exact nanosecond counts: calendar edges, digits and the carry of
// nanoseconds of a second or more.
#include "table/utc_text.h"

#include <gtest/gtest.h>

namespace {

TEST(UtcText, CalendarDatesAndFractions) {
    struct Case {
        std::int64_t nanos;
        int digits;
        const char* text;
    };
    constexpr std::int64_t s = 1000000000;
    const Case cases[] = {
        {0, 9, "1970-01-01 00:00:00.000000000"},
        {0, 0, "1970-01-01 00:00:00"},
        {1767225600 * s, 9, "2026-01-01 00:00:00.000000000"},
        {1767225599 * s + 999999999, 9, "2025-12-31 23:59:59.999999999"},
        // Digits are cut, never rounded up into the next second.
        {1767225599 * s + 999999999, 3, "2025-12-31 23:59:59.999"},
        {1709164800 * s + 100, 7, "2024-02-29 00:00:00.0000001"},  // leap day
        {951782400 * s, 1, "2000-02-29 00:00:00.0"},               // divisible by 400
        {4107542400 * s, 0, "2100-03-01 00:00:00"},                // 2100 has no 29 February
        {4294967295 * s + 999999999, 9, "2106-02-07 06:28:15.999999999"},
        {-1, 9, "1969-12-31 23:59:59.999999999"},
        {-86400 * s, 0, "1969-12-31 00:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(utcText(c.nanos, c.digits), c.text) << c.nanos << " / " << c.digits;
}

TEST(UtcText, RowNanosecondsOfASecondOrMoreCarry) {
    EXPECT_EQ(nanosSinceEpoch(SampleRow{1, 1500000000u}), 2500000000);
    EXPECT_EQ(utcText(nanosSinceEpoch(SampleRow{59, 4294967295u}), 9), "1970-01-01 00:01:03.294967295");
    EXPECT_EQ(nanosSinceEpoch(SampleRow{4294967295u, 4294967295u}), 4294967295LL * 1000000000 + 4294967295LL);
}

}  // namespace
