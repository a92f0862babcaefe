// Statistics over ranges of rows against a straightforward pass over the same rows, on random
// recordings held whole and read on demand: channels at several rates on interleaved stamps,
// pauses, a sparse channel, a digital one, NaN and infinities, an offset that a one-pass variance
// would lose; and what NaN and infinities do to each statistic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "table/range_statistics.h"
#include "table/value_stats.h"
#include "tests/table/paged_source.h"

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Filled by position, as in Recipe{1, 40, 1000, 300, 0.0}, so a field added or moved here changes
// what the instances below mean.
struct Recipe {
    unsigned seed;
    int seconds;        // of recording
    double fastRate;    // a noisy channel about an offset
    double slowRate;    // on stamps of its own
    double specials;    // share of NaN and infinities in the fast channel
};

// Channels: "fast" (noise about 1000, with NaN and infinities), "slow" (a ramp with noise),
// "DIO" (0 and 1 at the slow rate), "sparse" (a value now and then); a pause in the middle.
SampleTable randomTable(const Recipe& recipe) {
    SampleTable table;
    // The seed is the sole source of randomness, so two calls with the same recipe build equal
    // tables. The tests rely on this: one copy goes into a RowSource and the other stays as the
    // reference.
    std::mt19937 random(recipe.seed);
    std::uniform_real_distribution<float> noise(-5.0f, 5.0f);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int s = 0; s < recipe.seconds; ++s) {
        // The second half of the recording is moved on by an hour. With 40 seconds, the blocks
        // start at 5000 to 5019 and then at 8620 to 8639.
        const std::uint32_t at = 5000 + std::uint32_t(s) + (s >= recipe.seconds / 2 ? 3600 : 0);
        // Each channel gets one second of samples per block, its rate cut to a whole number. A
        // fractional rate would leave the last part of each second without a sample.
        std::vector<float> fast(std::size_t(recipe.fastRate)), slow(std::size_t(recipe.slowRate)),
            dio(std::size_t(recipe.slowRate));
        for (float& v : fast) {
            v = 1000.0f + noise(random);
            const double u = unit(random);
            // One draw picks among the three specials, a third of the share each. With 0.01, u
            // below 0.0033 gives NaN, below 0.0067 infinity, below 0.01 minus infinity, and
            // anything above keeps the noise.
            if (u < recipe.specials / 3) v = nan;
            else if (u < 2 * recipe.specials / 3) v = inf;
            else if (u < recipe.specials) v = -inf;
        }
        for (std::size_t i = 0; i < slow.size(); ++i) slow[i] = float(s) + float(i) / 100.0f + noise(random) / 10.0f;
        for (float& v : dio) v = unit(random) < 0.3 ? 1.0f : 0.0f;
        table.addFloatSamples(at, 0, "fast", recipe.fastRate, fast.data(), std::int32_t(fast.size()));
        table.addFloatSamples(at, 333333, "slow", recipe.slowRate, slow.data(), std::int32_t(slow.size()));
        table.addFloatSamples(at, 333333, "DIO 1", recipe.slowRate, dio.data(), std::int32_t(dio.size()));
        if (random() % 5 == 0) table.addValue(at, 700000000, "sparse", noise(random));
    }
    table.finish();
    return table;
}

// The statistics of rows first..end-1 of column c, value by value.
struct Straight {
    std::uint64_t count = 0, nan = 0, rising = 0, falling = 0;
    // Both stay NaN when no value is counted, and the deviation also when there is an infinity.
    // The fields below start at 0, which means nothing while count is 0.
    double mean = std::numeric_limits<double>::quiet_NaN(), std = std::numeric_limits<double>::quiet_NaN();
    float min = 0, max = 0, first = 0, last = 0;
    SampleRow minTime, maxTime, firstTime, lastTime;
};

