#include "export/float_text.h"

#include <double-conversion/double-to-string.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
char* writeUnsigned(std::uint32_t v, char* out) { return writeDecimal(v, 1, out); }
}  // namespace

namespace {

// Powers of ten 10^-40 .. 10^50, each the double nearest to it.
struct PowersOfTen {
    static constexpr int kMin = -40;
    static constexpr int kMax = 50;
    double values[kMax - kMin + 1];
    PowersOfTen() {
        for (int n = kMin; n <= kMax; ++n)
            values[n - kMin] = std::strtod(("1e" + std::to_string(n)).c_str(), nullptr);
    }
    double operator()(int n) const { return values[n - kMin]; }
};
const PowersOfTen powerOfTen;

// The six significant digits of v > 0 as a number in [100000, 999999] and the decimal exponent of
// the first digit, rounded to nearest with ties away from zero. A float widened to double scaled
// by a power of ten is off by at most a few parts in 10^16, far less than the distance to a
// rounding boundary unless v sits at (or within 10^-6 of) a tie; those go to the exact path.
bool fastDigits(double v, std::uint32_t& digits, int& exponent) {
    int binaryExponent;
    std::frexp(v, &binaryExponent);
    int e = int(std::floor((binaryExponent - 1) * 0.30102999566398120));
    double scaled = v * powerOfTen(5 - e);
    if (scaled >= 1e6) {
        ++e;
        scaled = v * powerOfTen(5 - e);
    } else if (scaled < 1e5) {
        --e;
        scaled = v * powerOfTen(5 - e);
    }
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) < 1e-6) return false;
    digits = std::uint32_t(whole) + (fraction > 0.5 ? 1 : 0);
    if (digits >= 1000000) {
        digits /= 10;
        ++e;
    }
    exponent = e;
    return true;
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

    char digits[8];
    int length = 0;
    int point = 0;
    std::uint32_t six;
    int exponent;
    if (fastDigits(std::fabs(v), six, exponent)) {
        for (int i = 5; i >= 0; --i, six /= 10) digits[i] = char('0' + six % 10);
        length = 6;
        point = exponent + 1;
    } else {
        // The conversion Qt itself runs for a precision of 6: correctly rounded digits with exact
        // ties rounded up in magnitude (printf would round them to even).
        bool negative = false;
        double_conversion::DoubleToStringConverter::DoubleToAscii(
            v, double_conversion::DoubleToStringConverter::PRECISION, 6, digits, sizeof digits, &negative,
            &length, &point);
    }
    while (length > 1 && digits[length - 1] == '0') --length;

    if (v < 0) *out++ = '-';
    const int exponent10 = point - 1;
    if (exponent10 < -4 || exponent10 >= 6) {
        *out++ = digits[0];
        if (length > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, std::size_t(length - 1));
            out += length - 1;
        }
        *out++ = 'e';
        *out++ = exponent10 < 0 ? '-' : '+';
        const int magnitude = exponent10 < 0 ? -exponent10 : exponent10;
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
