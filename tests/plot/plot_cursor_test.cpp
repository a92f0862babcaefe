// The measuring cursors: the value lookup, the readout under one and two cursors, and the plot
// left exactly as it was while the cursor is off.
#include "plot/plot_cursor.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QAction>
#include <QMouseEvent>
#include <QApplication>
#include <QDockWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>

#include "plot/plot_pane.h"
#include "plot/table_menu.h"
#include "plot/plot_tools.h"
#include "tests/plot/plot_test_support.h"

// Found by argument-dependent lookup, so in the namespace of PlotCursor.
void PrintTo(const PlotCursor::Row& row, std::ostream* os) {
    *os << row.label.toStdString() << " " << row.colour.name().toStdString() << " ["
        << row.cells.join("|").toStdString() << "]";
}

namespace {

// Covers a key before the first point (no value), on a point, between two points and far behind
// the last, which still gives the last value.
TEST(ValueAtOrBefore, LastPointAtOrBeforeTheKey) {
    QCustomPlot plot;
    QCPGraph* g = plot.addGraph();
    // Two points share key 2, and the later one, 21, must win for 2 and for 3.9. True tells
    // QCustomPlot that the keys are already sorted, so they must stay in ascending order here.
    g->setData({1, 2, 2, 4}, {10, 20, 21, 40}, true);
    const std::pair<double, std::optional<double>> cases[] = {
        {0.5, std::nullopt}, {1, 10.0}, {1.5, 10.0}, {2, 21.0}, {3.9, 21.0}, {4, 40.0}, {1e9, 40.0},
    };
    for (const auto& [key, value] : cases) EXPECT_EQ(valueAtOrBefore(*g, key), value) << key;
    // A graph without points has no value at any key.
    EXPECT_EQ(valueAtOrBefore(*plot.addGraph(), 1), std::nullopt);
}

// Channel A in every row 0..9 (value r), B only in rows 4..9 (value 100 + r), at r seconds.
SampleTable twoChannels() {
    std::vector<Cell> cells;
    for (std::uint32_t r = 0; r < 10; ++r) {
        cells.push_back({r, 0, "A", float(r)});
        // The late start of B gives the tests a stretch, before 4 s, where one graph has a value
        // and the other has none.
        if (r >= 4) cells.push_back({r, 0, "B", float(100 + r)});
    }
    return tableOf(cells);
}

// A window with both channels plotted and the cursor still off. The tests drive it by mouse events
// sent to the plot and read back the keys and rows the cursor holds.
class Cursor : public ::testing::Test {
protected:
    Cursor() : w(twoChannels()) {
        w.window.plotChannels(false);
        // Lays the plot out, so that the axis turns keys into the pixels the mouse events need.
        w.plot().replot();
    }

    PlotCursor& cursor() { return w.window.plot().tools().cursor(); }
    QAction& toggle() { return w.window.plot().tools().cursorAction(); }

