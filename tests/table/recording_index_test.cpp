// The index of a recording too large to hold, against the table it indexes: pages read on demand
// give the table's rows and cells, the pyramid's points keep every column's extremes and draw a
// deep zoom from every value, and the searches the cursor makes find what a scan finds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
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

// A run of values taken at once leaves the bucket as taking them one by one does, to the sign of
// a zero: NaN and infinities among them, runs on their own and after others.
TEST(RecordingIndex, ARunTakenAtOnceIsTheValuesOneByOne) {
    std::mt19937 random(9);
    const float odd[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 2.0f, -2.0f};
    for (int trial = 0; trial < 2000; ++trial) {
        RecordingIndex::Bucket one, run;
        std::uint8_t oneFlags = 0, runFlags = 0;
        for (int part = 0; part < 1 + trial % 3; ++part) {
            std::vector<float> values(1 + random() % 70);
            for (float& v : values) v = random() % 2 ? odd[random() % 7] : float(int(random() % 7) - 3);
            for (float v : values) RecordingIndex::take(one, oneFlags, v);
            RecordingIndex::takeRun(run, runFlags, values.data(), values.size());
        }
        ASSERT_EQ(oneFlags, runFlags) << trial;
        ASSERT_EQ(std::memcmp(&one, &run, sizeof one), 0) << trial;
    }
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

std::uint64_t wordOf(const std::string& bytes, std::size_t word) {
    std::uint64_t v = 0;
    std::memcpy(&v, bytes.data() + 8 * word, sizeof v);
    return v;
}

// Every level, time, page and statistic of two indexes of the same rows.
void expectSameIndex(const RecordingIndex& a, const RecordingIndex& b) {
    ASSERT_EQ(a.rowCount(), b.rowCount());
    ASSERT_EQ(a.levels(), b.levels());
    ASSERT_EQ(a.pageCount(), b.pageCount());
    for (std::size_t c = 0; c < a.channelCount(); ++c) EXPECT_EQ(a.valueCount(c), b.valueCount(c));
    for (std::size_t p = 0; p < a.pageCount(); ++p) {
        EXPECT_EQ(a.pageStart(p), b.pageStart(p));
        EXPECT_EQ(a.pageTime(p), b.pageTime(p));
    }
    for (std::size_t l = 0; l < a.levels(); ++l) {
        ASSERT_EQ(a.bucketCount(l), b.bucketCount(l));
        for (std::size_t k = 0; k < a.bucketCount(l); ++k) {
            ASSERT_EQ(a.firstTime(l, k), b.firstTime(l, k));
            ASSERT_EQ(a.lastTime(l, k), b.lastTime(l, k));
            for (std::size_t c = 0; c < a.channelCount(); ++c) {
                ASSERT_EQ(a.flags(l, c, k), b.flags(l, c, k)) << l << "," << c << "," << k;
                ASSERT_EQ(std::memcmp(&a.bucket(l, c, k), &b.bucket(l, c, k), sizeof(RecordingIndex::Bucket)), 0)
                    << l << "," << c << "," << k;
            }
        }
    }
    ASSERT_EQ(a.statsLevels(), b.statsLevels());
    for (std::size_t c = 0; c < a.channelCount(); ++c)
        for (std::size_t first = 0; first < a.pageCount(); first += 3)
            for (std::size_t end = first + 1; end <= a.pageCount(); end += 2) {
                const ValueStats x = a.pageStats(c, first, end), y = b.pageStats(c, first, end);
                ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << c << "," << first << "," << end;
            }
}

// An index whose lowest level is made on demand, built from blocks of any size or read back from
// its file, is the index held whole: every bucket, time and statistic. It reads a page for its
// lowest level only when asked for one of the page's buckets, and once.
TEST(RecordingIndex, OnDemandAndReadBackAreTheHeldIndex) {
    std::vector<SampleTable> tables;
    tables.push_back(testTable(40));  // many pages
    tables.push_back(testTable(1));   // one page
    SampleTable few;                  // one bucket
    const std::vector<float> values = {1, 2, std::numeric_limits<float>::quiet_NaN(), -4, 5};
    few.addFloatSamples(1000, 0, "a", 1000.0, values.data(), std::int32_t(values.size()));
    few.finish();
    tables.push_back(std::move(few));
    // Two channels on the same stamps, full but for the rows of a third between them now and
    // then: long runs of rows, cut by blocks, buckets and gaps anywhere in a word.
    SampleTable dense;
    std::mt19937 random(3);
    for (std::uint32_t b = 0; b < 9; ++b) {
        std::vector<float> x(1000), y(1000);
        for (float& v : x) v = float(int(random() % 2001) - 1000) / 8.0f;
        for (float& v : y) v = float(random() % 7) - 3.0f;
        if (b == 4) x[999] = std::numeric_limits<float>::quiet_NaN();
        if (b == 6) y[100] = -std::numeric_limits<float>::infinity();
        dense.addFloatSamples(1000 + b, 0, "x", 1000.0, x.data(), std::int32_t(x.size()));
        dense.addFloatSamples(1000 + b, 0, "y", 1000.0, y.data(), std::int32_t(y.size()));
        for (std::uint32_t at = 61; at < 1000; at += 97) dense.addValue(1000 + b, at * 1000000 + 500000, "z", float(at));
    }
    dense.finish();
    tables.push_back(std::move(dense));
    for (const SampleTable& table : tables) {
        SCOPED_TRACE(table.rowCount());
        const auto held = indexOf(table, 3000);
        struct Case {
            const char* name;
            std::shared_ptr<RecordingIndex> index;
        };
        std::vector<Case> cases = {{"built on demand", indexOf(table, 3000, RecordingIndex::BaseLevel::OnDemand)},
                                   {"in blocks of one row", indexOf(table, 1, RecordingIndex::BaseLevel::OnDemand)},
                                   {"read back", std::shared_ptr<RecordingIndex>(readBack(bytesOf(*held), table.channelNames()))},
                                   {"read back from on demand",
                                    std::shared_ptr<RecordingIndex>(readBack(bytesOf(*indexOf(
                                        table, 1000, RecordingIndex::BaseLevel::OnDemand)), table.channelNames()))}};
        if (table.rowCount() > 10000) cases.erase(cases.begin() + 1);  // (one row at a time is slow)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(c.index);
            int reads = 0;
            c.index->setPageReader(pagesOf(table, reads));
            const std::size_t last = c.index->pageCount() - 1;
            EXPECT_FALSE(c.index->baseHeld(last));
            c.index->flags(0, 0, c.index->bucketCount(0) - 1);
            EXPECT_TRUE(c.index->baseHeld(last));
            EXPECT_EQ(reads, 1);
            expectSameIndex(*held, *c.index);
            EXPECT_EQ(std::size_t(reads), c.index->pageCount());
        }
    }
}

