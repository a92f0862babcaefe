// The index of a recording too large to hold, against the table it indexes: pages read on demand
// give the table's rows and cells, the pyramid's points keep every column's extremes and draw a
// deep zoom from every value, and the searches the cursor makes find what a scan finds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "common/orvik_error.h"
#include "plot/lod_points.h"
#include "plot/plot_points.h"
#include "table/row_source.h"
#include "table/recording_index.h"
#include "tests/table/paged_source.h"

namespace {

// Three channels: a fast one with a NaN and an infinity, a slower one on other stamps, and one
// with a reading now and then; a pause of a minute in the middle.
SampleTable testTable(std::size_t blocks) {
    SampleTable table;
    std::mt19937 random(7);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint32_t seconds = 1000 + std::uint32_t(b) + (b >= blocks / 2 ? 60 : 0);
        std::vector<float> fast(1000), slow(300);
        for (float& v : fast) v = float(int(random() % 20001) - 10000) / 100.0f;
        for (float& v : slow) v = float(random() % 1000);
        if (b == 3) fast[17] = std::numeric_limits<float>::quiet_NaN();
        if (b == 5) fast[400] = std::numeric_limits<float>::infinity();
        table.addFloatSamples(seconds, 0, "a", 1000.0, fast.data(), std::int32_t(fast.size()));
        table.addFloatSamples(seconds, 1234567, "b", 300.0, slow.data(), std::int32_t(slow.size()));
        if (b % 7 == 0) table.addValue(seconds, 500000000, "c", float(b));
    }
    table.finish();
    return table;
}

TEST(RecordingIndex, PagesGiveTheTablesRowsAndCells) {
    const SampleTable table = testTable(40);
    ASSERT_GT(table.rowCount(), 5 * RecordingIndex::pageRows);
    for (std::size_t blockRows : {std::size_t(1000), std::size_t(8192), std::size_t(100000)}) {
        SCOPED_TRACE(blockRows);
        const auto index = indexOf(table, blockRows);
        EXPECT_EQ(index->rowCount(), table.rowCount());
        for (std::size_t c = 0; c < table.channelCount(); ++c) EXPECT_EQ(index->valueCount(c), table.valueCount(c));
        int reads = 0;
        RowSource paged(index, fetchFrom(table, *index, reads), 0);
        EXPECT_EQ(paged.channelNames(), table.channelNames());
        // Forwards, then backwards through a cache smaller than the table.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < table.rowCount(); ++i) {
                const std::size_t r = pass == 0 ? i : table.rowCount() - 1 - i;
                ASSERT_TRUE(paged.row(r) == table.row(r)) << r;
                for (std::size_t c = 0; c < table.channelCount(); ++c) {
                    ASSERT_EQ(paged.hasValue(r, c), table.hasValue(r, c)) << r << "," << c;
                    if (table.hasValue(r, c)) {
                        const float a = paged.value(r, c), b = table.value(r, c);
                        ASSERT_TRUE(a == b || (a != a && b != b)) << r << "," << c;
                    }
                }
            }
        }
        // Each page once going forwards; backwards, those the four cached pages leave out.
        EXPECT_EQ(paged.cachePages(), 4u);
        EXPECT_EQ(std::size_t(reads), 2 * index->pageCount() - 4);
        reads = 0;
        RowSource fresh(index, fetchFrom(table, *index, reads), 0);
        fresh.prefetch(0, 3);
        EXPECT_EQ(reads, 1);  // a run of pages in one read
        fresh.row(3 * RecordingIndex::pageRows);
        EXPECT_EQ(reads, 1);
    }
}

// The index as written to a file.
std::string bytesOf(const RecordingIndex& index) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    EXPECT_TRUE(index.write(file.get()));
    std::string bytes(static_cast<std::size_t>(std::ftell(file.get())), '\0');
    std::rewind(file.get());
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
    return bytes;
}

std::unique_ptr<RecordingIndex> readBack(const std::string& bytes, const std::vector<std::string>& columns) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
    std::fflush(file.get());
    std::rewind(file.get());
    return RecordingIndex::read(file.get(), columns);
}

void setWord(std::string& bytes, std::size_t word, std::uint64_t v) {
    std::memcpy(bytes.data() + 8 * word, &v, sizeof v);
}

