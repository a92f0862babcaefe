// A row source with derived columns after its own: its pages, pyramid and page statistics, and
// the statistics of ranges, against a table held whole that has the derived column as a channel
// of its own (made by a plain sample-and-hold walk), over several pages, on a source held whole
// and on one read page by page.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "common/orvik_error.h"
#include "derive/derived_column.h"
#include "table/range_statistics.h"
#include "tests/table/paged_source.h"

namespace {

// Channels a, b and c, and with derived the column z = a * 2 - b after them: a every row from row 40, b every third with a NaN now and then, c (not an input) every fifth; z
// holds each input's last value, has one where a or b has a sample, none before both have had one.
SampleTable fixture(std::size_t rows, bool derived) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-3, 3);
    SampleTable table;
    std::optional<double> a, b;
    for (std::size_t r = 0; r < rows; ++r) {
        const auto s = std::uint32_t(1000 + r / 1000), ns = std::uint32_t(r % 1000) * 1000000;
        bool input = false;
        const auto add = [&](const char* name, float v) { table.addValue(s, ns, name, v); };
        if (r >= 40) {
            const float v = std::round(noise(random) * 4) / 4;
            add("a", v);
            a = v;
            input = true;
        }
        if (r % 3 == 0) {
            const float v = r % 700 == 0 ? std::numeric_limits<float>::quiet_NaN() : noise(random);
            add("b", v);
            b = v;
            input = true;
        }
        if (r % 5 == 0) add("c", float(r % 11));
        if (derived && input && a && b) table.addValue(s, ns, "z", float(*a * 2 - *b));
    }
    table.finish();
    return table;
}

void expectSameStats(const ValueStats& x, const ValueStats& y) {
    EXPECT_EQ(x.count(), y.count());
    EXPECT_EQ(x.nan, y.nan);
    if (x.count() == 0 || y.count() == 0) return;
    EXPECT_EQ(x.mean, y.mean);
    EXPECT_EQ(x.m2, y.m2);
    EXPECT_EQ(x.min, y.min);
    EXPECT_EQ(x.max, y.max);
    EXPECT_EQ(x.first, y.first);
    EXPECT_EQ(x.last, y.last);
    EXPECT_EQ(x.rising, y.rising);
    EXPECT_EQ(x.falling, y.falling);
    EXPECT_TRUE(x.minTime == y.minTime && x.maxTime == y.maxTime);
    EXPECT_TRUE(x.firstTime == y.firstTime && x.lastTime == y.lastTime);
}

bool sameFloat(float x, float y) { return x == y || (x != x && y != y); }