Straight straight(const SampleTable& table, std::size_t c, std::size_t first, std::size_t end) {
    Straight s;
    std::vector<double> values;
    bool posInf = false, negInf = false;
    for (std::size_t r = first; r < end; ++r) {
        if (!table.hasValue(r, c)) continue;
        const float v = table.value(r, c);
        // A NaN is counted apart and leaves last alone, so the next step is measured across it: 1,
        // NaN, 3 is one rise.
        if (std::isnan(v)) {
            ++s.nan;
            continue;
        }
        if (s.count == 0) {
            s.min = s.max = s.first = v;
            s.minTime = s.maxTime = s.firstTime = table.row(r);
        } else {
            // Equal neighbours count as neither, so rising and falling together can be less than
            // count - 1: the values 1, 3, 2, 2 have one rise and one fall.
            s.rising += v > s.last;
            s.falling += v < s.last;
        }
        // The strict comparisons keep the time of the first row where an extreme is reached; a
        // later equal value does not move it.
        if (v < s.min) s.min = v, s.minTime = table.row(r);
        if (v > s.max) s.max = v, s.maxTime = table.row(r);
        s.last = v;
        s.lastTime = table.row(r);
        ++s.count;
        posInf = posInf || v == inf;
        negInf = negInf || v == -inf;
        if (std::isfinite(v)) values.push_back(v);
    }
    if (s.count == 0) return s;
    // With infinities of one sign the mean is that infinity, with both signs it is NaN. Past this
    // return each counted value is finite and there is at least one, so the divisions below are by
    // count and not by zero.
    if (posInf || negInf) {
        s.mean = posInf && negInf ? std::numeric_limits<double>::quiet_NaN() : posInf ? double(inf) : -double(inf);
        return s;
    }
    // Two passes in long double.
    long double sum = 0;
    for (double v : values) sum += v;
    const long double mean = sum / values.size();
    long double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    s.mean = double(mean);
    // The deviation divides by n, not n - 1: for 1, 3, 2, 2 the squares sum to 2 and the result is
    // the root of 2/4.
    s.std = double(std::sqrt(squares / values.size()));
    return s;
}

// NaN matches NaN, and an infinity matches one of the same sign. These cases come before the
// subtraction because infinity minus infinity is NaN, which would fail the comparison with any
// tolerance.
bool sameFloat(double a, double b, double tolerance) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b)) return a == b;
    return std::fabs(a - b) <= tolerance;
}

void expectSame(const ValueStats& got, const Straight& want, const std::string& where) {
    SCOPED_TRACE(where);
    // A failed ASSERT leaves this helper alone; the calling test goes on to its next column or
    // range.
    ASSERT_EQ(got.count(), want.count);
    EXPECT_EQ(got.nan, want.nan);
    if (want.count == 0) {
        EXPECT_TRUE(std::isnan(got.average()) && std::isnan(got.standardDeviation()) && std::isnan(got.peakToPeak()));
        return;
    }
    EXPECT_EQ(got.min, want.min);
    EXPECT_EQ(got.max, want.max);
    EXPECT_TRUE(got.minTime == want.minTime && got.maxTime == want.maxTime);
    EXPECT_EQ(got.first, want.first);
    EXPECT_EQ(got.last, want.last);
    EXPECT_TRUE(got.firstTime == want.firstTime && got.lastTime == want.lastTime);
    EXPECT_EQ(got.rising, want.rising);
    EXPECT_EQ(got.falling, want.falling);
    // The mean to the last bits of its magnitude, the deviation to 1e-9 of itself.
    EXPECT_TRUE(sameFloat(got.average(), want.mean, 1e-12 * std::max(1.0, std::fabs(want.mean))))
        << got.average() << " " << want.mean;
    // The added 1e-12 keeps the tolerance above zero when the deviation is 0, as for a single row.
    // A wanted NaN does no harm here: std::max returns its first argument then, and sameFloat
    // settles NaN before it uses the tolerance.
    EXPECT_TRUE(sameFloat(got.standardDeviation(), want.std, 1e-9 * std::max(1e-30, want.std) + 1e-12))
        << got.standardDeviation() << " " << want.std;
}

class RangeStatistics : public ::testing::TestWithParam<Recipe> {};

