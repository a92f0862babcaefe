// Ways around the plot: the wheel on one axis, box zoom, fit, legend entries that hide their
// graph, the picture saved and copied, and tick labels in seconds that tell ticks apart.
#include "plot/plot_navigation.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTest>
#include <QWheelEvent>

#include "plot/plot_pane.h"
#include "plot/seconds_ticker.h"
#include "tests/fake_dialogs.h"
#include "tests/fixture_writer.h"
#include "tests/plot/plot_test_support.h"

namespace {

// Plots A (0 to 49) and B (100 to 149) over 50 one-second rows and keeps the axis ranges found
// right after plotting as the fitted view, which the tests compare against.
class Navigation : public ::testing::Test {
protected:
    Navigation() : w(denseTable({"A", "B"}, 50)) {
        w.window.plotChannels(false);
        // The replot lays the plot out, so that the tests can turn pixels into coordinates and
        // back.
        w.plot().replot();
        fittedX = w.plot().xAxis->range();
        fittedY = w.plot().yAxis->range();
    }
    QCustomPlot& plot() { return w.plot(); }
    // Sends one notch of the wheel (an angle of 120) at a point in the plot's own coordinates.
    // sendEvent returns only after the event is handled, so the ranges can be read straight away.
    void wheel(const QPoint& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent e(at, plot().mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&plot(), &e);
    }
    // The comparison is exact, so a fit has to bring back the very same bounds to count as not
    // moved.
    bool xMoved() { return w.plot().xAxis->range() != fittedX; }
    bool yMoved() { return w.plot().yAxis->range() != fittedY; }

