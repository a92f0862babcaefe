// The fast value and time texts of the data CSV against QTextStream, which defines them.
#include <gtest/gtest.h>

#include <QString>
#include <QTextStream>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "export/float_text.h"

namespace {

// The string takes its length from what writeFloatText returns, so the buffer needs no terminating
// zero; kMaxFloatText must cover the longest text, sign and exponent included.
std::string fast(float v) {
    char buf[kMaxFloatText];
    return std::string(buf, writeFloatText(v, buf));
}

// Copies the bytes, since reading an integer through a float pointer would break the aliasing
// rules.
float fromBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::vector<float> variedFloats() {
    std::vector<float> v = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::denorm_min(),
                            0.001953125f,
                            100000.5f,
                            999999.5f,
                            0.1f,
                            1e-5f,
                            1e-4f};
    // A fixed seed makes the engine give the same bit patterns on each run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(20240611);
    // Random bit patterns: every sign, exponent, subnormal and NaN payload.
    for (int i = 0; i < 300000; ++i) v.push_back(fromBits(std::uint32_t(rng())));
    // Random values of every decimal magnitude.
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    for (int e = -45; e <= 38; ++e)
        for (int i = 0; i < 2000; ++i) {
            // Computed in double, where the smallest powers of ten here do not underflow; float()
            // then rounds once.
            const double x = mantissa(rng) * std::pow(10.0, e);
            v.push_back(float(i % 2 ? -x : x));
        }
    // Exact ties at the sixth digit: dyadic fractions and half integers with seven digits.
    for (int k = 1; k <= 40; ++k)
        for (int i = 0; i < 1500; ++i) v.push_back(std::ldexp(float(rng() % (1u << 24)), -k));
    // Below 2^23 a float holds the half exactly, so these are true ties: 100000.5 lies midway
    // between 100000 and 100001.
    for (int n = 100000; n < 1000000; n += 7) v.push_back(float(n) + 0.5f);
    // The step of 2990 keeps the last digit at 5, and integers below 2^24 are exact, so each is a
    // tie in exponent form: 1000005 lies midway between 1.00000e+06 and 1.00001e+06.
    for (int n = 1000005; n < 9999995; n += 2990) v.push_back(float(n));
    // Integers around the switch to exponent form.
    for (int n = 99990; n <= 100010; ++n) v.push_back(float(n));
    // Six digits still hold 999999, while 1000000 turns into 1e+06.
    for (int n = 999990; n <= 1000010; ++n) v.push_back(float(n));
    for (int n = 999990; n <= 1000010; ++n) v.push_back(-float(n));
    // Subnormals.
    for (std::uint32_t m = 1; m < (1u << 23); m = m * 3 + 1) v.push_back(fromBits(m));
    return v;
}

TEST(FloatText, MatchesQTextStreamOnVariedValues) {
    const std::vector<float> values = variedFloats();
    QString expected;
    {
        // The stream keeps its defaults, six significant digits and the shorter of plain and
        // exponent form, and these settings are what the fast writer has to match.
        QTextStream stream(&expected);
        for (float v : values) stream << v << '\n';
    }
    const QStringList lines = expected.split('\n');
    // The newline after the last value leaves one empty piece at the end, hence the extra line.
    // Any other count would pair values with the wrong lines, so the test stops here.
    ASSERT_EQ(std::size_t(lines.size()), values.size() + 1);
    int mismatches = 0;
    // Stops after ten mismatches, as one wrong rule could otherwise report many thousands of the
    // values.
    for (std::size_t i = 0; i < values.size() && mismatches < 10; ++i) {
        const std::string want = lines[int(i)].toStdString();
        const std::string got = fast(values[i]);
        // Compares texts and not numbers, so NaN can match and a lost or added sign counts.
        if (got != want) {
            ++mismatches;
            ADD_FAILURE() << "value " << double(values[i]) << ": QTextStream writes " << want << ", fast writer " << got;
        }
    }
}

struct TextCase {
    float value;
    const char* text;
};

class FloatTextExamples : public ::testing::TestWithParam<TextCase> {};

TEST_P(FloatTextExamples, WritesQtText) { EXPECT_EQ(fast(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Examples, FloatTextExamples,
    ::testing::Values(TextCase{0.25f, "0.25"}, TextCase{100.0f, "100"}, TextCase{1234567.0f, "1.23457e+06"},
                      TextCase{1e-5f, "1e-05"}, TextCase{0.1f, "0.1"}, TextCase{0.001953125f, "0.00195313"},
                      TextCase{100000.5f, "100001"}, TextCase{-0.0f, "0"}, TextCase{-2.5f, "-2.5"},
                      TextCase{1e6f, "1e+06"}, TextCase{999999.0f, "999999"}, TextCase{1e-45f, "1.4013e-45"},
                      TextCase{std::numeric_limits<float>::infinity(), "inf"},
                      TextCase{-std::numeric_limits<float>::infinity(), "-inf"},
                      TextCase{std::numeric_limits<float>::quiet_NaN(), "nan"}));

struct TimeCase {
    SampleRow row;
    const char* text;
};

class TimeTextExamples : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeTextExamples, PadsNanosecondsToNineDigits) {
    char buf[kMaxTimeText];
    EXPECT_EQ(std::string(buf, writeTimeText(GetParam().row, buf)), GetParam().text);
}

// The fraction is the nanosecond count padded on the left, so 42 becomes 000000042. A count of a
// second or more is not carried: 4294967295 keeps its ten digits after the point, which makes the
// longest possible text 21 characters.
INSTANTIATE_TEST_SUITE_P(Examples, TimeTextExamples,
                         ::testing::Values(TimeCase{{12, 500000}, "12.000500000"}, TimeCase{{12, 42}, "12.000000042"},
                                           TimeCase{{0, 0}, "0.000000000"},
                                           TimeCase{{4294967295u, 999999999}, "4294967295.999999999"},
                                           TimeCase{{1, 4294967295u}, "1.4294967295"}));

}  // namespace
