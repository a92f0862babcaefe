// Time stamps as the instruments give them (whole seconds and nanoseconds since 1970) and their
// one exact arithmetic: seconds x 10^9 + nanoseconds as a 64-bit integer, which stays exact for
// nanoseconds of a second or more, and their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::int64_t nanosPerSecond = 1000000000;

struct SampleRow {
    std::uint32_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const SampleRow& o) const { return seconds == o.seconds && nanoseconds == o.nanoseconds; }
};

// Exact nanoseconds since 1970 of a time stamp, nanoseconds of a second or more included.
inline std::int64_t nanosSinceEpoch(const SampleRow& row) {
    return std::int64_t(row.seconds) * nanosPerSecond + std::int64_t(row.nanoseconds);
}

// v in decimal, padded with zeros to at least minDigits digits, written to out; returns the end.
inline char* writeDecimal(std::uint32_t v, int minDigits, char* out) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int pad = n; pad < minDigits; ++pad) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

// The order of rows: exact time; two stamps of the same exact time (nanoseconds of a second or
// more) are kept apart, the one with fewer seconds first. A row's place in it as one comparable
// value.
struct RowKey {
    std::uint64_t exact;
    std::uint32_t seconds;
    bool operator<(const RowKey& o) const { return exact != o.exact ? exact < o.exact : seconds < o.seconds; }
    bool operator==(const RowKey& o) const { return exact == o.exact && seconds == o.seconds; }
};

inline RowKey rowKey(const SampleRow& r) {
    return {std::uint64_t(nanosSinceEpoch(r)), r.seconds};
}

inline bool rowBefore(const SampleRow& a, const SampleRow& b) {
    return rowKey(a) < rowKey(b);
}

// Longest time text: ten digits of seconds, a point, ten digits of nanoseconds.
constexpr std::size_t kMaxTimeText = 24;

// The time text of row, "S.NNNNNNNNN": seconds in decimal, a point, nanoseconds zero-padded to at
// least nine digits. writeTimeText writes it to out, which must hold kMaxTimeText bytes, and
// returns the end.
char* writeTimeText(const SampleRow& row, char* out);
std::string timeText(const SampleRow& row);
