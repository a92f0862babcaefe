/*
 * Turns a nanosecond count into calendar text by integer arithmetic alone. utcText splits the
 * count into days, second of day and nanoseconds, and civilFromDays turns the days into a date.
 */
#include "table/utc_text.h"

#include <cstdio>

namespace {

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm); valid far beyond the
// range of 32-bit seconds in both directions.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Counts from 0000-03-01 instead, so a leap day falls at the end of its year. Day 0 becomes
    // 719468: era 4, year 369 of it, day 306, which gives 1 January, and the last line moves 1969
    // on to 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // Plain division rounds towards zero; rounding down keeps remainders non-negative before 1970,
    // so -1 ns becomes second -1 with fraction 999999999.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string utcText(std::int64_t nanos, int fractionDigits) {
    const std::int64_t seconds = floorDiv(nanos, 1000000000);
    const auto fraction = static_cast<std::uint32_t>(nanos - seconds * 1000000000);
    const std::int64_t days = floorDiv(seconds, 86400);
    const auto secondOfDay = static_cast<unsigned>(seconds - days * 86400);
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(y),
                          m, d, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
    if (fractionDigits > 0) {
        char digits[16];
        // Leading zeros must be in place before the cut: 5000000 ns becomes 005000000, and three
        // digits of it give .005.
        std::snprintf(digits, sizeof digits, "%09u", fraction);
        n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), ".%.*s",
                           fractionDigits > 9 ? 9 : fractionDigits, digits);
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}
