#include "export/float_text.h"

#include <double-conversion/double-to-string.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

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
inline bool fastDigits(double v, std::uint32_t& digits, int& exponent) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // v lies in [2^b, 2^(b+1)); floor(b * log10(2)) is the decimal exponent or one less.
    const int b = int(bits >> 52) - 1023;
    int e = (b * 78913) >> 18;
    double scaled = v * powerOfTen(5 - e);
    if (scaled >= 1e6) {
        ++e;
        scaled = v * powerOfTen(5 - e);
    } else if (scaled < 1e5) {  // only where rounding of the product lands just below
        --e;
        scaled = v * powerOfTen(5 - e);
    }
    const std::uint32_t whole = std::uint32_t(scaled);
    const double fraction = scaled - double(whole);
    if (std::fabs(fraction - 0.5) < 1e-6) return false;
    digits = whole + (fraction > 0.5 ? 1 : 0);
    if (digits >= 1000000) {
        digits /= 10;
        ++e;
    }
    exponent = e;
    return true;
}

const char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The six digits of n in [0, 999999] at out.
inline void writeSixDigits(std::uint32_t n, char* out) {
    const std::uint32_t high = n / 10000, rest = n % 10000;
    std::memcpy(out, kPairs + 2 * high, 2);
    std::memcpy(out + 2, kPairs + 2 * (rest / 100), 2);
    std::memcpy(out + 4, kPairs + 2 * (rest % 100), 2);
}

}  // namespace

// Fixed-size copies past the text's end stay inside the kMaxFloatText bytes the caller gives: they
// compile to single moves where copies of the exact length would be calls.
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

    char digits[16] = {};
    int length = 0;
    int point = 0;
    std::uint32_t six;
    int exponent;
    if (fastDigits(std::fabs(v), six, exponent)) {
        writeSixDigits(six, digits);
        length = 6;
        point = exponent + 1;
    } else {
        // The conversion Qt itself runs for a precision of 6: correctly rounded digits with exact
        // ties rounded up in magnitude (printf would round them to even).
        bool negative = false;
        double_conversion::DoubleToStringConverter::DoubleToAscii(
            v, double_conversion::DoubleToStringConverter::PRECISION, 6, digits, sizeof digits, &negative,
            &length, &point);
        for (int i = length; i < 8; ++i) digits[i] = '0';
    }
    while (length > 1 && digits[length - 1] == '0') --length;

    if (v < 0) *out++ = '-';
    const int exponent10 = point - 1;
    if (exponent10 < -4 || exponent10 >= 6) {
        // d[.ddddd]e±XX: a float's decimal exponent has at most two digits
        out[0] = digits[0];
        out[1] = '.';
        std::memcpy(out + 2, digits + 1, 8);
        out += length > 1 ? length + 1 : 1;
        out[0] = 'e';
        out[1] = exponent10 < 0 ? '-' : '+';
        const int magnitude = exponent10 < 0 ? -exponent10 : exponent10;
        std::memcpy(out + 2, kPairs + 2 * magnitude, 2);
        return out + 4;
    }
    if (point <= 0) {  // 0.000ddd
        std::memcpy(out, "0.000000", 8);
        out += 2 - point;
        std::memcpy(out, digits, 8);
        return out + length;
    }
    std::memcpy(out, digits, 8);
    if (point >= length) return out + point;  // the digits were zeros from here on
    out += point;
    *out = '.';
    std::memcpy(out + 1, digits + point, 8);
    return out + 1 + (length - point);
}

char* writeShortestFloatText(float value, char* out) {
    using double_conversion::DoubleToStringConverter;
    static const DoubleToStringConverter converter(DoubleToStringConverter::EMIT_POSITIVE_EXPONENT_SIGN, "inf",
                                                   "nan", 'e', -4, 10, 0, 0, 2);
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);  // as the default text: no sign
        return out + 3;
    }
    double_conversion::StringBuilder builder(out, int(kMaxFloatText));
    converter.ToShortestSingle(value, &builder);
    const int length = builder.position();
    builder.Finalize();
    return out + length;
}
