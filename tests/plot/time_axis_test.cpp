// The Plot menu's time axes: keys counted exactly from the first plotted time stamp, wall-clock
// ticks at any zoom, and the default axis left exactly as the plot builder makes it.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QAction>
#include <QActionGroup>
#include <QRegularExpression>
#include <QTableView>
#include <set>

#include "app/sample_view.h"
#include "plot/plot_pane.h"
#include "plot/table_menu.h"
#include "plot/plot_points.h"
#include "plot/plot_tools.h"
#include "plot/wall_clock_ticker.h"
#include "tests/plot/plot_test_support.h"

namespace {

constexpr std::uint32_t newYear2026 = 1767225600;  // 2026-01-01 00:00:00 UTC

// One channel sampled at 10 MS/s from 2026-01-01 00:00:00.000000100, the way the reader adds it.
SampleTable fastTable(int samples) {
    SampleTable t;
    std::vector<float> values(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) values[static_cast<std::size_t>(i)] = float(i);
    // Sample i is stamped 100 + 100 * i nanoseconds after the full second and has the value i, so
    // a plotted value tells which row it came from.
    t.addFloatSamples(newYear2026, 100, "fast", 1e7, values.data(), samples);
    t.finish();
    return t;
}

void choose(PlotWindow& w, TimeAxisMode mode) {
    w.window.plot().tools().modeAction(mode).trigger();
}

TEST(TimeAxis, AbsoluteSecondsIsTheDefaultAndChangesNothing) {
    PlotWindow w(fastTable(50));
    PlotTools& tools = w.window.plot().tools();
    EXPECT_EQ(tools.timeAxisMode(), TimeAxisMode::AbsoluteSeconds);
    EXPECT_TRUE(tools.modeAction(TimeAxisMode::AbsoluteSeconds).isChecked());
    EXPECT_TRUE(tools.modeAction(TimeAxisMode::AbsoluteSeconds).actionGroup()->isExclusive());

    w.window.plotChannels(false);
    const auto absolute = graphsOf(w.plot());
    const RowSource& table = *w.window.dataModel().source();
    ASSERT_EQ(absolute.size(), 1U);
    ASSERT_EQ(absolute[0].keys.size(), table.rowCount());
    for (std::size_t r = 0; r < table.rowCount(); ++r) EXPECT_EQ(absolute[0].keys[r], plotKey(table.row(r)));
    EXPECT_EQ(w.plot().xAxis->label(), "Time");
    // dynamicCast gives a null pointer for any other kind of ticker, so false here means no
    // wall-clock labels.
    EXPECT_FALSE(w.plot().xAxis->ticker().dynamicCast<WallClockTicker>());

    // There and back again: the same plot as before.
    choose(w, TimeAxisMode::DateAndTime);
    choose(w, TimeAxisMode::AbsoluteSeconds);
    EXPECT_EQ(graphsOf(w.plot()), absolute);
    EXPECT_EQ(w.plot().xAxis->label(), "Time");
    EXPECT_FALSE(w.plot().xAxis->ticker().dynamicCast<WallClockTicker>());
    EXPECT_EQ(w.plot().xAxis->range(), QCPRange(absolute[0].keys.front(), absolute[0].keys.back()));
}

TEST(TimeAxis, RelativeKeysKeepNeighbouringSamplesAtTenMegasamplesApart) {
    PlotWindow w(fastTable(2000));
    w.window.plotChannels(false);
    // Absolute seconds in 2026 are 2.4e-7 apart: neighbouring samples share keys.
    const auto absolute = graphsOf(w.plot())[0].keys;
    // The set drops equal keys. 2000 samples span about 0.0002 s, room for only some 840 distinct
    // doubles at that spacing.
    EXPECT_LT(std::set<double>(absolute.begin(), absolute.end()).size(), absolute.size());

    choose(w, TimeAxisMode::RelativeToStart);
    const auto graphs = graphsOf(w.plot());
    ASSERT_EQ(graphs.size(), 1U);
    const auto& keys = graphs[0].keys;
    const RowSource& table = *w.window.dataModel().source();
    ASSERT_EQ(keys.size(), 2000U);
    EXPECT_EQ(keys[0], 0.0);
    for (std::size_t i = 1; i < keys.size(); ++i) {
        // Exactly the nanoseconds from the first stamp, and about 1e-7 s per sample (the reader's
        // stamps are whole nanoseconds, so a step may be a nanosecond short).
        const std::int64_t nanos = (std::int64_t(table.row(i).seconds) - newYear2026) * 1000000000 +
                                   std::int64_t(table.row(i).nanoseconds) - 100;
        // The difference is taken in whole nanoseconds and divided once, so the keys can be
        // compared exactly; seconds turned into doubles first would already be rounded to steps of
        // about 2.4e-7.
        ASSERT_EQ(keys[i], double(nanos) / 1e9) << i;
        ASSERT_NEAR(keys[i] - keys[i - 1], 1e-7, 1.01e-9) << i;
    }
    EXPECT_EQ(graphs[0].values, graphsOf(w.plot())[0].values);
    EXPECT_EQ(w.plot().xAxis->label(), "Time (s) from 2026-01-01 00:00:00.000000100 UTC");
    EXPECT_EQ(w.plot().xAxis->range(), QCPRange(0, keys.back()));
}

TEST(TimeAxis, ChangingTheAxisRedrawsTheLastCommandsPoints) {
    PlotWindow w(denseTable({"A", "B"}, 10));
    // A gets rows 3 to 5 and B rows 7 and 8. Relative keys are then 0, 1, 2 for A and 4, 5 for B:
    // both graphs share the origin at row 3 and keep their distance in time.
    w.selectCells(3, 1, 5, 1);
    w.selectCells(7, 2, 8, 2);
    w.run("on_actionPlot_Selected_triggered");
    const auto before = graphsOf(w.plot());
    // A new selection alone does not change what is plotted.
    w.window.samples().view().clearSelection();
    choose(w, TimeAxisMode::RelativeToStart);
    auto after = graphsOf(w.plot());
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t g = 0; g < after.size(); ++g) {
        EXPECT_EQ(after[g].name, before[g].name);
        EXPECT_EQ(after[g].values, before[g].values);
        for (double& k : after[g].keys) k += 3;  // the first plotted stamp is row 3, at 3 s
        EXPECT_EQ(after[g].keys, before[g].keys);
    }
    EXPECT_EQ(w.plot().xAxis->label(), "Time (s) from 1970-01-01 00:00:03.000000000 UTC");
    for (int g = 0; g < w.plot().graphCount(); ++g)
        EXPECT_EQ(w.plot().graph(g)->pen().color(), plotColour(g));
}

