// A digital channel shown one bit per lane: a lane of steps per bit of its word on an axis of its
// own, ticked with the bit numbers; hidden, toggled per channel or per panel, and kept by layouts.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QFile>

#include "tests/analysis/analysis_test_support.h"
#include "tests/fixture_writer.h"
#include "tests/plot/plot_test_support.h"

namespace {

// A word of four bits, (5 r) mod 16 in row r, and a volt channel, a second apart.
int wordAt(int r) { return (5 * r) % 16; }

std::shared_ptr<OpenRecording> words() {
    std::vector<Cell> cells;
    for (int r = 0; r < 40; ++r) {
        cells.push_back({std::uint32_t(r), 0, "a", float(r)});
        cells.push_back({std::uint32_t(r), 0, "DIO1", float(wordAt(r))});
    }
    return recordingOf(tableOf(cells), {{"a", "V"}});
}

TEST(AnalysisBits, ADigitalChannelShownBitByBitHasALaneOfStepsPerBitLabelledWithItsNumber) {
    AnalysisFixture w(words());
    w->addChannels(0, {"a", "DIO1"});
    w->setTraceBits(0, 1, true);
    const AnalysisWindow::Trace& trace = w->panel(0).traces[1];
    EXPECT_EQ(trace.graph, nullptr);
    ASSERT_EQ(trace.lanes.size(), 4u);
    QCPAxis* axis = w->laneAxis(0, 1);
    ASSERT_NE(axis, nullptr);
    EXPECT_NE(axis, w->valueAxis(0, "V"));
    EXPECT_EQ(w->laneAxis(0, 0), nullptr);
    const auto ticker = qSharedPointerDynamicCast<QCPAxisTickerText>(axis->ticker());
    ASSERT_TRUE(ticker);
    EXPECT_EQ(ticker->ticks().values(), (QList<QString>{"0", "1", "2", "3"}));
    EXPECT_EQ(axis->range(), QCPRange(0, 4));
    const QColor colour = w->channelModel().find("DIO1")->colour;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const QCPGraph& lane = *trace.lanes[std::size_t(k)];
        EXPECT_EQ(lane.lineStyle(), QCPGraph::lsStepLeft);
        EXPECT_EQ(lane.pen().color(), colour);
        EXPECT_EQ(lane.valueAxis(), axis);
        // Every sample, high in the upper part of the lane where the bit is set.
        ASSERT_EQ(lane.data()->size(), 40);
        for (auto p = lane.data()->constBegin(); p != lane.data()->constEnd(); ++p) {
            const bool set = (wordAt(int(std::lround(p->key))) >> k) & 1;
            EXPECT_NEAR(p->value, k + (set ? 0.85 : 0.15), 1e-9) << p->key;
        }
    }
    // Autoscale leaves the lanes where they are; the volts still follow the view.
    w->plot().xAxis->setRange(10, 20);
    w->plot().replot();
    EXPECT_EQ(axis->range(), QCPRange(0, 4));
    EXPECT_LT(w->valueAxis(0, "V")->range().upper, 25);

    w->setTraceHidden(0, 1, true);
    for (const QCPGraph* lane : trace.lanes) EXPECT_FALSE(lane->visible());
    w->setTraceHidden(0, 1, false);
    for (const QCPGraph* lane : trace.lanes) EXPECT_TRUE(lane->visible());

    // Off again: one line of steps on the axis of its unit, the lanes' axis gone.
    w->setTraceBits(0, 1, false);
    EXPECT_TRUE(trace.lanes.empty());
    ASSERT_NE(trace.graph, nullptr);
    EXPECT_EQ(trace.graph->lineStyle(), QCPGraph::lsStepLeft);
    EXPECT_EQ(w->laneAxis(0, 1), nullptr);
    EXPECT_EQ(w->panel(0).axes.size(), 2u);
    EXPECT_FALSE(qSharedPointerDynamicCast<QCPAxisTickerText>(w->panel(0).rect->axis(QCPAxis::atLeft)->ticker()));

    // The panel's toggle takes its digital channels and leaves the others.
    w->setPanelBits(0, true);
    EXPECT_TRUE(w->panel(0).traces[1].bits);
    EXPECT_EQ(w->panel(0).traces[1].lanes.size(), 4u);
    EXPECT_FALSE(w->panel(0).traces[0].bits);
    EXPECT_NE(w->panel(0).traces[0].graph, nullptr);
    w->setPanelBits(0, false);
    EXPECT_TRUE(w->panel(0).traces[1].lanes.empty());
}

TEST(AnalysisBits, ALayoutKeepsWhichChannelsAreShownBitByBit) {
    fixture::TempDir dir;
    const QString path = QString::fromStdString(dir.file("bits.json"));
    {
        AnalysisFixture w(words());
        w->addChannels(0, {"DIO1", "a"});
        w->addPanel();
        w->addChannels(1, {"DIO1"});
        w->setTraceBits(0, 0, true);
        w->saveLayout(path);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const AnalysisLayout saved = AnalysisLayout::fromJson(file.readAll());
    ASSERT_EQ(saved.panels.size(), 2u);
    EXPECT_EQ(saved.panels[0].channels, (std::vector<LayoutChannel>{{"DIO1", "", false, true}, {"a", "V", false, false}}));
    EXPECT_EQ(saved.panels[1].channels, (std::vector<LayoutChannel>{{"DIO1", "", false, false}}));

    AnalysisFixture w(words());
    w->openLayout(path);
    EXPECT_EQ(w->panel(0).traces[0].lanes.size(), 4u);
    EXPECT_NE(w->panel(1).traces[0].graph, nullptr);
    EXPECT_TRUE(w->panel(1).traces[0].lanes.empty());
    EXPECT_EQ(w->layout().panels, saved.panels);
}

}  // namespace
