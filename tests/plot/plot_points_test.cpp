// Which cells a selection picks per channel, and the points of a channel, against the plain
// definition: every cell asked of QItemSelection::contains, every key computed per row.
#include "plot/plot_points.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <atomic>
#include <new>
#include <random>

#include "plot/lod_points.h"
#include "table/dataset_model.h"
#include "tests/plot/plot_test_support.h"

namespace {

struct Rect {
    int top, left, bottom, right;
};

QItemSelection selectionOf(const QAbstractItemModel& m, const std::vector<Rect>& rects) {
    QItemSelection s;
    for (const Rect& r : rects) s.select(m.index(r.top, r.left), m.index(r.bottom, r.right));
    return s;
}

struct SpanCase {
    const char* what;
    std::vector<Rect> rects;
    std::vector<std::vector<RowSpan>> expected;  // per channel, 3 channels, 10 rows
};

void PrintTo(const SpanCase& c, std::ostream* os) {
    *os << c.what;
}

class SelectedRows : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SelectedRows, PerChannel) {
    QStandardItemModel m(10, 4);
    const SpanCase& c = GetParam();
    EXPECT_EQ(selectedRowsByChannel(selectionOf(m, c.rects), 3, 10), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectedRows,
    ::testing::Values(SpanCase{"nothing", {}, {{}, {}, {}}},
                      SpanCase{"time column only", {{0, 0, 9, 0}}, {{}, {}, {}}},
                      SpanCase{"whole column", {{0, 2, 9, 2}}, {{}, {{0, 9}}, {}}},
                      SpanCase{"block over time and two channels", {{2, 0, 4, 2}}, {{{2, 4}}, {{2, 4}}, {}}},
                      SpanCase{"overlapping and adjacent merge",
                               {{5, 1, 7, 1}, {1, 1, 2, 1}, {3, 1, 4, 1}, {6, 1, 8, 1}},
                               {{{1, 8}}, {}, {}}},
                      SpanCase{"gaps stay",
                               {{7, 3, 7, 3}, {1, 3, 1, 3}, {4, 3, 5, 3}},
                               {{}, {}, {{1, 1}, {4, 5}, {7, 7}}}}),
    [](const auto& info) {
        std::string n = info.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(SelectedRows, RangesBeyondTheTableCountForNothing) {
    // A selection taken over a larger model than the table (a stale selection) picks only cells
    // the table has.
    QStandardItemModel m(20, 8);
    const auto spans = selectedRowsByChannel(selectionOf(m, {{5, 2, 19, 7}, {12, 1, 15, 1}}), 3, 10);
    EXPECT_EQ(spans, (std::vector<std::vector<RowSpan>>{{}, {{5, 9}}, {{5, 9}}}));
}

TEST(PlotKey, SecondsPlusNanosecondsAsSeconds) {
    EXPECT_EQ(plotKey(SampleRow{1000, 500000000}), 1000.5);
    EXPECT_EQ(plotKey(SampleRow{0, 0}), 0.0);
    EXPECT_EQ(plotKey(SampleRow{4294967295u, 999999999u}), 999999999.0 / 1e9 + 4294967295.0);
    // Nanoseconds of a second or more stay as decoded and simply add.
    EXPECT_EQ(plotKey(SampleRow{1, 1500000000u}), 2.5);
}

struct Point {
    double key, value;
    bool operator==(const Point& o) const { return key == o.key && value == o.value; }
};

// The points the plot draws of column c, over more pixel columns than the table has rows: every
// value, as the level of detail gives it.
std::vector<Point> pointsOf(const RowSource& t, std::size_t c, const std::vector<RowSpan>* rows) {
    const double lower = plotKey(t.row(0)), upper = plotKey(t.row(t.rowCount() - 1));
    const PixelColumns columns{lower, upper, 1000000, lower, upper, 1000000};
    std::vector<Point> out;
    for (const LodPoint& p : lodPoints(t, c, rows, RowKeys{}, columns)) out.push_back({p.key, p.value});
    return out;
}

// Channels with gaps of their own, so that rows, present values and selected cells all differ.
std::shared_ptr<RowSource> gappyTable(std::mt19937& rng, int rows) {
    std::vector<Cell> cells;
    std::bernoulli_distribution present(0.6);
    std::uniform_real_distribution<float> value(-5, 5);
    for (int r = 0; r < rows; ++r)
        for (const char* ch : {"a", "b", "c"})
            if (present(rng))
                cells.push_back(
                    {std::uint32_t(1000 + r / 3), std::uint32_t(r % 3) * 333333333u, ch, value(rng)});
    return std::make_shared<RowSource>(tableOf(cells));
}

TEST(PlotPoints, WideEnoughEveryValueInRowOrder) {
    std::mt19937 rng(7);
    const std::shared_ptr<RowSource> source = gappyTable(rng, 200);
    const RowSource& t = *source;
    ASSERT_EQ(t.channelCount(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        std::vector<Point> expected;
        for (std::size_t r = 0; r < t.rowCount(); ++r)
            if (t.hasValue(r, c))
                expected.push_back(
                    {double(t.row(r).nanoseconds) / 1e9 + double(t.row(r).seconds), double(t.value(r, c))});
        EXPECT_EQ(pointsOf(t, c, nullptr), expected) << "channel " << c;
    }
}

TEST(PlotPoints, SelectedPointsMatchSelectionContainsPerCell) {
    // Small selections and large ones must pick exactly the cells QItemSelection::contains picks.
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        DataSetModel model;
        model.setSource(gappyTable(rng, 120));
        const RowSource& t = *model.source();
        const int rows = int(t.rowCount());
        const int ranges = round % 2 ? 2 : 12;
        const int maxHeight = round % 2 ? 4 : rows;
        std::vector<Rect> rects;
        std::uniform_int_distribution<int> row(0, rows - 1), col(0, 3), height(0, maxHeight);
        for (int k = 0; k < ranges; ++k) {
            const int top = row(rng), left = col(rng);
            rects.push_back(
                {top, left, std::min(rows - 1, top + height(rng)), std::min(3, left + col(rng) % 2)});
        }
        const QItemSelection selection = selectionOf(model, rects);
        const auto spans = selectedRowsByChannel(selection, 3, t.rowCount());
        for (std::size_t c = 0; c < 3; ++c) {
            std::vector<Point> expected;
            for (int r = 0; r < rows; ++r)
                if (t.hasValue(r, c) && selection.contains(model.index(r, int(c) + 1)))
                    expected.push_back({plotKey(t.row(r)), double(t.value(r, c))});
            EXPECT_EQ(pointsOf(t, c, &spans[c]), expected) << "round " << round << " channel " << c;
        }
    }
}

}  // namespace