    PlotWindow w;
    QCPRange fittedX, fittedY;
};

TEST_F(Navigation, TheWheelZoomsTheAxesItIsOverOrTimeAloneWithCtrl) {
    const QRect inner = plot().axisRect()->rect();
    struct Case {
        const char* where;
        QPoint at;
        Qt::KeyboardModifiers modifiers;
        bool x, y;
    };
    // The last two points lie 8 pixels outside the axis rect, below it and to its left, so that
    // the wheel is over an axis and not over the graphs.
    const Case cases[] = {
        {"inside", inner.center(), Qt::NoModifier, true, true},
        {"inside with Ctrl", inner.center(), Qt::ControlModifier, true, false},
        {"over the time axis", QPoint(inner.center().x(), inner.bottom() + 8), Qt::NoModifier, true, false},
        {"over the value axis", QPoint(inner.left() - 8, inner.center().y()), Qt::NoModifier, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Each case starts from the fitted view, or the zoom of the case before would count as its
        // own.
        w.window.plotNavigation().fitAll();
        ASSERT_FALSE(xMoved() || yMoved());
        wheel(c.at, c.modifiers);
        EXPECT_EQ(xMoved(), c.x);
        EXPECT_EQ(yMoved(), c.y);
    }
}

TEST_F(Navigation, ShiftAndADragZoomToTheBoxAndHomeOrADoubleClickFitsAll) {
    const QRect inner = plot().axisRect()->rect();
    const QPoint from = inner.topLeft() + QPoint(inner.width() / 4, inner.height() / 4);
    const QPoint to = inner.topLeft() + QPoint(inner.width() / 2, inner.height() / 2);
    // Read before the drag, because the zoom changes which time a pixel stands for.
    const double x0 = plot().xAxis->pixelToCoord(from.x()), x1 = plot().xAxis->pixelToCoord(to.x());
    QTest::mousePress(&plot(), Qt::LeftButton, Qt::ShiftModifier, from);
    // A move has no button as its cause but carries the left one as held down, which makes it part
    // of the drag.
    QMouseEvent move(QEvent::MouseMove, to, plot().mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&plot(), &move);
    QTest::mouseRelease(&plot(), Qt::LeftButton, Qt::ShiftModifier, to);
    // The time one pixel covers: 49 s over 700 pixels would be 0.07 s, and the bounds may then be
    // off by 0.14 s.
    const double pixel = fittedX.size() / inner.width();  // the box's edges may take in one more
    EXPECT_NEAR(plot().xAxis->range().lower, x0, 2 * pixel);
    EXPECT_NEAR(plot().xAxis->range().upper, x1, 2 * pixel);
    // The box is a quarter of the height, so the value range should shrink to about 0.25 of the
    // fitted one; 0.6 leaves room but still fails if only time was zoomed.
    EXPECT_LT(plot().yAxis->range().size(), fittedY.size() * 0.6);

    QTest::keyClick(&plot(), Qt::Key_Home);
    EXPECT_EQ(plot().xAxis->range(), fittedX);
    EXPECT_EQ(plot().yAxis->range(), fittedY);

    // A plain drag still moves the plot, zoomed in: fitted, there is nothing more to see.
    wheel(inner.center(), Qt::ControlModifier);
    const QCPRange zoomed = plot().xAxis->range();
    QTest::mousePress(&plot(), Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent drag(QEvent::MouseMove, to, plot().mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&plot(), &drag);
    QTest::mouseRelease(&plot(), Qt::LeftButton, Qt::NoModifier, to);
    // Moving adds an offset to both bounds, so the width may differ by rounding alone, while the
    // range itself must be another.
    EXPECT_NEAR(plot().xAxis->range().size(), zoomed.size(), 1e-9 * zoomed.size());
    EXPECT_NE(plot().xAxis->range(), zoomed);
    QTest::mouseDClick(&plot(), Qt::LeftButton, Qt::NoModifier, inner.center());
    EXPECT_EQ(plot().xAxis->range(), fittedX);
}

// A drag moves the plot along time as far as the recording goes and no further, zoomed in or
// zoomed out; values move freely.
TEST_F(Navigation, ADragStopsAtTheRecordingsEnds) {
    const QRect inner = plot().axisRect()->rect();
    // Drags from the centre by dx pixels sideways and 20 down. The end point may lie far outside
    // the widget, as the events are sent to the plot directly.
    const auto drag = [&](int dx) {
        const QPoint from = inner.center();
        const QPoint to = from + QPoint(dx, 20);
        QTest::mousePress(&plot(), Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, to, plot().mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&plot(), &move);
        QTest::mouseRelease(&plot(), Qt::LeftButton, Qt::NoModifier, to);
    };
    // The view's width as a multiple of the fitted one, around the same middle: for 0 to 49 s, 0.1
    // shows 22.05 to 26.95 and 3.0 shows -49 to 98.
    for (const double zoom : {0.1, 1.0, 3.0}) {
        SCOPED_TRACE(zoom);
        const double middle = fittedX.center();
        plot().xAxis->setRange(middle - fittedX.size() * zoom / 2, middle + fittedX.size() * zoom / 2);
        const double size = plot().xAxis->range().size();
        const double far = 10.0 * inner.width();
        // Dragging right brings earlier times into view, so the first drag must end at the
        // recording's start and the second, going from there, at its end. At zoom 0.1 that second
        // way is 9 view widths, which the 10 of the drag cover.
        for (const double dx : {far, -far}) {
            drag(int(dx / std::max(1.0, zoom)));
            const QCPRange r = plot().xAxis->range();
            EXPECT_NEAR(r.size(), size, 1e-9 * size);
            const double slack = 1e-9 * fittedX.size();
            if (zoom <= 1) {  // the view stays on the recording, one end of it at the view's edge
                EXPECT_GE(r.lower, fittedX.lower - slack);
                EXPECT_LE(r.upper, fittedX.upper + slack);
                EXPECT_NEAR(dx > 0 ? r.lower : r.upper, dx > 0 ? fittedX.lower : fittedX.upper, slack);
            } else {  // the whole recording stays in view
                EXPECT_LE(r.lower, fittedX.lower + slack);
                EXPECT_GE(r.upper, fittedX.upper - slack);
            }
        }
        // Both drags go 20 pixels down, so their shifts of the values add up and do not cancel
        // out.
        EXPECT_TRUE(yMoved());
    }
}

TEST_F(Navigation, ALegendClickHidesItsGraphAndASecondShowsIt) {
    QCPAbstractLegendItem* entry = plot().legend->itemWithPlottable(plot().graph(1));
    ASSERT_NE(entry, nullptr);
    // Taken once for both clicks: the entry has to keep its place in the legend while its graph is
    // hidden, or there would be nothing to click to bring it back.
    const QPoint at = entry->rect().center();
    QTest::mouseClick(&plot(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(plot().graph(1)->visible());
    EXPECT_TRUE(plot().graph(0)->visible());
    // Fit All then takes in the shown graphs only: A's values are 0..49.
    w.window.plotNavigation().fitAll();
    // With B still counted the upper bound would be 149.
    EXPECT_EQ(plot().yAxis->range(), QCPRange(0, 49));
    QTest::mouseClick(&plot(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(plot().graph(1)->visible());
}

TEST_F(Navigation, SaveImageWritesPngOrPdfAndCopyImagePutsThePictureOnTheClipboard) {
    FakeDialogs::Shared dialogs;
    w.window.setDialogs(std::make_unique<FakeDialogs>(dialogs));
    fixture::TempDir dir;
    const QString png = QString::fromStdString(dir.file("plot.png"));
    const QString pdf = QString::fromStdString(dir.file("plot.pdf"));
    // The same action writes either format, and the files' first bytes below show that it follows
    // the name's ending.
    dialogs.answers = {png, pdf, ""};
    for (int i = 0; i < 3; ++i) w.window.plotNavigation().saveAction().trigger();
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
    EXPECT_EQ(dialogs.captions.value(0), "Save Image");
    QFile p(png), d(pdf);
    ASSERT_TRUE(p.open(QIODevice::ReadOnly));
    // The hex escape ends before P, which is no hex digit, so this is the byte 0x89 followed by
    // the letters PNG.
    EXPECT_TRUE(p.read(8).startsWith("\x89PNG"));
    ASSERT_TRUE(d.open(QIODevice::ReadOnly));
    EXPECT_TRUE(d.read(5).startsWith("%PDF"));
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files).size(), 2);

    // Emptied first, so that a picture left from before cannot pass for the copied one.
    QApplication::clipboard()->clear();
    w.window.plotNavigation().copyAction().trigger();
    EXPECT_EQ(QApplication::clipboard()->pixmap().size(), plot().size());
}

// Labels of ticks in seconds at absolute times and from a start: every label differs from the
// others and reads back as its tick.
TEST(SecondsTicks, EveryLabelTellsItsTick) {
    struct Case {
        double lower, upper;
    };
    // Near 1767225600 neighbouring doubles are about 2.4e-7 s apart, so the range of 0.00002 s
    // holds only some 84 of them; the ranges near zero test small numbers and a change of sign
    // instead.
    const Case cases[] = {
        {1767225600, 1767225700}, {1767225600, 1767225601},     {1767225600.25, 1767225600.2501},
        {1767225600, 1767225600.00002}, {0, 0.0002},               {-3, 12},
        {1e-6, 3e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lower) + " .. " + std::to_string(c.upper));
        SecondsTicker ticker;
        ticker.setTickCount(5);
        QVector<double> ticks;
        QVector<QString> labels;
        // Format 'g' with 6 digits would write 1767225600 and its neighbours all as 1.76723e+09,
        // so the ticker has to choose its digits itself.
        ticker.generate(QCPRange(c.lower, c.upper), QLocale::c(), 'g', 6, ticks, nullptr, &labels);
        ASSERT_GE(ticks.size(), 2);
        const double step = ticks[1] - ticks[0];
        for (int i = 0; i < ticks.size(); ++i) {
            // Within a quarter of a step, a label is nearer to its own tick than to any other:
            // with ticks 20 s apart it may be off by 5 s.
            EXPECT_NEAR(labels[i].toDouble(), ticks[i], step / 4) << labels[i].toStdString();
            EXPECT_FALSE(labels[i].contains('e')) << labels[i].toStdString();
            if (i > 0) {
                EXPECT_NE(labels[i], labels[i - 1]);
            }
        }
    }
}

// Where not even two labels fit, the fewest ticks the library places (two or three).
TEST(SecondsTicks, AsManyTicksAsTheirLabelsFitWithoutTouching) {
    const QFontMetrics metrics(QApplication::font());
    for (int pixels : {200, 500, 1500}) {
        SecondsTicker ticker;
        // A millisecond at an absolute time needs long labels, ten digits before the point and
        // several after it.
        const QCPRange range(1767225600, 1767225600.001);
        // Has to come before generate, as it sets how many ticks the given width allows.
        ticker.fitTicks(range, pixels, metrics);
        QVector<double> ticks;
        QVector<QString> labels;
        ticker.generate(range, QLocale::c(), 'g', 6, ticks, nullptr, &labels);
        int width = 0;
        // Each label is counted with one average character as the gap to the next.
        for (const QString& l : labels) width += metrics.horizontalAdvance(l) + metrics.averageCharWidth();
        EXPECT_TRUE(width <= pixels || ticks.size() <= 3) << pixels << " pixels, " << width << " wide";
        // Without this, a ticker that placed three ticks at every width would pass the check
        // above.
        EXPECT_GE(ticks.size(), pixels > 1000 ? 4 : 1) << pixels;
    }
}

// Stack by Kind: analog, cold-junction and digital channels in panels of their own, top to
// bottom, their value axes fitted to their own graphs and one time range for all; off, the one
// panel of every plot.
TEST(StackByKind, EachKindInItsOwnPanelSharingTime) {
    std::vector<Cell> cells;
    for (std::uint32_t r = 0; r < 20; ++r) {
        cells.push_back({r, 0, "DIO1", float(r % 2 * 255)});
        cells.push_back({r, 0, "ch1", 0.001f * float(r)});
        // Readings at 1, 6, 11 and 16 s with the values 21.5, 26.5, 31.5 and 36.5.
        if (r % 5 == 0) cells.push_back({r + 1, 0, "ch1_CJC", 21.5f + float(r)});
    }
    PlotWindow w(tableOf(cells));
    PlotPane& pane = w.window.plot();
    w.window.plotChannels(false);
    // Copied before stacking, to compare with the graphs while stacked and after.
    const std::vector<GraphPoints> flat = graphsOf(w.plot());
    ASSERT_EQ(pane.panels().size(), 1U);

    pane.stackAction().trigger();
    const std::vector<QCPAxisRect*> panels = pane.panels();
    ASSERT_EQ(panels.size(), 3U);
    EXPECT_EQ(graphsOf(w.plot()), flat);  // the same graphs, points and colours
    // Finds a graph's panel through its key axis; a name without a graph gives null, which matches
    // no panel.
    const auto panelOf = [&](const char* name) -> QCPAxisRect* {
        for (int g = 0; g < w.plot().graphCount(); ++g)
            if (w.plot().graph(g)->name() == name) return w.plot().graph(g)->keyAxis()->axisRect();
        return nullptr;
    };
    // DIO1 came first in the table, so the panels' order follows the kind and not the column.
    EXPECT_EQ(panelOf("ch1"), panels[0]);
    EXPECT_EQ(panelOf("ch1_CJC"), panels[1]);
    EXPECT_EQ(panelOf("DIO1"), panels[2]);
    // Multiplied as float, like the cell's value, so that the exact comparison holds.
    EXPECT_EQ(panels[0]->axis(QCPAxis::atLeft)->range(), QCPRange(0, 0.001f * 19));
    EXPECT_EQ(panels[1]->axis(QCPAxis::atLeft)->range(), QCPRange(21.5, 36.5));
    EXPECT_EQ(panels[2]->axis(QCPAxis::atLeft)->range(), QCPRange(0, 255));
    // Time is fitted over all channels together: the cold-junction panel also shows 0 to 19
    // although its readings run from 1 to 16 s.
    for (QCPAxisRect* panel : panels)
        EXPECT_EQ(panel->axis(QCPAxis::atBottom)->range(), QCPRange(0, 19))
            << panel->axis(QCPAxis::atBottom)->range().lower << " " << panel->axis(QCPAxis::atBottom)->range().upper;
    // Moving time in one panel moves it in all.
    panels[2]->axis(QCPAxis::atBottom)->setRange(3, 7);
    for (QCPAxisRect* panel : panels) EXPECT_EQ(panel->axis(QCPAxis::atBottom)->range(), QCPRange(3, 7));

    pane.stackAction().trigger();
    EXPECT_EQ(pane.panels().size(), 1U);
    // Asks the plot itself, so that no lower panel is left behind in its layout.
    EXPECT_EQ(w.plot().axisRectCount(), 1);
    EXPECT_EQ(graphsOf(w.plot()), flat);
    // The one value axis is fitted to all the graphs again, and does not keep the analog panel's
    // range.
    EXPECT_EQ(w.plot().yAxis->range(), QCPRange(0, 255));
}

}  // namespace
