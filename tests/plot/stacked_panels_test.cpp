// Stack by Kind as the user works in it: every panel's time axis reads as the top one's in each
// time mode, Ctrl and the wheel zoom time alone over any panel, the cursor follows the mouse over
// any panel, and channels hidden from the legend stay hidden when the panels come and go.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <map>
#include <string>

#include "plot/plot_cursor.h"
#include "plot/plot_navigation.h"
#include "plot/plot_pane.h"
#include "plot/plot_tools.h"
#include "tests/plot/plot_test_support.h"

// Found by argument-dependent lookup, so in the namespace of PlotCursor.
void PrintTo(const PlotCursor::Row& row, std::ostream* os);

namespace {

constexpr std::uint32_t newYear2026 = 1767225600;  // 2026-01-01 00:00:00 UTC

// An analog channel, its cold-junction readings and a digital input over 20 s of 2026: one panel
// each when stacked. ch1 is 0.5 * r, ch1_CJC 20 + r every fifth second from 1 s, DIO1 0 and 1.
SampleTable threeKinds() {
    std::vector<Cell> cells;
    for (std::uint32_t r = 0; r < 20; ++r) {
        cells.push_back({newYear2026 + r, 0, "DIO1", float(r % 2)});
        cells.push_back({newYear2026 + r, 0, "ch1", 0.5f * float(r)});
        if (r % 5 == 0) cells.push_back({newYear2026 + r + 1, 0, "ch1_CJC", 20.0f + float(r)});
    }
    return tableOf(cells);
}

class Stacked : public ::testing::Test {
protected:
    Stacked() : w(threeKinds()) {
        w.window.plotChannels(false);
        // Most of the column to the plot, so that three panels have room.
        pane().splitter().setSizes({500, 50});
        plot().replot();
    }

    PlotPane& pane() { return w.window.plot(); }
    QCustomPlot& plot() { return w.plot(); }
    void stack(bool on) {
        if (pane().stackAction().isChecked() != on) pane().stackAction().trigger();
        plot().replot();
    }
    QCPGraph* graphNamed(const QString& name) {
        for (int g = 0; g < plot().graphCount(); ++g)
            if (plot().graph(g)->name() == name) return plot().graph(g);
        return nullptr;
    }