// A page whose rows cannot be read, or do not come as many as the index holds, gives no buckets;
// asked again, it is read again.
TEST(RecordingIndex, OnDemandPagesThatCannotBeRead) {
    const SampleTable table = testTable(10);
    const auto index = indexOf(table, 3000, RecordingIndex::BaseLevel::OnDemand);
    EXPECT_THROW(index->bucket(0, 0, 0), OrvikError);  // no reader
    int reads = 0;
    const RecordingIndex::PageReader good = pagesOf(table, reads);
    struct Case {
        const char* name;
        RecordingIndex::PageReader reader;
    };
    const std::vector<Case> cases = {
        {"fails", [](std::size_t, const std::function<void(const RowBlockView&)>&) { throw OrvikError("gone"); }},
        {"gives fewer rows",
         [&](std::size_t, const std::function<void(const RowBlockView&)>& use) {
             FlatBlock block(table, 0, 100);
             use(block.view);
         }},
        {"gives more rows", [&](std::size_t p, const std::function<void(const RowBlockView&)>& use) {
             good(p, use);
             good(p, use);
         }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        index->setPageReader(c.reader);
        EXPECT_THROW(index->flags(0, 1, 3), OrvikError);
        EXPECT_FALSE(index->baseHeld(0));
    }
    index->setPageReader(good);
    const auto held = indexOf(table, 3000);
    expectSameIndex(*held, *index);
}

// An index reads back as it was written; one whose row count, levels or lengths do not fit the
// file or what its parts unpack to, or one with a damaged part, is refused before anything is
// allocated for its arrays.
TEST(RecordingIndex, ReadsBackOrRefusesWhatDoesNotFitTheFile) {
    const SampleTable table = testTable(20);
    const auto index = indexOf(table, 3000);
    const std::string good = bytesOf(*index);
    ASSERT_TRUE(readBack(good, table.channelNames()));

    // Words of the file: the row count, the columns, the levels, each column's values, the number
    // of parts, then each part's length.
    const std::size_t columns = table.channelCount();
    const std::size_t counts = 3, parts = 3 + columns, lengths = 4 + columns;
    const auto levelsFor = [](std::uint64_t rows) {
        std::size_t levels = 1;
        for (std::uint64_t b = (rows + 127) / 128; b > 1; b = (b + 3) / 4) ++levels;
        return std::uint64_t(levels);
    };
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
    };
    const std::uint64_t rows = index->rowCount();
    const std::vector<Case> cases = {
        {"cut short", [](std::string& b) { b.resize(b.size() - 9); }},
        {"a row count of 2^40", [](std::string& b) { setWord(b, 0, std::uint64_t(1) << 40); }},
        {"a row count of 2^40, its levels to match",
         [&](std::string& b) {
             setWord(b, 0, std::uint64_t(1) << 40);
             setWord(b, 2, levelsFor(std::uint64_t(1) << 40));
         }},
        {"a row count of 2^62, its levels to match",
         [&](std::string& b) {
             setWord(b, 0, std::uint64_t(1) << 62);
             setWord(b, 2, levelsFor(std::uint64_t(1) << 62));
         }},
        {"a bucket's rows less", [&](std::string& b) { setWord(b, 0, rows - 128); }},
        {"a level more", [&](std::string& b) { setWord(b, 2, index->levels() + 1); }},
        {"a level less", [&](std::string& b) { setWord(b, 2, index->levels() - 1); }},
        {"more values than rows", [&](std::string& b) { setWord(b, counts + 1, rows + 1); }},
        {"a part more", [&](std::string& b) { setWord(b, parts, 3 + 2 * columns); }},
        {"a part's length past the end", [&](std::string& b) { setWord(b, lengths + 2, std::uint64_t(1) << 62); }},
        {"two parts' lengths changed",
         [&](std::string& b) {
             setWord(b, lengths + 2, wordOf(b, lengths + 2) + 1);
             setWord(b, lengths + 3, wordOf(b, lengths + 3) - 1);
         }},
        {"the last byte", [](std::string& b) { b.back() ^= 0x01; }},
        {"no rows and 64 levels",
         [&](std::string& b) {
             b.assign(8 * (6 + 3 * columns), '\0');
             setWord(b, 1, columns);
             setWord(b, 2, 64);
             setWord(b, parts, 2 + 2 * columns);
         }},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        c.change(bytes);
        EXPECT_FALSE(readBack(bytes, table.channelNames())) << c.name;
    }
    // A bit changed in the middle of any part.
    std::size_t at = 8 * (lengths + 2 + 2 * columns);
    for (std::size_t part = 0; part < 2 + 2 * columns; ++part) {
        const std::size_t length = wordOf(good, lengths + part);
        for (std::uint8_t bit : {0x01, 0x10, 0x80}) {
            std::string bytes = good;
            bytes[at + length / 2] ^= char(bit);
            EXPECT_FALSE(readBack(bytes, table.channelNames())) << "part " << part << ", bit " << int(bit);
        }
        at += length;
    }
    EXPECT_EQ(at, good.size());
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
    for (const auto base : {RecordingIndex::BaseLevel::Held, RecordingIndex::BaseLevel::OnDemand}) {
        SCOPED_TRACE(base == RecordingIndex::BaseLevel::Held ? "held" : "on demand");
        int reads = 0;
        const auto source = pagedSource(table, 3000, base, reads);
        const RowSource& paged = *source;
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
}

TEST(LodPoints, SelectedRowsOnly) {
    const SampleTable table = testTable(40);
    for (const auto base : {RecordingIndex::BaseLevel::Held, RecordingIndex::BaseLevel::OnDemand}) {
        SCOPED_TRACE(base == RecordingIndex::BaseLevel::Held ? "held" : "on demand");
        int reads = 0;
        const auto source = pagedSource(table, 4096, base, reads);
        const RowSource& paged = *source;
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
}

TEST(LodPoints, CursorSearchesFindWhatAScanFinds) {
    const SampleTable table = testTable(40);
    for (const auto base : {RecordingIndex::BaseLevel::Held, RecordingIndex::BaseLevel::OnDemand}) {
        SCOPED_TRACE(base == RecordingIndex::BaseLevel::Held ? "held" : "on demand");
        int reads = 0;
        const auto source = pagedSource(table, 5000, base, reads);
        const RowSource& paged = *source;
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
}

}  // namespace