TEST_P(RangeStatistics, RandomRangesAgreeWithAStraightPassInBothShapes) {
    const SampleTable table = randomTable(GetParam());
    // The fixed ranges below reach row 2 * P + 1, so they need a table longer than that to cover a
    // whole page with neighbours on both sides.
    ASSERT_GT(table.rowCount(), 3 * RecordingIndex::pageRows);
    RowSource whole(randomTable(GetParam()));
    const auto index = indexOf(table, 5000);
    int reads = 0;
    // The fetch function holds the table, the index and reads by reference, so all three are
    // declared before paged and outlive it.
    RowSource paged(index, fetchFrom(table, *index, reads));
    std::mt19937 random(GetParam().seed + 1);
    const std::size_t rows = table.rowCount(), P = RecordingIndex::pageRows;
    // In order: the whole table, nothing, the first row, the last row, exactly one page, a page
    // with one row more on each side, the inside of a page clear of its edges, one row inside a
    // page, and an end nine rows past the table.
    std::vector<std::pair<std::size_t, std::size_t>> ranges = {
        {0, rows}, {0, 0}, {0, 1}, {rows - 1, rows}, {P, 2 * P}, {P - 1, 2 * P + 1}, {3, P - 3}, {P + 5, P + 6}, {0, rows + 9}};
    for (int i = 0; i < 60; ++i) {
        // Each third range is shorter than 300 rows, so it often falls within a page; the others
        // may run up to the end of the table. The std::min below cuts a short range that starts
        // near the end.
        const std::size_t a = random() % rows, n = i % 3 == 0 ? random() % 300 : random() % (rows - a + 1);
        ranges.push_back({a, std::min(rows, a + n)});
    }
    const std::vector<std::size_t> columns = {0, 1, 2, 3};
    for (const auto& [a, b] : ranges) {
        // The end is passed as it is, even beyond the table, while the reference pass gets it
        // clamped. An end of rows + 9 must therefore give the same as rows.
        const auto fromWhole = statisticsOver(whole, columns, a, b);
        const auto fromPages = statisticsOver(paged, columns, a, b);
        // The results come in the order of columns. Indexing them by channel works because
        // columns[c] is c here; another selection would need a separate position.
        for (std::size_t c : columns) {
            const Straight want = straight(table, c, a, std::min(b, rows));
            const std::string where = table.channelNames()[c] + " rows " + std::to_string(a) + ".." + std::to_string(b);
            expectSame(fromWhole[c], want, "whole " + where);
            expectSame(fromPages[c], want, "paged " + where);
        }
    }
}

// The recipes differ in kind: no specials at all, a few of them, 84 slow values beside 120000 fast
// ones, and two nearly equal rates with a fifth of the fast values special.
INSTANTIATE_TEST_SUITE_P(Recordings, RangeStatistics,
                         ::testing::Values(Recipe{1, 40, 1000, 300, 0.0}, Recipe{2, 30, 2048, 100, 0.01},
                                           Recipe{3, 12, 10000, 7, 0.001}, Recipe{4, 14, 997, 1000, 0.2}));