    PlotWindow w;
};

// Each step either switches stacking or chooses a time mode; after every step each panel's time
// axis has the top panel's range, ticks and tick labels, and the top's labels read as the mode.
TEST_F(Stacked, EveryPanelReadsTimeAsTheTopOneInEveryModeAndOrder) {
    struct Case {
        const char* steps;  // S: Stack by Kind on or off; A, R, D: Absolute, Relative, Date and Time
    };
    const Case cases[] = {
        {"SDARDRA"},  // stacked first, then every change of mode one way and the other
        {"DS"},       // the mode chosen before stacking
        {"RSSDSRSA"},
    };
    const std::map<char, TimeAxisMode> modes{{'A', TimeAxisMode::AbsoluteSeconds},
                                             {'R', TimeAxisMode::RelativeToStart},
                                             {'D', TimeAxisMode::DateAndTime}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        stack(false);
        w.window.plot().tools().modeAction(TimeAxisMode::AbsoluteSeconds).trigger();
        for (const char* step = c.steps; *step; ++step) {
            SCOPED_TRACE(std::string("after ") + std::string(c.steps, std::size_t(step - c.steps + 1)));
            if (*step == 'S')
                stack(!pane().stackAction().isChecked());
            else
                w.window.plot().tools().modeAction(modes.at(*step)).trigger();
            plot().replot();
            const TimeAxisMode mode = w.window.plot().tools().timeAxisMode();
            const QStringList top = plot().xAxis->tickVectorLabels().toList();
            ASSERT_GE(top.size(), 2);
            for (const QString& label : top) {
                if (mode == TimeAxisMode::DateAndTime)
                    EXPECT_TRUE(label.endsWith("\n2026-01-01")) << label.toStdString();
                else if (mode == TimeAxisMode::AbsoluteSeconds)
                    EXPECT_NEAR(label.toDouble(), newYear2026 + 10, 11) << label.toStdString();
                else
                    EXPECT_NEAR(label.toDouble(), 10, 11) << label.toStdString();
            }
            const std::vector<QCPAxisRect*> panels = pane().panels();
            ASSERT_EQ(panels.size(), pane().stackAction().isChecked() ? 3U : 1U);
            for (std::size_t p = 1; p < panels.size(); ++p) {
                SCOPED_TRACE("panel " + std::to_string(p));
                const QCPAxis& time = *panels[p]->axis(QCPAxis::atBottom);
                EXPECT_EQ(time.range(), plot().xAxis->range());
                EXPECT_EQ(time.tickVector(), plot().xAxis->tickVector());
                EXPECT_EQ(time.tickVectorLabels().toList().join(" | ").toStdString(),
                          top.join(" | ").toStdString());
            }
        }
    }
}

// The wheel over a lower panel zooms that panel's axes as over the top one: Ctrl or the time axis
// zooms time alone, and time stays one range in every panel.
TEST_F(Stacked, TheWheelOverAnyPanelZoomsItsAxesAndTimeStaysShared) {
    stack(true);
    const std::vector<QCPAxisRect*> panels = pane().panels();
    ASSERT_EQ(panels.size(), 3U);
    struct Case {
        const char* where;
        QPoint (*at)(const QRect& inner);
        Qt::KeyboardModifiers modifiers;
        bool time, values;
    };
    const Case cases[] = {
        {"inside with Ctrl", [](const QRect& r) { return r.center(); }, Qt::ControlModifier, true, false},
        {"over the time axis", [](const QRect& r) { return QPoint(r.center().x(), r.bottom() + 8); },
         Qt::NoModifier, true, false},
        {"over the value axis", [](const QRect& r) { return QPoint(r.left() - 8, r.center().y()); },
         Qt::NoModifier, false, true},
        {"inside", [](const QRect& r) { return r.center(); }, Qt::NoModifier, true, true},
    };
    for (std::size_t p = 0; p < panels.size(); ++p) {
        for (const Case& c : cases) {
            SCOPED_TRACE("panel " + std::to_string(p) + ", " + c.where);
            w.window.plotNavigation().fitAll();
            for (QCPAxisRect* panel : panels) panel->axis(QCPAxis::atLeft)->setRange(-1000, 1000);
            const QCPRange time = plot().xAxis->range();
            const QPoint at = c.at(panels[p]->rect());
            QWheelEvent e(at, plot().mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, c.modifiers,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(&plot(), &e);
            EXPECT_EQ(plot().xAxis->range() != time, c.time);
            for (std::size_t q = 0; q < panels.size(); ++q) {
                EXPECT_EQ(panels[q]->axis(QCPAxis::atBottom)->range(), plot().xAxis->range()) << q;
                EXPECT_EQ(panels[q]->axis(QCPAxis::atLeft)->range() != QCPRange(-1000, 1000),
                          c.values && q == p)
                    << "values of panel " << q;
            }
        }
    }
}

// The cursor over any panel reads every channel at the time under the mouse, a click there fixes
// the second cursor, and each panel draws both cursor lines.
TEST_F(Stacked, TheCursorFollowsTheMouseOverAnyPanel) {
    stack(true);
    const std::vector<QCPAxisRect*> panels = pane().panels();
    ASSERT_EQ(panels.size(), 3U);
    PlotCursor& cursor = w.window.plot().tools().cursor();
    w.window.plot().tools().cursorAction().trigger();
    const auto send = [&](QEvent::Type type, const QPoint& at, Qt::MouseButton button) {
        QMouseEvent e(type, at, plot().mapToGlobal(at), button,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
        QApplication::sendEvent(&plot(), &e);
    };
    // A point in panel p at the given second from the start.
    const auto at = [&](std::size_t p, double second) {
        const QCPAxis& time = *panels[p]->axis(QCPAxis::atBottom);
        return QPoint(int(std::lround(time.coordToPixel(newYear2026 + second))),
                      panels[p]->rect().center().y());
    };
    const auto visibleLinesIn = [&](QCPAxisRect* panel) {
        int lines = 0;
        for (int i = 0; i < plot().itemCount(); ++i)
            if (plot().item(i)->visible() && plot().item(i)->clipAxisRect() == panel) ++lines;
        return lines;
    };
    for (std::size_t p = 0; p < panels.size(); ++p) {
        SCOPED_TRACE("panel " + std::to_string(p));
        cursor.clearFixed();
        send(QEvent::MouseButtonPress, at(p, 6.3), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at(p, 6.3), Qt::LeftButton);
        send(QEvent::MouseMove, at(p, 12.5), Qt::NoButton);
        ASSERT_TRUE(cursor.fixedKey());
        ASSERT_TRUE(cursor.followingKey());
        EXPECT_NEAR(*cursor.fixedKey() - newYear2026, 6.3, 0.1);
        EXPECT_NEAR(*cursor.followingKey() - newYear2026, 12.5, 0.1);
        const std::vector<PlotCursor::Row>& rows = cursor.rows();
        ASSERT_EQ(rows.size(), 4U);
        // Graphs in column order: DIO1, ch1, ch1_CJC; values at A (6 s), B (12 s) and B - A.
        EXPECT_EQ(rows[1], (PlotCursor::Row{"DIO1", plotColour(0), {"0", "0", "0"}}));
        EXPECT_EQ(rows[2], (PlotCursor::Row{"ch1", plotColour(1), {"3", "6", "3"}}));
        EXPECT_EQ(rows[3], (PlotCursor::Row{"ch1_CJC", plotColour(2), {"25", "30", "5"}}));
        for (QCPAxisRect* panel : panels) EXPECT_EQ(visibleLinesIn(panel), 2);
    }
    // Unstacked again, the one panel keeps its two lines and no others are left.
    stack(false);
    send(QEvent::MouseButtonPress, at(0, 4), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at(0, 4), Qt::LeftButton);
    send(QEvent::MouseMove, at(0, 8), Qt::NoButton);
    plot().replot();
    EXPECT_EQ(visibleLinesIn(plot().axisRect()), 2);
    EXPECT_EQ(plot().itemCount(), 2);
}

// Hidden by a legend click, a channel stays hidden (and greyed in the legend) when stacking is
// switched on, off, and when the time axis changes; a new plot command shows every channel.
TEST_F(Stacked, ChannelsHiddenFromTheLegendStayHiddenWhenThePanelsChange) {
    const auto clickEntry = [&](const char* name) {
        QCPAbstractLegendItem* entry = plot().legend->itemWithPlottable(graphNamed(name));
        ASSERT_NE(entry, nullptr);
        QTest::mouseClick(&plot(), Qt::LeftButton, Qt::NoModifier, entry->rect().center());
    };
    const auto expectHidden = [&](std::initializer_list<const char*> hidden) {
        for (const char* name : {"DIO1", "ch1", "ch1_CJC"}) {
            QCPGraph* graph = graphNamed(name);
            ASSERT_NE(graph, nullptr) << name;
            const bool shouldHide = std::find_if(hidden.begin(), hidden.end(), [&](const char* h) {
                                        return std::string(h) == name;
                                    }) != hidden.end();
            EXPECT_EQ(graph->visible(), !shouldHide) << name;
            auto* entry = qobject_cast<QCPPlottableLegendItem*>(plot().legend->itemWithPlottable(graph));
            ASSERT_NE(entry, nullptr) << name;
            EXPECT_EQ(entry->textColor() == QColor(Qt::black), !shouldHide) << name;
        }
    };
    plot().replot();
    clickEntry("ch1_CJC");
    expectHidden({"ch1_CJC"});
    stack(true);
    expectHidden({"ch1_CJC"});
    clickEntry("DIO1");
    expectHidden({"ch1_CJC", "DIO1"});
    stack(false);
    expectHidden({"ch1_CJC", "DIO1"});
    clickEntry("ch1_CJC");
    expectHidden({"DIO1"});
    stack(true);
    expectHidden({"DIO1"});
    w.window.plot().tools().modeAction(TimeAxisMode::DateAndTime).trigger();
    expectHidden({"DIO1"});

    w.window.plotChannels(false);
    expectHidden({});
}

}  // namespace