// An index reads back as it was written; one whose row count, levels or lengths do not fit the
// file is refused before anything is allocated for its arrays.
TEST(RecordingIndex, ReadsBackOrRefusesWhatDoesNotFitTheFile) {
    const SampleTable table = testTable(20);
    const auto index = indexOf(table, 3000);
    const std::string good = bytesOf(*index);
    const auto back = readBack(good, table.channelNames());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->rowCount(), index->rowCount());
    ASSERT_EQ(back->levels(), index->levels());
    for (std::size_t p = 0; p < index->pageCount(); ++p) EXPECT_EQ(back->pageStart(p), index->pageStart(p));
    for (std::size_t l = 0; l < index->levels(); ++l)
        for (std::size_t c = 0; c < index->channelCount(); ++c)
            for (std::size_t b = 0; b < index->bucketCount(l); ++b) {
                ASSERT_EQ(back->flags(l, c, b), index->flags(l, c, b));
                ASSERT_EQ(std::memcmp(&back->bucket(l, c, b), &index->bucket(l, c, b), sizeof(RecordingIndex::Bucket)), 0);
            }

    // Words of the file: the row count, the columns, the levels, each column's values, then the
    // page starts' length.
    const std::size_t columns = table.channelCount();
    const std::size_t pageStartsLength = 3 + columns;
    // An index of no rows with every level an array may have, each of them empty.
    std::string empty(8 * (3 + columns), '\0');
    setWord(empty, 1, columns);
    setWord(empty, 2, 64);
    empty += std::string(8 * (2 + 64 * (2 + 2 * columns)), '\0');
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases = {{"cut short", good.substr(0, good.size() - 9)},
                               {"a row count of 2^40", good},
                               {"a row count of 2^40 and the page starts' length to match", good},
                               {"a row count of 2^62 and the page starts' length to match", good},
                               {"a level more", good},
                               {"a level less", good},
                               {"no rows and 64 levels", empty}};
    setWord(cases[1].bytes, 0, std::uint64_t(1) << 40);
    setWord(cases[2].bytes, 0, std::uint64_t(1) << 40);
    setWord(cases[2].bytes, pageStartsLength, (std::uint64_t(1) << 27) * columns);
    setWord(cases[3].bytes, 0, std::uint64_t(1) << 62);
    setWord(cases[3].bytes, pageStartsLength, (std::uint64_t(1) << 49) * columns);
    setWord(cases[4].bytes, 2, index->levels() + 1);
    setWord(cases[5].bytes, 2, index->levels() - 1);
    for (const Case& c : cases) EXPECT_FALSE(readBack(c.bytes, table.channelNames())) << c.name;
}

// Every value of a column between two keys, as drawing them all would take them.
struct Extremes {
    double min = std::numeric_limits<double>::infinity(), max = -std::numeric_limits<double>::infinity();
    bool nan = false;
    void take(double v) {
        if (v != v) {
            nan = true;
            return;
        }
        min = std::min(min, v);
        max = std::max(max, v);
    }
};

TEST(LodPoints, FewPointsThatKeepEveryExtremeAndDrawADeepZoomFromEveryValue) {
    const SampleTable table = testTable(40);
    const auto index = indexOf(table, 3000);
    int reads = 0;
    RowSource paged(index, fetchFrom(table, *index, reads));
    const RowKeys keys{table.row(0)};
    const double allLower = keys(table.row(0)), allUpper = keys(table.row(table.rowCount() - 1));
    for (std::size_t c = 0; c < table.channelCount(); ++c) {
        SCOPED_TRACE(c);
        // The whole recording in 800 columns: few points, the column's extremes among them.
        PixelColumns all{allLower, allUpper, 800, allLower, allUpper, 800};
        const std::vector<LodPoint> points = lodPoints(paged, c, nullptr, keys, all);
        EXPECT_LE(points.size(), std::size_t(5 * 800));
        Extremes want, got;
        table.forEachInColumn(c, [&](std::size_t, float v) { want.take(v); });
        for (const LodPoint& p : points) got.take(p.value);
        EXPECT_EQ(got.min, want.min);
        EXPECT_EQ(got.max, want.max);
        EXPECT_EQ(got.nan, want.nan);
        for (std::size_t i = 1; i < points.size(); ++i) ASSERT_LE(points[i - 1].key, points[i].key);
        // The graph starts and ends at the exact keys of the column's first and last values.
        std::size_t firstRow = table.rowCount(), lastRow = 0;
        table.forEachInColumn(c, [&](std::size_t r, float) {
            firstRow = std::min(firstRow, r);
            lastRow = r;
        });
        EXPECT_EQ(points.front().key, keys(table.row(firstRow)));
        EXPECT_EQ(points.back().key, keys(table.row(lastRow)));

        // A deep zoom (fewer values than columns): every value in view, at its own key.
        const double lower = keys(table.row(20000)), upper = keys(table.row(20400));
        PixelColumns deep{lower, upper, 2000, allLower, allUpper, 100};
        std::vector<LodPoint> inView;
        for (const LodPoint& p : lodPoints(paged, c, nullptr, keys, deep))
            if (p.key >= lower && p.key <= upper) inView.push_back(p);
        std::vector<LodPoint> every;
        table.forEachInColumn(c, [&](std::size_t r, float v) {
            const double k = keys(table.row(r));
            if (k >= lower && k <= upper) every.push_back({k, double(v)});
        });
        ASSERT_EQ(inView.size(), every.size());
        for (std::size_t i = 0; i < every.size(); ++i) {
            EXPECT_EQ(inView[i].key, every[i].key);
            EXPECT_TRUE(inView[i].value == every[i].value || (inView[i].value != inView[i].value && every[i].value != every[i].value));
        }
    }
}