TEST(DerivedColumn, PagesPyramidAndStatisticsAreThoseOfTheTableWithTheColumnAdded) {
    const std::size_t rows = 4 * RecordingIndex::pageRows + 1234;
    const RowSource expected(fixture(rows, true));
    const SampleTable base = fixture(rows, false);
    ASSERT_EQ(expected.channelNames(), (std::vector<std::string>{"a", "b", "c", "z"}));
    const DerivedDefinition definition = parseDerivedDefinition("z=a * 2 - b");

    const auto index = indexOf(base, 5000);
    int reads = 0;
    struct Shape {
        const char* name;
        std::shared_ptr<const RowSource> base;
    };
    const Shape shapes[] = {
        {"held whole", std::make_shared<const RowSource>(fixture(rows, false))},
        {"read on demand", std::make_shared<const RowSource>(index, fetchFrom(base, *index, reads), 1 << 20)},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::vector<double> told;
        std::vector<DerivedColumn::PageDone> pagesDone;
        auto column = DerivedColumn::make(
            *shape.base, definition, false,
            [&](double x) {
                told.push_back(x);
                return true;
            },
            [&](const DerivedColumn::PageDone& done) { pagesDone.push_back(done); });
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), 1.0);
        // Each page told as it was done, in order, with the extremes its statistics hold.
        ASSERT_EQ(pagesDone.size(), 5u);
        for (std::size_t p = 0; p < pagesDone.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p));
            const ValueStats want = expected.index().pageStats(3, p, p + 1);
            EXPECT_EQ(pagesDone[p].page, p);
            ASSERT_EQ(pagesDone[p].any, want.count() > 0);
            if (!pagesDone[p].any) continue;
            EXPECT_EQ(pagesDone[p].min, want.min);
            EXPECT_EQ(pagesDone[p].max, want.max);
            EXPECT_LE(nanosSinceEpoch(pagesDone[p].first), nanosSinceEpoch(pagesDone[p].last));
        }
        // Index-sized: far less than the column's values would take.
        EXPECT_LT(column->memoryBytes(), expected.valueCount(3) * sizeof(float));
        const RowSource source(shape.base, {column});
        ASSERT_EQ(source.channelNames(), expected.channelNames());
        ASSERT_EQ(source.rowCount(), expected.rowCount());
        ASSERT_EQ(source.pageCount(), 5u);
        EXPECT_EQ(source.valueCount(3), expected.valueCount(3));
        EXPECT_EQ(source.valueCount(0), expected.valueCount(0));

        // Every page, in an order that makes each start from what was kept of the pages before.
        for (std::size_t p : {3u, 0u, 4u, 1u, 2u}) {
            SCOPED_TRACE(p);
            const auto got = source.pin(p);
            const auto want = expected.pin(p);
            ASSERT_EQ(got->rows, want->rows);
            for (std::size_t r = 0; r < got->rows; ++r) {
                ASSERT_TRUE(got->times[r] == want->times[r]);
                for (std::size_t c = 0; c < 4; ++c) {
                    ASSERT_EQ(got->hasValue(r, c), want->hasValue(r, c)) << r << " " << c;
                    if (want->hasValue(r, c)) {
                        ASSERT_TRUE(sameFloat(got->value(r, c), want->value(r, c))) << r << " " << c;
                    }
                }
            }
        }
        // Cell by cell too, about z's first value (none before both inputs have had one).
        for (std::size_t r = 0; r < 40; ++r) {
            ASSERT_EQ(source.hasValue(r, 3), expected.hasValue(r, 3)) << r;
            if (expected.hasValue(r, 3)) {
                EXPECT_EQ(source.value(r, 3), expected.value(r, 3));
            }
        }
        EXPECT_FALSE(source.hasValue(0, 3));

        // The pyramid and the page statistics of z.
        const RowSource::ColumnIndex got = source.indexOf(3), want = expected.indexOf(3);
        EXPECT_EQ(got.column, 0u);
        ASSERT_EQ(got.index.levels(), want.index.levels());
        for (std::size_t level = 0; level < want.index.levels(); ++level) {
            ASSERT_EQ(got.index.bucketCount(level), want.index.bucketCount(level));
            for (std::size_t b = 0; b < want.index.bucketCount(level); ++b) {
                const auto flags = want.index.flags(level, 3, b);
                ASSERT_EQ(got.index.flags(level, 0, b), flags) << level << " " << b;
                const auto& x = got.index.bucket(level, 0, b);
                const auto& y = want.index.bucket(level, 3, b);
                if (flags & RecordingIndex::HasValue) {
                    EXPECT_TRUE(sameFloat(x.first, y.first) && sameFloat(x.last, y.last));
                }
                if (flags & RecordingIndex::HasNumber) {
                    EXPECT_TRUE(x.min == y.min && x.max == y.max);
                }
                ASSERT_TRUE(got.index.firstTime(level, b) == want.index.firstTime(level, b));
            }
        }
        for (std::size_t from = 0; from < 5; ++from)
            for (std::size_t to = from + 1; to <= 5; ++to) {
                SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
                expectSameStats(got.index.pageStats(0, from, to), want.index.pageStats(3, from, to));
            }
        // The base's own columns are the base's.
        EXPECT_EQ(&source.indexOf(1).index, &shape.base->index());

        // Statistics of random ranges, within a page and across several.
        std::mt19937 random(11);
        std::uniform_int_distribution<std::size_t> row(0, source.rowCount());
        for (int i = 0; i < 40; ++i) {
            std::size_t first = row(random), end = row(random);
            if (first > end) std::swap(first, end);
            if (i % 4 == 0) end = std::min(source.rowCount(), first + 3000);
            SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(end));
            const auto x = statisticsOver(source, {0, 3}, first, end);
            const auto y = statisticsOver(expected, {0, 3}, first, end);
            expectSameStats(x[0], y[0]);
            expectSameStats(x[1], y[1]);
        }
    }
    EXPECT_GT(reads, 0);
}

TEST(DerivedColumn, CancelledOrUnknownChannelsMakeNone) {
    const RowSource base(fixture(3 * RecordingIndex::pageRows, false));
    EXPECT_THROW(DerivedColumn::make(base, parseDerivedDefinition("z=a + nope")), DeriveError);
    int calls = 0;
    EXPECT_THROW(DerivedColumn::make(base, parseDerivedDefinition("z=a + b"), false, [&](double) { return ++calls < 2; }),
                 CancelledError);
}

}  // namespace
