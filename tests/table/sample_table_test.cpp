/*
 * Checks SampleTable, and the arithmetic that stamps its samples, against a slow model simple
 * enough to verify by reading. The comparison tests apply the same operations to a LiteralTable
 * and a SampleTable, then expectSame finishes the real table and compares names, rows, cells and
 * column traversal. Reads come after finish, which is what turns added values into sorted rows and
 * columns. The model repeats the stamp arithmetic step by step rather than calling sampleTime, so
 * a change to the rounding there shows up as a mismatch. Other tests pin worked stamps, rejected
 * input, clearing and cancellation.
 */
#include "table/sample_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <tuple>

#include "common/natural_order.h"
#include "common/orvik_error.h"

namespace {

// The table built the plain way: a sorted vector of rows, each with an ordered map of values, one
// value stored at a time. The columnar table must give exactly the same result.
class LiteralTable {
public:
    // Kept in natural order; a name's position is its column index, which expectSame relies on
    // when it compares columns by number.
    std::vector<std::string> names;
    // Sorted by lies_before with no two equal stamps. A channel missing from a row's map is a cell
    // without a value, which differs from a stored zero.
    std::vector<std::pair<SampleRow, std::map<std::string, float>>> rows;

    // Registers the channel if it is new, finds or creates the row, then stores. A second value
    // for the same stamp and channel overwrites the first, so the order of calls matters.
    void addValue(std::uint32_t s, std::uint32_t ns, const std::string& channel, float value) {
        bool known = false;
        // Names match by exact text, so a001 and a01 stay separate columns even though natural
        // order treats them as equivalent.
        for (const auto& n : names) known = known || n == channel;
        if (!known)
            names.insert(names.begin() + static_cast<std::ptrdiff_t>(naturalLowerBound(names, channel)),
                         channel);
        const SampleRow t{s, ns};
        std::size_t first = 0;
        std::size_t count = rows.size();
        // Binary search for the first row not before t. Rows below first are known to lie before
        // t, and rows from first + count on are known not to. With rows at 1, 5 and 9 s and t at 5
        // s, half = 1 hits 5 and leaves count = 1, then half = 0 hits 1 and gives first = 1, count
        // = 0.
        while (count > 0) {
            const std::size_t half = count / 2;
            if (lies_before(rows[first + half].first, t)) {
                first += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        // The test for a match compares the fields, not the instant: {1, 1000000000} and {2, 0}
        // are the same moment but remain two rows.
        if (first == rows.size() || !(rows[first].first == t))
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(first), {t, {}});
        rows[first].second[channel] = value;
    }

    // Stamps sample i at the start plus i / rate, splitting the offset into whole seconds and a
    // truncated count of nanoseconds. From 100 s 999999000 ns at 1000 per second, sample 1 has x =
    // 0.001 and scaled = 1000000, so n = 1000999000, which carries to 101 s 999000 ns. An empty
    // block adds neither rows nor a name.
    void addBlock(std::uint32_t s0, std::uint32_t ns0, const std::string& channel, double rate,
                  const std::vector<float>& values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double x = double(i) / rate;
            // Truncates toward zero, and is defined just for offsets below 2^31 seconds.
            const std::int32_t whole = std::int32_t(x);
            const double frac = x - whole;
            // The volatile store forces the product to be rounded to a double before ns0 is added.
            // A fused multiply-add would round once, and the truncation below could then land on a
            // neighbouring nanosecond.
            volatile double scaled = frac * 1000000000.0;  // two roundings, as the arithmetic is defined
            // The sum can pass 2^32, where a direct conversion from double to a 32-bit type is
            // undefined. Going through 64 bits makes it wrap: 4294967295 + 500000000 becomes
            // 499999999.
            std::uint32_t n = std::uint32_t(std::int64_t(scaled + double(ns0)));
            // The full x is added, not whole, so this sum rounds on its own. Near 1.8 x 10^9 s
            // doubles are about 2.4 x 10^-7 apart, so a sample just short of a whole second can
            // round up to the next second while n still holds nearly 10^9. The sample after it
            // then gets an earlier stamp.
            std::uint32_t s = std::uint32_t(std::int64_t(double(s0) + x));
            // One second is carried at most, so a start of 4000000000 ns gives 3000000000 ns and
            // one more second. Stamps may therefore hold a second or more of nanoseconds.
            if (n >= 1000000000U) {
                n -= 1000000000U;
                s += 1;
            }
            addValue(s, n, channel, values[i]);
        }
    }

private:
    // Orders by instant, in 64 bits because the total reaches about 4.3 x 10^18. Stamps of the
    // same instant with different fields are ordered by seconds, so {0, 2000000000} comes before
    // {2, 0}.
    static bool lies_before(const SampleRow& r, const SampleRow& t) {
        const std::uint64_t er = std::uint64_t(r.seconds) * 1000000000ULL + r.nanoseconds;
        const std::uint64_t et = std::uint64_t(t.seconds) * 1000000000ULL + t.nanoseconds;
        return er != et ? er < et : r.seconds < t.seconds;
    }
};

// Finishes the table, which is why it is not const, and compares it with the model. A failed
// ASSERT leaves this function but not the calling test, so a caller's loop goes on after a
// mismatch.
void expectSame(const LiteralTable& expected, SampleTable& table) {
    table.finish();
    ASSERT_EQ(table.channelNames(), expected.names);
    ASSERT_EQ(table.rowCount(), expected.rows.size());
    for (std::size_t r = 0; r < expected.rows.size(); ++r) {
        ASSERT_EQ(table.row(r), expected.rows[r].first) << "row " << r;
        for (std::size_t c = 0; c < expected.names.size(); ++c) {
            const auto found = expected.rows[r].second.find(expected.names[c]);
            // Presence is compared before the value, so value is read just for cells the model
            // holds too.
            ASSERT_EQ(table.hasValue(r, c), found != expected.rows[r].second.end())
                << "row " << r << " col " << c;
            if (found != expected.rows[r].second.end()) {
                const float v = table.value(r, c);
                // Compares bits rather than using ==, which would accept -0 for +0 and reject a
                // NaN equal to itself.
                ASSERT_EQ(std::memcmp(&v, &found->second, sizeof v), 0) << "row " << r << " col " << c;
            }
        }
    }
    // The column traversal is a second way to read the same cells. It has to visit filled rows in
    // strictly rising order and as many of them as valueCount reports; together with the cell
    // checks above, that rules out skipped and repeated rows.
    for (std::size_t c = 0; c < expected.names.size(); ++c) {
        std::size_t count = 0;
        std::size_t last = 0;
        table.forEachInColumn(c, [&](std::size_t r, float v) {
            EXPECT_TRUE(table.hasValue(r, c));
            // The first visit is exempt because last starts at 0 and row 0 is a valid first row.
            EXPECT_TRUE(count == 0 || r > last);
            EXPECT_EQ(v, table.value(r, c));
            last = r;
            ++count;
        });
        EXPECT_EQ(count, table.valueCount(c));
    }
}

// Gets a stamp by way of the table: stores i + 1 samples and reads row i. Row i is sample i only
// while the stamps strictly increase, so don't use it for blocks that tie or step back.
SampleRow stampOf(std::uint32_t s, std::uint32_t ns, double rate, std::int64_t i) {
    SampleTable t;
    std::vector<float> samples(static_cast<std::size_t>(i + 1), 1.0F);
    t.addFloatSamples(s, ns, "c", rate, samples.data(), static_cast<std::int32_t>(samples.size()));
    t.finish();
    return t.row(static_cast<std::size_t>(i));
}

TEST(SampleTime, WorkedStamps) {
    struct Case {
        std::uint32_t s, ns;
        double rate;
        std::int64_t i;
        SampleRow expected;
    };
    // In the case at 10000 per second, sample 10001 lies at 1.0001 s. Subtracting 1 in doubles
    // leaves slightly less than 0.0001, so truncation gives 99999 ns and not 100000. Rounding to
    // nearest would break this case and the 666666666 one.
    const Case cases[] = {
        {100, 999999000, 1000, 1, {101, 999000}},
        {100, 500000000, 2, 1, {101, 0}},
        {0, 0, 3, 1, {0, 333333333}},
        {0, 0, 3, 2, {0, 666666666}},
        {0, 0, 10000, 10001, {1, 99999}},
        {1, 0, 1, 3, {4, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sampleTime(c.s, c.ns, c.rate, c.i), c.expected)
            << c.s << "/" << c.ns << " @" << c.rate << " #" << c.i;
        EXPECT_EQ(stampOf(c.s, c.ns, c.rate, c.i), c.expected);
    }
}

// The shortcut that decides whether a block's stamps increase agrees with looking at every
// stamp, over blocks built to step back (a sample just short of a whole second at a large start),
// to tie (rates above 10^8) and to wrap (nanoseconds near 2^32), and over ordinary ones; and the
// stamps of those blocks computed several at a time are the same.
TEST(SampleTime, BlockStampsIncreaseAsEveryStampSays) {
    // The slow answer: stops at the first neighbouring pair that is not in order. Neighbours are
    // enough because the order is transitive, and a count of one gives true.
    const auto oneByOne = [](std::uint32_t s, std::uint32_t ns, double rate, std::int32_t count) {
        SampleRow last = sampleTime(s, ns, rate, 0);
        for (std::int32_t i = 1; i < count; ++i) {
            const SampleRow t = sampleTime(s, ns, rate, i);
            if (!rowBefore(last, t)) return false;
            last = t;
        }
        return true;
    };
    // Found by a search over random ordinary blocks: a sample just short of a whole second.
    const std::tuple<std::uint32_t, std::uint32_t, double, std::int32_t> steppingBack[] = {
        {1800720950u, 48826404u, 75.454545617103577, 1333},
        {1829633447u, 851290056u, 162.80000305175781, 1587},
        {1780380607u, 83593652u, 472.0000057220459, 1837},
    };
    // The slow check comes first to prove that the block really steps back; the second line then
    // tests the shortcut on it.
    for (const auto& [s, ns, rate, count] : steppingBack) {
        EXPECT_FALSE(oneByOne(s, ns, rate, count)) << rate;
        EXPECT_FALSE(blockStampsIncrease(s, ns, rate, count)) << rate;
    }
    std::mt19937_64 rng(11);
    // At 2.5e9 per second samples are 0.4 ns apart, so several truncate to the same nanosecond and
    // tie.
    const double rates[] = {1e7 / 3, 44100, 48000, 1e4, 1.0 / 3, 0.5, 7, 1e8, 1.5e8, 1e9, 2.5e9, 999983, 12345.678};
    const std::uint32_t starts[] = {0, 1767225600u, 2147483647u, 4294960000u};
    const std::uint32_t nanos[] = {0, 999999999u, 1000000000u, 2999999999u, 3000000000u, 4294967295u};
    int increasing = 0, not_increasing = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        double rate = rates[rng() % std::size(rates)];
        // A whole number from 1 to 2^30 divided by up to 2^23, so rates run from about 10^-7 to
        // 10^9 per second.
        if (trial % 3 == 0) rate = std::ldexp(double(rng() % (1u << 30)) + 1, -int(rng() % 24));  // any rate
        const std::uint32_t s = trial % 2 ? starts[rng() % std::size(starts)] : std::uint32_t(rng());
        const std::uint32_t ns = trial % 5 ? std::uint32_t(rng() % 1000000000u) : nanos[rng() % std::size(nanos)];
        // From 2 to 2001 samples, or up to 65535 in every seventh trial. Two is the least that has
        // a pair to compare.
        std::int32_t count = std::int32_t(2 + rng() % (trial % 7 ? 2000 : 65534));
        // The last offset must stay below 2^31 seconds for its whole part to fit 32 bits. A rate
        // of 2^-23 with 1000 samples would reach about 8.4 x 10^9 s, so that trial is skipped.
        if (static_cast<double>(count - 1) / rate >= 2147483648.0) continue;
        SCOPED_TRACE(testing::Message() << s << " s " << ns << " ns, " << rate << " /s, " << count);
        const bool expected = oneByOne(s, ns, rate, count);
        ASSERT_EQ(blockStampsIncrease(s, ns, rate, count), expected);
        // The block's stamps computed several at a time are sampleTime's, bit for bit.
        std::vector<SampleRow> times(std::size_t(count) + 1, SampleRow{7, 7});
        sampleTimes(s, ns, rate, count, times.data());
        for (std::int32_t i = 0; i < count; ++i) ASSERT_TRUE(times[std::size_t(i)] == sampleTime(s, ns, rate, i)) << i;
        // The extra element still holds its filler, so sampleTimes wrote no further than count
        // stamps.
        ASSERT_TRUE(times[std::size_t(count)] == (SampleRow{7, 7}));
        (expected ? increasing : not_increasing)++;
    }
    // Both answers came up, so both paths were tried.
    EXPECT_GT(increasing, 1000);
    EXPECT_GT(not_increasing, 100);
}

TEST(SampleTable, SingleValueIntoEmptyTable) {
    SampleTable t;
    t.addValue(5, 0, "A", 1.0F);
    t.finish();
    EXPECT_EQ(t.channelNames(), std::vector<std::string>{"A"});
    ASSERT_EQ(t.rowCount(), 1U);
    EXPECT_EQ(t.row(0), (SampleRow{5, 0}));
    EXPECT_TRUE(t.hasValue(0, 0));
    EXPECT_EQ(t.value(0, 0), 1.0F);
}

TEST(SampleTable, EdgeCasesMatchValueByValueStorage) {
    struct Op {
        std::uint32_t s, ns;
        std::string channel;
        double rate;  // 0: a single value
        std::vector<float> values;
    };
    // Two cases traced: the overlapping blocks share the rows at 0.2, 0.3 and 0.4 s, so column a
    // ends as 1, 2, 6, 7, 8. At 4e9 per second, samples 0 to 3 truncate to 0 ns and samples 4 and
    // 5 to 1 ns, which leaves two rows holding 4 and 6.
    const std::vector<std::pair<const char*, std::vector<Op>>> cases = {
        {"natural channel order", {{1, 0, "ch10", 0, {1}}, {1, 0, "ch2", 0, {2}}}},
        {"last value wins", {{1, 0, "a", 0, {1}}, {1, 0, "a", 0, {2}}, {2, 0, "a", 0, {3}}}},
        {"shared rows", {{7, 0, "x", 100, {1, 2, 3, 4}}, {7, 0, "y", 100, {5, 6, 7, 8}}}},
        {"front and back", {{5, 0, "a", 0, {1}}, {1, 0, "a", 0, {2}}, {9, 0, "b", 0, {3}}}},
        {"same seconds", {{3, 20, "a", 0, {1}}, {3, 10, "a", 0, {2}}, {3, 30, "b", 0, {3}}}},
        {"equivalent names in arrival order",
         {{1, 0, "a001", 0, {1}}, {1, 0, "a01", 0, {2}}, {1, 0, "a1", 0, {3}}}},
        {"overlapping blocks", {{0, 0, "a", 10, {1, 2, 3, 4, 5}}, {0, 200000000, "a", 10, {6, 7, 8}}}},
        {"blocks in reverse order",
         {{2, 0, "a", 4, {1, 2, 3}}, {1, 0, "a", 4, {4, 5, 6}}, {0, 0, "b", 1, {7, 8, 9}}}},
        {"nanoseconds of a second or more",
         {{1, 1000000000, "a", 0, {1}},
          {2, 0, "b", 0, {2}},
          {0, 2000000000, "a", 0, {3}},
          {1, 5, "a", 3, {4, 5}}}},
        {"carry from a late start", {{0, 4000000000U, "a", 1000, {1, 2}}, {3, 0, "b", 0, {3}}}},
        {"rate above a gigahertz repeats stamps", {{0, 0, "a", 4e9, {1, 2, 3, 4, 5, 6}}}},
        {"blocks and single values mixed",
         {{10, 0, "s", 2, {1, 2, 3, 4}}, {10, 500000000, "s_CJC", 0, {9}}, {11, 0, "s", 2, {5}}}},
    };
    for (const auto& [name, ops] : cases) {
        SCOPED_TRACE(name);
        LiteralTable expected;
        SampleTable table;
        for (const Op& op : ops) {
            if (op.rate == 0) {
                for (float v : op.values) {
                    expected.addValue(op.s, op.ns, op.channel, v);
                    table.addValue(op.s, op.ns, op.channel, v);
                }
            } else {
                expected.addBlock(op.s, op.ns, op.channel, op.rate, op.values);
                table.addFloatSamples(op.s, op.ns, op.channel, op.rate, op.values.data(),
                                      static_cast<std::int32_t>(op.values.size()));
            }
        }
        expectSame(expected, table);
    }
}

// Random mixes of the three operations, with channel names that collide in natural order, blocks
// that overlap, rates that do and do not divide a second, and calls made after a finish.
TEST(SampleTable, RandomOperationsMatchValueByValueStorage) {
    const std::vector<std::string> channels = {"ch1", "ch01", "ch2", "ch10", "DIO", "b", "ch2_CJC", ""};
    const std::vector<double> rates = {1, 2, 3, 7, 1000, 10000, 44100, 0.5, 1e6 / 3};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        // Gives 0 to n - 1; n must not be zero.
        auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        LiteralTable expected;
        SampleTable table;
        const int ops = 1 + static_cast<int>(pick(30));
        for (int k = 0; k < ops; ++k) {
            const std::string& channel = channels[pick(channels.size())];
            // A quarter of the starts lie within six seconds of the 32-bit limit, so longer blocks
            // wrap: from 4294967290 at one per second, sample 6 lands on second 0. The others
            // share three seconds so that operations meet on the same rows.
            const auto s = static_cast<std::uint32_t>(pick(4) == 0 ? 4294967290U + pick(5) : 100 + pick(3));
            // Whole seconds make different channels share rows, and the last microsecond of a
            // second makes the carry happen early in a block.
            const auto ns = static_cast<std::uint32_t>(pick(3) == 0   ? 0
                                                       : pick(5) == 0 ? 999999000 + pick(1000)
                                                                      : pick(1000000000));
            // 0 is a single value, 1 a float block, 2 an integer block scaled by 2^24 and 3 an
            // unscaled one.
            const std::size_t kind = pick(4);
            if (kind == 0) {
                const float v = static_cast<float>(rng()) / 7.0F;
                expected.addValue(s, ns, channel, v);
                table.addValue(s, ns, channel, v);
            } else {
                const double rate = rates[pick(rates.size())];
                // The length may be 0, in which case neither table may gain a row or a name.
                std::vector<float> values(pick(40));
                std::vector<std::int32_t> ints(values.size());
                for (auto& x : ints) x = static_cast<std::int32_t>(rng());
                const std::int32_t shift = kind == 3 ? 0 : 24;
                if (kind == 1) {
                    for (auto& v : values) v = static_cast<float>(rng() % 1000) / 8.0F;
                    table.addFloatSamples(s, ns, channel, rate, values.data(),
                                          static_cast<std::int32_t>(values.size()));
                } else {
                    // The integer is rounded to float first; dividing by a power of two is then
                    // exact, so the bits can be compared.
                    for (std::size_t i = 0; i < values.size(); ++i)
                        values[i] = static_cast<float>(ints[i]) / static_cast<float>(1 << shift);
                    table.addScaledIntSamples(s, ns, channel, rate, shift, ints.data(),
                                              static_cast<std::int32_t>(ints.size()));
                }
                expected.addBlock(s, ns, channel, rate, values);
            }
            // Operations that follow this check run on a finished table and have to merge with
            // rows already in place.
            if (pick(10) == 0) expectSame(expected, table);
        }
        expectSame(expected, table);
    }
}

