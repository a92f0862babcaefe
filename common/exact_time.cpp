#include "common/exact_time.h"

namespace {
// v in decimal, padded with zeros to at least width digits.
char* writeDigits(std::uint32_t v, int width, char* out) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int pad = n; pad < width; ++pad) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}
}  // namespace

char* writeTimeText(const SampleRow& row, char* out) {
    out = writeDigits(row.seconds, 1, out);
    *out++ = '.';
    return writeDigits(row.nanoseconds, 9, out);
}

std::string timeText(const SampleRow& row) {
    char buffer[kMaxTimeText];
    return std::string(buffer, writeTimeText(row, buffer));
}