TEST(TimeAxis, ANewChoiceKeepsTheStretchOfTimeTheUserZoomedTo) {
    PlotWindow w(denseTable({"A"}, 100));
    w.window.plotChannels(false);
    w.plot().xAxis->setRange(40, 60);
    w.plot().yAxis->setRange(-5, 5);
    // The zoomed range is carried over as a stretch of time. With the origin at 0 s both axes use
    // the same numbers, so 40 to 60 must come back as it was and not jump to the full 0 to 99.
    choose(w, TimeAxisMode::DateAndTime);
    EXPECT_EQ(w.plot().xAxis->range(), QCPRange(40, 60));  // the first stamp is at 0 s
    EXPECT_EQ(w.plot().yAxis->range(), QCPRange(-5, 5));
    EXPECT_EQ(w.plot().xAxis->label(), "Time (UTC)");
}

TEST(TimeAxis, ChoosingBeforeAnyPlotOnlyTakesEffectWithTheNextCommand) {
    PlotWindow w(denseTable({"A"}, 3));
    // The mode is only remembered here: there is no last command to redraw, so the plot stays
    // hidden and without graphs until plotChannels applies it.
    choose(w, TimeAxisMode::RelativeToStart);
    EXPECT_FALSE(w.plot().isVisible());
    EXPECT_EQ(w.plot().graphCount(), 0);
    w.window.plotChannels(false);
    EXPECT_EQ(graphsOf(w.plot())[0].keys, (std::vector<double>{0, 1, 2}));
}

// Labels of the wall-clock ticker over key ranges counted from an origin.
struct TickCase {
    const char* what;
    std::int64_t origin;  // nanoseconds since 1970
    double lower, upper;
    // Expected tick positions, in seconds from origin like the range; the labels show origin plus
    // tick as clock time.
    std::vector<double> ticks;
    QStringList labels;
};