// Each statistic, with and without NaN and infinities, from the rows as the index's pages and as
// the rows themselves.
TEST(ValueStats, WhatNaNAndInfinitiesDo) {
    struct Case {
        const char* what;
        std::vector<float> values;
        std::uint64_t count, nans, rising, falling;
        double mean, rms, std, p2p;
        float first, last;
    };
    const double dnan = std::numeric_limits<double>::quiet_NaN(), dinf = std::numeric_limits<double>::infinity();
    // For the plain case the squares 1 + 9 + 4 + 4 give an rms of the root of 18/4. With both
    // infinities the mean is NaN, but the squares are both plus infinity, so the rms is infinite.
    const std::vector<Case> cases = {
        {"plain", {1, 3, 2, 2}, 4, 0, 1, 1, 2.0, std::sqrt(18.0 / 4), std::sqrt(0.5), 2, 1, 2},
        {"NaN skipped, the step taken across it", {1, nan, 3, nan}, 2, 2, 1, 0, 2.0, std::sqrt(5.0), 1.0, 2, 1, 3},
        {"an infinity", {1, inf, 2}, 3, 0, 1, 1, dinf, dinf, dnan, dinf, 1, 2},
        {"both infinities", {-inf, 0, inf}, 3, 0, 2, 0, dnan, dinf, dnan, dinf, -inf, inf},
        {"only NaN", {nan, nan}, 0, 2, 0, 0, dnan, dnan, dnan, dnan, 0, 0},
        {"nothing", {}, 0, 0, 0, 0, dnan, dnan, dnan, dnan, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Cut at every place: the pieces joined give what the whole gives.
        for (std::size_t cut = 0; cut <= k.values.size(); ++cut) {
            // The first and last cuts leave one builder empty, which tests joining to and from
            // nothing. Cut after the first value, 1, 3, 2, 2 has its only rise across the join, so
            // append has to count that step itself.
            StatsBuilder a, b;
            for (std::size_t i = 0; i < k.values.size(); ++i) (i < cut ? a : b).add(k.values[i], SampleRow{std::uint32_t(i), 0});
            ValueStats s = a.take();
            s.append(b.take());
            EXPECT_EQ(s.count(), k.count);
            EXPECT_EQ(s.nan, k.nans);
            EXPECT_EQ(s.rising, k.rising);
            EXPECT_EQ(s.falling, k.falling);
            EXPECT_TRUE(sameFloat(s.average(), k.mean, 1e-12)) << s.average();
            EXPECT_TRUE(sameFloat(s.rms(), k.rms, 1e-12)) << s.rms();
            EXPECT_TRUE(sameFloat(s.standardDeviation(), k.std, 1e-12)) << s.standardDeviation();
            EXPECT_TRUE(sameFloat(s.peakToPeak(), k.p2p, 0)) << s.peakToPeak();
            // Without a value first and last have no meaning; the zeros in those cases are only
            // fillers.
            if (k.count > 0) {
                EXPECT_EQ(s.first, k.first);
                EXPECT_EQ(s.last, k.last);
            }
        }
    }
}

// A million values of noise about a large offset: a one-pass sum of squares would lose the
// variance; the groups' two passes joined keep it to 1e-9.
// Values taken a run at a time give what they give one by one, bit for bit: runs of every length
// across the groups' edges, with zeros of both signs, repeated extremes, NaN and infinities.
TEST(ValueStats, RunsGiveWhatValuesOneByOneGive) {
    std::mt19937 random(3);
    const float odd[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1.0f, -1.0f};
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        const std::size_t n = 1 + random() % 30000;
        std::vector<float> values(n);
        std::vector<SampleRow> times(n);
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned kind = random() % 100;
            // The share of odd values goes 0, 2, 4, 6 percent from trial to trial, so one trial in
            // four has none. Up to 20 percent are whole numbers from -2 to 2, which repeat often,
            // and the rest are sixteenths from -625 to 625.
            values[i] = kind < unsigned(trial % 4) * 2 ? odd[random() % 7]
                        : kind < 20                    ? float(int(random() % 5) - 2)
                                                       : float(int(random() % 20001) - 10000) / 16.0f;
            // No two rows share a time: row 1500 is at 101 s and 500000000 ns. A minTime or
            // maxTime taken from another occurrence of the same extreme therefore shows up.
            times[i] = {std::uint32_t(100 + i / 1000), std::uint32_t(i % 1000) * 1000000U};
        }
        StatsBuilder one, runs;
        for (std::size_t i = 0; i < n; ++i) one.add(values[i], times[i]);
        for (std::size_t at = 0; at < n;) {
            // Two runs in three are 64 values long, the others 1 to 9000, cut to what is left. A
            // run is never empty, so the loop ends.
            const std::size_t m = std::min<std::size_t>(n - at, random() % 3 ? 64 : 1 + random() % 9000);
            runs.addRun(values.data() + at, times.data() + at, m);
            at += m;
        }
        const ValueStats a = one.take(), b = runs.take();
        // Comparing bytes tells 0 from -0 and one NaN from another, which == does not. The checks
        // after it show which field differs when this one fails.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        EXPECT_EQ(a.count(), b.count());
        EXPECT_TRUE(a.minTime == b.minTime && a.maxTime == b.maxTime && a.lastTime == b.lastTime);
        EXPECT_EQ(a.rising, b.rising);
        EXPECT_EQ(a.falling, b.falling);
        EXPECT_EQ(std::signbit(a.min), std::signbit(b.min));
        EXPECT_EQ(std::signbit(a.max), std::signbit(b.max));
    }
}

// Pages taken with their moments settled later, several side by side, are those take gives:
// pages of a full group, of a part of one, of more than one, of NaN alone, and empty.
TEST(ValueStats, PagesSettledSideBySideAreThoseTakenOneByOne) {
    std::mt19937 random(5);
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.0f};
    // Both builders serve all the pages, so taking a page must leave nothing of it behind for the
    // next.
    StatsBuilder one, later;
    std::vector<ValueStats> taken, settled;
    for (int page = 0; page < 60; ++page) {
        // Kind 0 is a full group, 1 an empty page, 2 more than a group, and the rest part of one
        // or all of it; kind 3 is also NaN throughout.
        const int kind = random() % 6;
        const std::size_t n = kind == 0   ? StatsBuilder::groupValues
                              : kind == 1 ? 0
                              : kind == 2 ? StatsBuilder::groupValues + 1 + random() % 5000
                                          : 1 + random() % StatsBuilder::groupValues;
        for (std::size_t i = 0; i < n; ++i) {
            const float v = kind == 3 ? std::numeric_limits<float>::quiet_NaN()
                            : random() % 500 == 0 ? odd[random() % 3]
                                                  : 1.0e3f + float(int(random() % 20001) - 10000) / 7.0f;
            const SampleRow t{std::uint32_t(page), std::uint32_t(i)};
            one.add(v, t);
            later.add(v, t);
        }
        taken.push_back(one.take());
        later.takeInto(settled);
        // Settling after about one page in four makes batches of varying length, and puts settled
        // pages in the vector ahead of those still waiting.
        if (random() % 4 == 0) later.settle(settled);
    }
    // Pages taken since the last random settle still lack their moments; without this call they
    // would differ from the reference.
    later.settle(settled);
    ASSERT_EQ(taken.size(), settled.size());
    for (std::size_t p = 0; p < taken.size(); ++p)
        EXPECT_EQ(std::memcmp(&taken[p], &settled[p], sizeof(ValueStats)), 0) << p;
}

