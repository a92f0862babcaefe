#include "export/float_text.h"

#include <double-conversion/double-to-string.h>

#include <cmath>
#include <cstring>

namespace {
char* writeUnsigned(std::uint32_t v, char* out) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}
}  // namespace

char* writeFloatText(float value, char* out) {
    const double v = value;
    if (std::isnan(v)) {
        std::memcpy(out, "nan", 3);  // Qt drops the sign of a NaN
        return out + 3;
    }
    if (std::isinf(v)) {
        if (v < 0) *out++ = '-';
        std::memcpy(out, "inf", 3);
        return out + 3;
    }
    if (v == 0) {  // negative zero too
        *out = '0';
        return out + 1;
    }

    // The conversion Qt itself runs for a precision of 6: correctly rounded digits with exact
    // ties rounded up in magnitude (printf would round them to even).
    char digits[8];
    bool negative = false;
    int length = 0;
    int point = 0;
    double_conversion::DoubleToStringConverter::DoubleToAscii(
        v, double_conversion::DoubleToStringConverter::PRECISION, 6, digits, sizeof digits, &negative, &length, &point);
    while (length > 1 && digits[length - 1] == '0') --length;

    if (negative) *out++ = '-';
    const int exponent = point - 1;
    if (exponent < -4 || exponent >= 6) {
        *out++ = digits[0];
        if (length > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, std::size_t(length - 1));
            out += length - 1;
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) *out++ = '0';
        return writeUnsigned(std::uint32_t(magnitude), out);
    }
    if (point <= 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = point; i < 0; ++i) *out++ = '0';
        std::memcpy(out, digits, std::size_t(length));
        return out + length;
    }
    if (point >= length) {
        std::memcpy(out, digits, std::size_t(length));
        out += length;
        for (int i = length; i < point; ++i) *out++ = '0';
        return out;
    }
    std::memcpy(out, digits, std::size_t(point));
    out += point;
    *out++ = '.';
    std::memcpy(out, digits + point, std::size_t(length - point));
    return out + (length - point);
}

char* writeTimeText(const SampleRow& row, char* out) {
    out = writeUnsigned(row.seconds, out);
    *out++ = '.';
    char digits[10];
    int n = 0;
    std::uint32_t ns = row.nanoseconds;
    do {
        digits[n++] = char('0' + ns % 10);
        ns /= 10;
    } while (ns != 0);
    for (int pad = n; pad < 9; ++pad) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}