// More than 32 channels of their own timing take the heap merge rather than the scan of a few
// time bases; 33 interleaved channels are an ordinary recording.
TEST(SampleTable, ManyTimeBasesMatchValueByValueStorage) {
    const std::vector<double> rates = {1000, 3, 44100, 10000};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        LiteralTable expected;
        SampleTable table;
        // From 33 to 52 channels, so the count stays above the limit of 32 even at its lowest.
        const int channels = 33 + int(rng() % 20);
        for (int c = 0; c < channels; ++c) {
            const std::string name = "ch" + std::to_string(c);
            // The bound is drawn again at each test of the loop: the first block is always added,
            // and there are at most three.
            for (int b = 0; b < 1 + int(rng() % 3); ++b) {
                const auto s = static_cast<std::uint32_t>(100 + rng() % 2);
                // Every channel starts at its own nanosecond, some of them on a shared one.
                const auto ns = static_cast<std::uint32_t>(rng() % 4 == 0 ? 500000 : rng() % 1000000000);
                const double rate = rates[rng() % rates.size()];
                std::vector<float> values(1 + rng() % 50);
                for (auto& v : values) v = static_cast<float>(rng() % 1000) / 4.0F;
                table.addFloatSamples(s, ns, name, rate, values.data(),
                                      static_cast<std::int32_t>(values.size()));
                expected.addBlock(s, ns, name, rate, values);
            }
            // Single values have no rate and so add stamps that follow no block's timing, here c
            // microseconds after 101 s.
            if (c % 3 == 0) {
                const float v = static_cast<float>(c);
                table.addValue(101, static_cast<std::uint32_t>(c) * 1000, name + "_CJC", v);
                expected.addValue(101, static_cast<std::uint32_t>(c) * 1000, name + "_CJC", v);
            }
        }
        expectSame(expected, table);
    }
}

