// The statistics table under the panels: each shown channel's exact statistics between cursors A
// and B, panel by panel, taken once the cursors rest, hidden channels left out, digital channels
// with edges instead of mean and RMS.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <limits>

#include "plot/plot_cursor.h"
#include "plot/plot_tools.h"
#include "table/range_statistics.h"
#include "tests/analysis/analysis_test_support.h"
#include "tests/plot/plot_test_support.h"

namespace {

// 40 s of a wave "v" (one NaN), a ramp "w", a digital "DIO1" toggling every 3 s and "slow" every
// 5 s, from 1000 s on.
std::shared_ptr<OpenRecording> recording() {
    std::vector<Cell> cells;
    for (std::uint32_t s = 0; s < 40; ++s) {
        const float v = s == 12 ? std::numeric_limits<float>::quiet_NaN() : float(std::sin(0.7 * s) * 3 + 0.5);
        cells.push_back({1000 + s, 0, "v", v});
        cells.push_back({1000 + s, 500000000, "w", float(s) * 0.25f});
        cells.push_back({1000 + s, 0, "DIO1", float((s / 3) % 2)});
        if (s % 5 == 0) cells.push_back({1000 + s, 250000000, "slow", float(s * s) - 100});
    }
    return recordingOf(tableOf(cells), {{"v", "V"}, {"w", "V"}, {"slow", "A"}});
}

QStringList rowNames(const QTableWidget& table) {
    QStringList out;
    for (int r = 0; r < table.rowCount(); ++r) out << table.verticalHeaderItem(r)->text();
    return out;
}

std::size_t columnOf(const RowSource& source, const std::string& name) {
    const auto& names = source.channelNames();
    return std::size_t(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(AnalysisStatistics, EachShownChannelsExactStatisticsBetweenTheCursorsOnceTheyRest) {
    AnalysisFixture w(recording());
    w->addChannels(0, {"v", "DIO1"});
    w->addPanel("Second");
    w->addChannels(1, {"slow", "w"});
    w->setTraceHidden(1, 1, true);
    const QTableWidget& table = w->statisticsTable();
    EXPECT_TRUE(w->statisticsDock().isVisible());
    QTest::qWait(200);
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_TRUE(w->statisticsNote().contains("cursor A")) << w->statisticsNote().toStdString();

    // B before A: the range is the same. The cursors moving do not take the statistics at once.
    PlotCursor& cursor = w->tools().cursor();
    cursor.click(1030.5);
    cursor.follow(1007.25);
    EXPECT_EQ(table.rowCount(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.rowCount() == 3; }, 5000));
    EXPECT_EQ(rowNames(table), (QStringList{"v", "DIO1", "slow"}));  // w is hidden
    EXPECT_EQ(table.item(0, 0)->text(), "Panel 1");
    EXPECT_EQ(table.item(1, 0)->text(), "");
    EXPECT_EQ(table.item(2, 0)->text(), "Second");

    // The rows whose keys lie within [1007.25, 1030.5], found by walking every row.
    const RowSource& source = *w->recording().rows;
    const RowKeys keys;
    std::size_t first = source.rowCount(), end = 0;
    for (std::size_t r = 0; r < source.rowCount(); ++r) {
        const double k = keys(source.row(r));
        if (k >= 1007.25 && k <= 1030.5) first = std::min(first, r), end = r + 1;
    }
    ASSERT_LT(first, end);
    const auto shown = w->statisticsBetween(1007.25, 1030.5);
    ASSERT_EQ(shown.size(), 3u);
    const QStringList headers = statisticsHeaders();
    for (int i = 0; i < 3; ++i) {
        const ChannelStatistics& got = shown[std::size_t(i)].channel;
        SCOPED_TRACE(got.name.toStdString());
        const ValueStats want = statisticsOver(source, columnOf(source, got.name.toStdString()), first, end);
        EXPECT_EQ(got.stats.count(), want.count());
        EXPECT_EQ(got.stats.nan, want.nan);
        EXPECT_EQ(got.stats.min, want.min);
        EXPECT_EQ(got.stats.max, want.max);
        EXPECT_EQ(got.stats.first, want.first);
        EXPECT_EQ(got.stats.last, want.last);
        EXPECT_EQ(got.stats.mean, want.mean);
        EXPECT_EQ(got.stats.m2, want.m2);
        EXPECT_EQ(got.stats.rising, want.rising);
        EXPECT_EQ(got.stats.falling, want.falling);
        EXPECT_EQ(got.minKey, keys(want.minTime));
        EXPECT_EQ(got.maxKey, keys(want.maxTime));
        // The table shows them as the cursor readout does.
        const QStringList cells = statisticsCells(got, [&](double key) { return w->keyText(key); });
        for (int c = 0; c < cells.size(); ++c)
            EXPECT_EQ(table.item(i, c + 1)->text(), cells[c]) << headers[c].toStdString();
    }
    // Against the values themselves: v from 1008 to 1030 s, 23 seconds less the NaN at 1012.
    const ChannelStatistics& v = shown[0].channel;
    EXPECT_EQ(v.stats.count(), 22u);
    double sum = 0, squares = 0;
    for (int s = 8; s <= 30; ++s) {
        if (s == 12) continue;
        const double x = float(std::sin(0.7 * s) * 3 + 0.5);
        sum += x, squares += x * x;
    }
    EXPECT_NEAR(v.stats.average(), sum / 22, 1e-12);
    EXPECT_NEAR(v.stats.rms(), std::sqrt(squares / 22), 1e-12);
    // slow: 1010.25, 1015.25, ..., 1030.25; its min at 1010.25.
    const ChannelStatistics& slow = shown[2].channel;
    EXPECT_EQ(slow.stats.count(), 5u);
    EXPECT_EQ(slow.stats.min, 0.f);
    EXPECT_EQ(slow.minKey, 1010.25);
    EXPECT_EQ(slow.stats.last, 800.f);

    // The digital channel: edges, no mean, RMS or std. DIO1 over 8..30 s: 0 until 9, then 1, 0 at
    // 12, ... its level changes at 9, 12, 15, 18, 21, 24, 27, 30.
    const int mean = int(headers.indexOf("Mean")) + 1, rising = int(headers.indexOf("Rising")) + 1;
    EXPECT_EQ(table.item(1, mean)->text(), "");
    EXPECT_EQ(table.item(1, rising)->text(), "4");
    EXPECT_EQ(table.item(1, rising + 1)->text(), "4");
    EXPECT_EQ(table.item(0, rising)->text(), "");
    EXPECT_NE(table.item(0, mean)->text(), "");

    // Showing w again brings it into the table, once things rest.
    w->setTraceHidden(1, 1, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.rowCount() == 4; }, 5000));
    EXPECT_EQ(rowNames(table), (QStringList{"v", "DIO1", "slow", "w"}));

    // Cursors off: the table empties and says how to get statistics.
    w->tools().cursorAction().setChecked(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.rowCount() == 0; }, 5000));
    EXPECT_TRUE(w->statisticsNote().contains("cursor A"));
}

// A range holding no row: counts of zero, every other cell empty.
TEST(AnalysisStatistics, ARangeBetweenTwoRowsHoldsNoValue) {
    AnalysisFixture w(recording());
    w->addChannels(0, {"slow"});
    w->tools().cursor().click(1001);
    w->tools().cursor().follow(1004);
    w->refreshStatistics();
    const QTableWidget& table = w->statisticsTable();
    ASSERT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.item(0, 1)->text(), "0");
    for (int c = 2; c < table.columnCount(); ++c) EXPECT_EQ(table.item(0, c)->text(), "") << c;
}

}  // namespace