TEST(ValueStats, VarianceAboutALargeOffsetIsExact) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> counts(-(1 << 23), (1 << 23) - 1);  // 24-bit resolution
    StatsBuilder builder;
    // The count is a prime, so groups of more than one value cannot divide it evenly and the last
    // one is left part full.
    std::vector<float> values(1000003);
    // The noise is within 0.005 of 10000, where floats lie about 0.001 apart. The variance is near
    // 1e-5 while the squares are near 1e8, so a double holding their mean would keep just a few
    // digits of it.
    for (float& v : values) v = 1.0e4f + float(counts(random)) * (5.0f / float(1 << 23)) * 1e-3f;
    for (std::size_t i = 0; i < values.size(); ++i) builder.add(values[i], SampleRow{std::uint32_t(i), 0});
    const ValueStats s = builder.take();
    long double sum = 0;
    for (float v : values) sum += v;
    const long double mean = sum / values.size();
    long double squares = 0;
    for (float v : values) squares += (v - mean) * (v - mean);
    const double std = double(std::sqrt(squares / values.size()));
    EXPECT_NEAR(s.standardDeviation(), std, 1e-9 * std);
    EXPECT_NEAR(s.average(), double(mean), 1e-12 * double(mean));
}

TEST(RangeStatistics, RowsBetweenStampsAndTheIndexReadBack) {
    const SampleTable table = randomTable({5, 20, 1000, 100, 0.01});
    RowSource whole(randomTable({5, 20, 1000, 100, 0.01}));
    std::mt19937 random(3);
    for (int i = 0; i < 50; ++i) {
        const std::size_t a = random() % table.rowCount(), b = random() % table.rowCount();
        SampleRow from = table.row(std::min(a, b)), to = table.row(std::max(a, b));
        // Moved by a nanosecond, from leaves out the row it came from, while to still takes its
        // own row in. If both came from the same row, the range is empty.
        if (i % 2) from.nanoseconds += 1, to.nanoseconds += 1;  // between rows
        std::size_t first = 0, end = 0;
        while (first < table.rowCount() && rowBefore(table.row(first), from)) ++first;
        // Both stamps are inclusive: end is the first row strictly after to, so an unmoved pair
        // from one row gives a range of that row.
        for (end = first; end < table.rowCount() && !rowBefore(to, table.row(end));) ++end;
        const RowRange got = rowsBetween(whole, from, to);
        EXPECT_EQ(got.first, first);
        EXPECT_EQ(got.end, end);
    }
    // Stamps in the wrong order must give an empty range; where it lies is left open.
    EXPECT_EQ(rowsBetween(whole, table.row(10), table.row(5)).end, rowsBetween(whole, table.row(10), table.row(5)).first);

    // Written and read back, the index gives the same statistics.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(whole.index().write(file.get()));
    // Besides going back to the start, this is the positioning call that C requires between
    // writing to a stream and reading from it.
    std::rewind(file.get());
    const auto back = RecordingIndex::read(file.get(), table.channelNames());
    ASSERT_TRUE(back);
    for (std::size_t c = 0; c < table.channelCount(); ++c) {
        // No page reader is set on back, so these statistics have to come from what the file held.
        // Leaving out page 0 gives y a count no larger than that of the whole.
        const ValueStats x = whole.index().pageStats(c, 0, whole.pageCount()), y = back->pageStats(c, 1, back->pageCount());
        const ValueStats z = back->pageStats(c, 0, back->pageCount());
        EXPECT_EQ(std::memcmp(&x, &z, sizeof x), 0);
        EXPECT_LE(y.count(), z.count());
    }
}

}  // namespace