TEST(LodPoints, SelectedRowsOnly) {
    const SampleTable table = testTable(40);
    const auto index = indexOf(table, 4096);
    int reads = 0;
    RowSource paged(index, fetchFrom(table, *index, reads));
    const RowKeys keys{};
    const std::vector<RowSpan> spans{{5, 130}, {7000, 30000}, {50001, 50001}, {60000, table.rowCount() - 1}};
    const double allLower = keys(table.row(0)), allUpper = keys(table.row(table.rowCount() - 1));
    PixelColumns columns{allLower, allUpper, 600, allLower, allUpper, 600};
    for (std::size_t c = 0; c < table.channelCount(); ++c) {
        SCOPED_TRACE(c);
        Extremes want, got;
        std::optional<std::size_t> first;
        for (const RowSpan& s : spans)
            for (std::size_t r = s.first; r <= s.last; ++r)
                if (table.hasValue(r, c)) {
                    want.take(table.value(r, c));
                    if (!first) first = r;
                }
        for (const LodPoint& p : lodPoints(paged, c, &spans, keys, columns)) got.take(p.value);
        EXPECT_EQ(got.min, want.min);
        EXPECT_EQ(got.max, want.max);
        EXPECT_EQ(firstValueRow(paged, c, &spans), first);
    }
}

TEST(LodPoints, CursorSearchesFindWhatAScanFinds) {
    const SampleTable table = testTable(40);
    const auto index = indexOf(table, 5000);
    int reads = 0;
    RowSource paged(index, fetchFrom(table, *index, reads));
    const RowKeys keys{};
    const std::vector<RowSpan> spans{{100, 9000}, {20000, 20000}, {40000, 41000}};
    // What a scan finds: for every row, each column's last value at or before it, in all rows and
    // in the spans.
    const auto inSpans = [&](std::size_t r) {
        return std::any_of(spans.begin(), spans.end(), [r](const RowSpan& x) { return x.first <= r && r <= x.last; });
    };
    std::vector<std::vector<std::optional<float>>> last[2];
    for (int s = 0; s < 2; ++s) {
        last[s].assign(table.channelCount(), std::vector<std::optional<float>>(table.rowCount()));
        for (std::size_t c = 0; c < table.channelCount(); ++c) {
            std::optional<float> value;
            for (std::size_t r = 0; r < table.rowCount(); ++r) {
                if (table.hasValue(r, c) && (s == 0 || inSpans(r))) value = table.value(r, c);
                last[s][c][r] = value;
            }
        }
    }
    std::mt19937 random(3);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t row = random() % table.rowCount();
        const double key = keys(table.row(row)) + (trial % 2 ? 1e-7 : 0.0);
        std::size_t want = row;
        while (want + 1 < table.rowCount() && keys(table.row(want + 1)) <= key) ++want;
        while (keys(table.row(want)) > key) --want;
        ASSERT_EQ(lastRowAtOrBefore(paged, keys, key), std::optional<std::size_t>(want)) << trial;
        for (std::size_t c = 0; c < table.channelCount(); ++c) {
            for (int s = 0; s < 2; ++s) {
                const std::optional<float> value = last[s][c][row];
                const std::optional<float> got = lastValueAtOrBefore(paged, c, s ? &spans : nullptr, row);
                ASSERT_EQ(got.has_value(), value.has_value()) << trial << "," << c;
                if (value) {
                    ASSERT_TRUE(*got == *value || (*got != *got && *value != *value)) << trial << "," << c;
                }
            }
        }
    }
    EXPECT_FALSE(lastRowAtOrBefore(paged, keys, keys(table.row(0)) - 1));
}

}  // namespace