TEST(SampleTable, ScaledIntegers) {
    SampleTable t;
    // With a shift of 24, -8388608 / 2^24 is -0.5. The unscaled 16777217 is 2^24 + 1, which a
    // float can't hold, so it is stored as 16777216.
    const std::int32_t scaled[] = {-8388608, 8388608};
    const std::int32_t raw[] = {16777217, 8388608};
    t.addScaledIntSamples(0, 0, "ch1", 1, 24, scaled, 2);
    t.addScaledIntSamples(0, 0, "DIO1", 1, 0, raw, 2);
    t.finish();
    ASSERT_EQ(t.channelNames(), (std::vector<std::string>{"DIO1", "ch1"}));  // 'D' sorts below 'c'
    EXPECT_EQ(t.value(0, 1), -0.5F);
    EXPECT_EQ(t.value(1, 1), 0.5F);
    EXPECT_EQ(t.value(0, 0), 16777216.0F);
    EXPECT_EQ(t.value(1, 0), 8388608.0F);
}

TEST(SampleTable, RejectsBlocksOutsideTheTimeArithmetic) {
    const float samples[3] = {1, 2, 3};
    const std::int32_t ints[3] = {1, 2, 3};
    const double bad[] = {0.0, -1.0, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          5e-10};  // 5e-10: the third sample lies 4 x 10^9 s after the first
    for (double rate : bad) {
        // A new table for each rate keeps one rejected block from influencing the next check.
        SampleTable t;
        EXPECT_THROW(t.addFloatSamples(0, 0, "a", rate, samples, 3), OrvikError) << rate;
        EXPECT_THROW(t.addScaledIntSamples(0, 0, "a", rate, 24, ints, 3), OrvikError) << rate;
    }
    SampleTable t;
    // Shifts of -1 and 31 are both refused, although the rate is valid.
    EXPECT_THROW(t.addScaledIntSamples(0, 0, "a", 10, -1, ints, 3), OrvikError);
    EXPECT_THROW(t.addScaledIntSamples(0, 0, "a", 10, 31, ints, 3), OrvikError);
    // Nothing is stored for an empty block, whatever its rate.
    t.addFloatSamples(0, 0, "a", 0.0, samples, 0);
    // A negative count is treated as empty and does not throw.
    t.addFloatSamples(0, 0, "b", 10, samples, -5);
    t.finish();
    // Covers the two rejected shifts as well: a block that throws must not leave its channel name
    // behind.
    EXPECT_TRUE(t.channelNames().empty());
    EXPECT_EQ(t.rowCount(), 0U);
}

