/*
 * Builds the text of a time stamp from integers alone, so no digit is lost to rounding.
 */
#include "common/exact_time.h"

char* writeTimeText(const SampleRow& row, char* out) {
    out = writeDecimal(row.seconds, 1, out);
    *out++ = '.';
    return writeDecimal(row.nanoseconds, 9, out);
}

std::string timeText(const SampleRow& row) {
    char buffer[kMaxTimeText];
    return std::string(buffer, writeTimeText(row, buffer));
}