    // Halfway up the axis rectangle, so the point lies inside it for any key in the visible range.
    // Rounding to a whole pixel shifts the key a little.
    QPoint pixelAt(double key) {
        return {int(std::lround(w.plot().xAxis->coordToPixel(key))), w.plot().axisRect()->center().y()};
    }
    // sendEvent delivers at once, so the cursor's state can be read right after the call without
    // running the event loop. A move is sent with no button held, as a held button would mean a
    // drag.
    void send(QEvent::Type type, const QPoint& at, Qt::MouseButton button = Qt::NoButton) {
        QMouseEvent e(type, at, w.plot().mapToGlobal(at), button,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
        QApplication::sendEvent(&w.plot(), &e);
    }
    void moveTo(double key) { send(QEvent::MouseMove, pixelAt(key)); }
    // Press and release on the same pixel, which is what sets a click apart from a drag.
    void clickAt(double key) {
        send(QEvent::MouseButtonPress, pixelAt(key), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, pixelAt(key), Qt::LeftButton);
    }
    // Key the cursor took for a pixel: the mouse places it to a pixel's precision.
    double keyAt(double key) { return w.plot().xAxis->pixelToCoord(pixelAt(key).x()); }

    PlotWindow w;
};

// Besides the readout, the plot must hold no trace of the cursor: no layer of its own and no
// items, even after a mouse move.
TEST_F(Cursor, OffByDefaultAndLeavesThePlotAlone) {
    EXPECT_TRUE(toggle().isCheckable());
    EXPECT_FALSE(toggle().isChecked());
    EXPECT_FALSE(cursor().isEnabled());
    moveTo(5);
    EXPECT_FALSE(cursor().followingKey());
    EXPECT_FALSE(cursor().readout().isVisible());
    EXPECT_EQ(w.plot().layer("cursor"), nullptr);
    EXPECT_EQ(w.plot().itemCount(), 0);
    EXPECT_TRUE(w.window.statusBar()->currentMessage().isEmpty());
}

TEST_F(Cursor, FollowingCursorReadsEveryGraphAtOrBeforeItsTime) {
    toggle().trigger();
    struct Case {
        double key;
        QString a, b;  // empty: no sample at or before
    };
    // At 2.4 s A reads row 2, while B, which starts at 4 s, has nothing yet and shows an empty
    // cell. At 4.5 s both read row 4. The keys keep clear of whole seconds, so that rounding to a
    // pixel does not carry them onto another sample.
    const Case cases[] = {{2.4, "2", ""}, {4.5, "4", "104"}, {8.9, "8", "108"}};
    for (const Case& c : cases) {
        moveTo(c.key);
        ASSERT_TRUE(cursor().followingKey());
        // Compared with the key of the pixel, not with c.key, as the mouse cannot place the cursor
        // more finely than that.
        EXPECT_DOUBLE_EQ(*cursor().followingKey(), keyAt(c.key));
        const auto& rows = cursor().rows();
        // The time line comes first, then one line for each graph in plot order. With no fixed
        // cursor each has a single cell.
        ASSERT_EQ(rows.size(), 3U);
        EXPECT_EQ(rows[0].label, "Time");
        ASSERT_EQ(rows[0].cells.size(), 1);
        EXPECT_TRUE(rows[0].cells[0].endsWith(" s")) << rows[0].cells[0].toStdString();
        EXPECT_EQ(rows[1], (PlotCursor::Row{"A", plotColour(0), {c.a}})) << c.key;
        EXPECT_EQ(rows[2], (PlotCursor::Row{"B", plotColour(1), {c.b}})) << c.key;
    }
    EXPECT_TRUE(cursor().readout().isVisible());
    // In a panel of its own beside the plot, covering none of it.
    EXPECT_FALSE(w.plot().isAncestorOf(&cursor().readout()));
    const auto* dock = w.window.findChild<QDockWidget*>("cursorReadoutDock");
    ASSERT_NE(dock, nullptr);
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(dock->isAncestorOf(&cursor().readout()));
    EXPECT_TRUE(w.window.statusBar()->currentMessage().isEmpty());
}

// Sixteen graphs at the window's start size: every line of the readout can be seen, all of its
// width at once and its height by scrolling, and closing the panel turns the cursor off.
TEST(CursorPanel, HoldsEveryGraphAndClosesWithTheCursor) {
    std::vector<std::string> names;
    for (int c = 0; c < 16; ++c) names.push_back("channel " + std::to_string(c));
    PlotWindow w(denseTable(names, 20));
    w.window.resize(909, 455);
    w.window.plotChannels(false);
    QAction& toggle = w.window.plot().tools().cursorAction();
    toggle.trigger();
    // Lets the newly shown panel be laid out before the mouse moves, and again below before its
    // sizes are compared.
    QApplication::processEvents();
    const QPoint at = w.plot().axisRect()->center();
    QMouseEvent move(QEvent::MouseMove, at, w.plot().mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w.plot(), &move);
    QApplication::processEvents();
    QWidget& readout = w.window.plot().tools().cursor().readout();
    // Sixteen graphs and the time line.
    ASSERT_EQ(w.window.plot().tools().cursor().rows().size(), 17U);
    const auto* area = w.window.findChild<QScrollArea*>("cursorReadoutArea");
    ASSERT_NE(area, nullptr);
    EXPECT_LE(readout.width(), area->viewport()->width());
    // The scroll bar must reach at least as far as the readout is taller than the visible part, or
    // its last lines could not be seen.
    EXPECT_GE(area->verticalScrollBar()->maximum(), readout.height() - area->viewport()->height());

    auto* dock = w.window.findChild<QDockWidget*>("cursorReadoutDock");
    ASSERT_NE(dock, nullptr);
    // Closing the panel has to switch the action off too. Otherwise the menu would show the cursor
    // as on with no panel to read it in.
    dock->close();
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(w.window.plot().tools().cursor().isEnabled());
}

// The cells are then, in order, the fixed cursor, the moving one and the difference. A reads 2 at
// 2.5 s and 6 at 6.5 s, so its difference is 4. B has no value at the fixed cursor and so no
// difference either.
TEST_F(Cursor, AClickFixesASecondCursorAndTheReadoutShowsTheDifference) {
    toggle().trigger();
    clickAt(2.5);
    moveTo(6.5);
    ASSERT_TRUE(cursor().fixedKey());
    const auto& rows = cursor().rows();
    ASSERT_EQ(rows.size(), 3U);
    ASSERT_EQ(rows[0].cells.size(), 3);
    const double span = keyAt(6.5) - keyAt(2.5);
    // Chopping two characters takes off the " s". The text is rounded to a limited number of
    // decimals, hence the tolerance.
    EXPECT_NEAR(rows[0].cells[2].chopped(2).toDouble(), span, 0.01) << rows[0].cells[2].toStdString();
    EXPECT_EQ(rows[1].cells, (QStringList{"2", "6", "4"}));
    EXPECT_EQ(rows[2].cells, (QStringList{"", "106", ""}));  // B has no sample at A

    // A second click clears it, and so does Esc.
    clickAt(7);
    EXPECT_FALSE(cursor().fixedKey());
    // Back to one cell a line, as there is nothing left to compare with.
    EXPECT_EQ(cursor().rows()[1].cells.size(), 1);
    clickAt(3);
    ASSERT_TRUE(cursor().fixedKey());
    // Sent straight to the plot, so the test does not depend on which widget has the keyboard
    // focus.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w.plot(), &esc);
    EXPECT_FALSE(cursor().fixedKey());
}

// The release comes 40 pixels to the right of the press. No move is sent between them, so the two
// positions alone must tell the drag from a click.
TEST_F(Cursor, ADragMovesThePlotWithoutPlacingACursor) {
    toggle().trigger();
    send(QEvent::MouseButtonPress, pixelAt(3), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, pixelAt(3) + QPoint(40, 0), Qt::LeftButton);
    EXPECT_FALSE(cursor().fixedKey());
}

TEST_F(Cursor, TurningItOffHidesEverything) {
    // Both are read before the cursor is turned on, since it may change them while it is active
    // and has to put them back afterwards.
    const bool tracking = w.plot().hasMouseTracking();
    const Qt::FocusPolicy focus = w.plot().focusPolicy();
    toggle().trigger();
    clickAt(3);
    moveTo(5);
    toggle().trigger();
    EXPECT_FALSE(cursor().isEnabled());
    EXPECT_FALSE(cursor().readout().isVisible());
    EXPECT_FALSE(cursor().fixedKey());
    // The items may stay in the plot for the next time, but none may be visible.
    for (int i = 0; i < w.plot().itemCount(); ++i) EXPECT_FALSE(w.plot().item(i)->visible());
    EXPECT_EQ(w.plot().hasMouseTracking(), tracking);
    EXPECT_EQ(w.plot().focusPolicy(), focus);
    moveTo(6);
    EXPECT_FALSE(cursor().followingKey());
}

// A fixed and a moving cursor are both set first, so that plotting again has something of each to
// clear.
TEST_F(Cursor, ANewPlotForgetsTheCursors) {
    toggle().trigger();
    clickAt(3);
    moveTo(5);
    w.window.plotChannels(false);
    EXPECT_FALSE(cursor().fixedKey());
    EXPECT_FALSE(cursor().followingKey());
    EXPECT_FALSE(cursor().readout().isVisible());
}

TEST(CursorTimes, TextsFollowTheAxis) {
    // The recording starts at a quarter second, not on a whole one, so a date text that left out
    // the fraction of the start would be wrong.
    PlotWindow w(tableOf({{1767225600, 250000000, "A", 1}, {1767225601, 0, "A", 2}}));
    PlotTools& tools = w.window.plot().tools();
    struct Case {
        TimeAxisMode mode;
        // The key is in the axis's own terms, absolute seconds or seconds since the start. The
        // resolution is the step the text must still show: 0.01 gives two decimals, 0.001 gives
        // three.
        double key, resolution;
        const char* text;
    };
    // In the last case the key counts from the start at .25 s, so 0.5 reads as .750. The relative
    // 1e-7 keeps all nine decimals, because a small double is fine enough for them.
    const Case cases[] = {
        {TimeAxisMode::AbsoluteSeconds, 1767225600.25, 0.001, "1767225600.250 s"},
        // An absolute double resolves no more than 2.4e-7 s in 2026.
        {TimeAxisMode::AbsoluteSeconds, 1767225600.25, 1e-9, "1767225600.2500000 s"},
        {TimeAxisMode::RelativeToStart, 0.5, 0.01, "0.50 s"},
        {TimeAxisMode::RelativeToStart, 1e-7, 1e-9, "0.000000100 s"},
        {TimeAxisMode::DateAndTime, 0.5, 0.001, "2026-01-01 00:00:00.750"},
    };
    for (const Case& c : cases) {
        // The mode is chosen before plotting, so the plot is drawn anew with the axis that the
        // text is then asked for.
        tools.modeAction(c.mode).trigger();
        w.window.plotChannels(false);
        EXPECT_EQ(tools.timeText(c.key, c.resolution), c.text);
    }
    // A duration may be negative, as when the moving cursor stands before the fixed one, and keeps
    // its sign.
    EXPECT_EQ(PlotTools::durationText(-0.25, 0.001), "-0.250 s");
}

}  // namespace