TEST(WallClockTicker, LabelsAsManyDigitsAsTheZoomNeeds) {
    constexpr std::int64_t s = 1000000000;
    const std::int64_t start = std::int64_t(newYear2026) * s;
    // Ticks sit on round clock times, not on round keys. In the half-second case the origin is
    // 12:00:00.25, so the first mark in range, 12:00:01.0, has key 0.75. In the day case
    // 2026-01-01 is day 20454 since 1970, the next multiple of five is 20455, and the first tick
    // lands one day in; steps of whole days drop the clock time from the label.
    const TickCase cases[] = {
        {"ten megasamples per second",
         start + 100,
         0,
         3e-7,
         {0, 1e-7, 2e-7, 3e-7},
         {"00:00:00.0000001\n2026-01-01", "00:00:00.0000002\n2026-01-01", "00:00:00.0000003\n2026-01-01",
          "00:00:00.0000004\n2026-01-01"}},
        {"microseconds",
         start,
         0,
         4e-6,
         {0, 1e-6, 2e-6, 3e-6, 4e-6},
         {"00:00:00.000000\n2026-01-01", "00:00:00.000001\n2026-01-01", "00:00:00.000002\n2026-01-01",
          "00:00:00.000003\n2026-01-01", "00:00:00.000004\n2026-01-01"}},
        {"half seconds fall on the clock, not on the origin",
         start + 12 * 3600 * s + s / 4,
         0.5,
         2.5,
         {0.75, 1.25, 1.75, 2.25},
         {"12:00:01.0\n2026-01-01", "12:00:01.5\n2026-01-01", "12:00:02.0\n2026-01-01",
          "12:00:02.5\n2026-01-01"}},
        {"hours",
         start - 30 * 60 * s,
         0,
         3 * 3600,
         {1800, 5400, 9000},
         {"00:00:00\n2026-01-01", "01:00:00\n2026-01-01", "02:00:00\n2026-01-01"}},
        // Five-day steps count from 1970 like every other step.
        {"days", start, 0, 10 * 86400.0, {86400.0, 6 * 86400.0}, {"2026-01-02", "2026-01-07"}},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.what);
        WallClockTicker ticker(c.origin);
        QVector<double> ticks, subTicks;
        QVector<QString> labels;
        // The same format 'g' and precision 6 go in for each case, yet the clock times carry none,
        // one, six or seven decimals: the digits follow from the tick step.
        ticker.generate(QCPRange(c.lower, c.upper), QLocale::c(), 'g', 6, ticks, &subTicks, &labels);
        ASSERT_EQ(ticks.size(), int(c.ticks.size()));
        // A tolerance of 1e-12 s allows for rounding while staying far below the finest step, 1e-7
        // s.
        for (int i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[std::size_t(i)], 1e-12) << i;
        EXPECT_EQ(QStringList(labels.toList()), c.labels);
    }
}

TEST(WallClockTicker, FarKeysGetNoTicksInsteadOfOverflowing) {
    // The origin is the last second an unsigned 32-bit stamp can hold, about 4.3e18 ns, which
    // still fits a signed 64-bit count. The range does not: 1e300 s has no 64-bit nanosecond
    // value, and converting such a double is undefined in C++, so no ticks may come from it.
    WallClockTicker ticker(std::int64_t(4294967295) * 1000000000);
    QVector<double> ticks;
    QVector<QString> labels;
    ticker.generate(QCPRange(-1e300, 1e300), QLocale::c(), 'g', 6, ticks, nullptr, &labels);
    EXPECT_TRUE(ticks.isEmpty());
}

TEST(TimeAxis, DateAndTimeTicksOnTheShownPlot) {
    PlotWindow w(fastTable(40));
    choose(w, TimeAxisMode::DateAndTime);
    w.window.plotChannels(false);
    QCustomPlot& p = w.plot();
    const auto ticker = p.xAxis->ticker().dynamicCast<WallClockTicker>();
    ASSERT_TRUE(ticker);
    EXPECT_EQ(ticker->originNanos(), std::int64_t(newYear2026) * 1000000000 + 100);
    // Ticks and labels are worked out during a replot, so without it the vector read next could be
    // stale or empty.
    p.replot();
    const QVector<QString> labels = p.xAxis->tickVectorLabels();
    ASSERT_FALSE(labels.isEmpty());
    // 40 samples span 3.9 microseconds: whole microseconds, with six digits, as many as fit.
    const QRegularExpression microseconds("^00:00:00\\.00000[1-4]\n2026-01-01$");
    // The stamps run from 0.1 to 4.0 microseconds past midnight, so the whole microseconds in
    // range are 1 to 4.
    for (const QString& label : labels)
        EXPECT_TRUE(microseconds.match(label).hasMatch()) << label.toStdString();
    // The labels have the same width, so text order is time order; the set then shows that no two
    // ticks read alike.
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
    EXPECT_EQ(std::set<QString>(labels.begin(), labels.end()).size(), std::size_t(labels.size()));
    // Values and colours are those of the default axis.
    EXPECT_EQ(p.graph(0)->pen().color(), plotColour(0));
    EXPECT_EQ(graphsOf(p)[0].values.back(), 39.0);
}

}  // namespace