TEST(SampleTable, ClearEmptiesEverything) {
    SampleTable t;
    const float samples[4] = {1, 2, 3, 4};
    t.addFloatSamples(1, 0, "a", 10, samples, 4);
    t.finish();
    // Added after finish, so clear has to drop both the finished rows and a value still waiting to
    // be merged.
    t.addValue(2, 0, "b", 1);
    t.clear();
    t.finish();
    EXPECT_TRUE(t.channelNames().empty());
    EXPECT_EQ(t.rowCount(), 0U);
    t.addValue(3, 0, "c", 5);
    t.finish();
    EXPECT_EQ(t.channelNames(), std::vector<std::string>{"c"});
    EXPECT_EQ(t.rowCount(), 1U);
}

TEST(SampleTable, CancelledFinishLeavesAnEmptyTable) {
    SampleTable t;
    // Rates of 1000 and 999 give the two channels different stamps, so finish has real merging to
    // do, and enough of it to call the callback. Returning false from there cancels.
    std::vector<float> samples(3000000, 1.0F);
    t.addFloatSamples(0, 0, "a", 1000, samples.data(), static_cast<std::int32_t>(samples.size()));
    t.addFloatSamples(0, 0, "b", 999, samples.data(), static_cast<std::int32_t>(samples.size()));
    EXPECT_THROW(t.finish([](double) { return false; }), OrvikError);
    // A cancelled finish discards the data instead of leaving a partly merged table.
    EXPECT_EQ(t.rowCount(), 0U);
    EXPECT_TRUE(t.channelNames().empty());
}

TEST(TimeText, PadsNanosecondsToNineDigits) {
    EXPECT_EQ(timeText({12, 42}), "12.000000042");
    EXPECT_EQ(timeText({12, 500000}), "12.000500000");
    EXPECT_EQ(timeText({0, 0}), "0.000000000");
    // Nine digits is a minimum width: a larger nanosecond count is printed in full and is not
    // carried into the seconds.
    EXPECT_EQ(timeText({4294967295U, 4294967295U}), "4294967295.4294967295");
}

}  // namespace
