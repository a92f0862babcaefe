// The readout panel's statistics between cursors A and B for each shown channel, and the status
// line of a table selection: what the rows between give, NaN skipped, a digital channel's edges.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <limits>

#include "app/sample_view.h"
#include "plot/cursor_readout_dock.h"
#include "plot/plot_cursor.h"
#include "plot/plot_navigation.h"
#include "tests/plot/plot_test_support.h"

namespace {

// "volts" 1.5 r with NaN at row 3; "DIO 1" 1 on every third row, 0 between; rows at 1 s steps.
SampleTable mixedChannels() {
    std::vector<Cell> cells;
    for (std::uint32_t r = 0; r < 20; ++r) {
        cells.push_back({r, 0, "volts", r == 3 ? std::numeric_limits<float>::quiet_NaN() : 1.5f * float(r)});
        cells.push_back({r, 0, "DIO 1", r % 3 == 0 ? 1.0f : 0.0f});
    }
    return tableOf(cells);
}

class CursorStatistics : public ::testing::Test {
protected:
    CursorStatistics() : w(mixedChannels()) {
        w.window.plotChannels(false);
        w.plot().replot();
    }
    QPoint pixelAt(double key) {
        return {int(std::lround(w.plot().xAxis->coordToPixel(key))), w.plot().axisRect()->center().y()};
    }
    void send(QEvent::Type type, double key, Qt::MouseButton button = Qt::NoButton) {
        const QPoint at = pixelAt(key);
        QMouseEvent e(type, at, w.plot().mapToGlobal(at), button,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
        QApplication::sendEvent(&w.plot(), &e);
    }
    QStringList rowOf(const QTableWidget& table, int row) {
        QStringList cells;
        for (int c = 0; c < table.columnCount(); ++c) cells << (table.item(row, c) ? table.item(row, c)->text() : "?");
        return cells;
    }
    PlotWindow w;
};

TEST_F(CursorStatistics, BetweenAAndBForEveryShownChannel) {
    CursorReadoutDock& dock = w.window.cursorReadout();
    const QTableWidget& table = dock.statisticsTable();
    w.window.plot().tools().cursorAction().trigger();
    send(QEvent::MouseMove, 5);
    dock.refreshStatistics();
    EXPECT_EQ(table.rowCount(), 0) << "no statistics before A is fixed";
    EXPECT_TRUE(dock.statisticsNote().contains("cursor A")) << dock.statisticsNote().toStdString();

    // A at 2.5 s, B at 12.5 s: rows 3 to 12, with the NaN of row 3.
    send(QEvent::MouseButtonPress, 2.5, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 2.5, Qt::LeftButton);
    send(QEvent::MouseMove, 12.5);
    // Taken once the cursors rest, not at every move.
    QTRY_COMPARE(table.rowCount(), 2);
    ASSERT_EQ(table.verticalHeaderItem(0)->text(), "DIO 1");
    ASSERT_EQ(table.verticalHeaderItem(1)->text(), "volts");
    const QString at4 = table.item(1, 2)->text(), at12 = table.item(1, 4)->text();
    EXPECT_NE(at4, at12);
    EXPECT_EQ(rowOf(table, 1), (QStringList{"9", "6", at4, "18", at12, "12", QLocale().toString(1.5 * std::sqrt(636.0 / 9), 'g', 6),
                                            QLocale().toString(1.5 * std::sqrt(60.0 / 9), 'g', 6), "12", "6", "18", "", ""}));
    // Edges instead of mean, RMS and std.
    EXPECT_EQ(rowOf(table, 0), (QStringList{"10", "0", table.item(0, 2)->text(), "1", table.item(0, 4)->text(), "", "", "",
                                            "1", "1", "1", "3", "3"}));

    // B before A: the same rows.
    send(QEvent::MouseButtonPress, 12.5, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 12.5, Qt::LeftButton);  // clears A
    send(QEvent::MouseButtonPress, 12.5, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 12.5, Qt::LeftButton);
    send(QEvent::MouseMove, 2.5);
    dock.refreshStatistics();
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.item(1, 0)->text(), "9");

    // A hidden graph has no line.
    setGraphShown(*w.plot().graph(0), false);
    dock.refreshStatistics();
    ASSERT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.verticalHeaderItem(0)->text(), "volts");
}

TEST_F(CursorStatistics, StatusLineOfATableSelection) {
    // Rows 0 to 4 of volts (column 2): 0, 1.5, 3, NaN, 6.
    w.selectCells(0, 2, 4, 2);
    EXPECT_EQ(w.window.selectionStatisticsText(), "volts: 4 values, min 0, max 6, mean 2.625, std 2.21853");
    auto* line = w.window.findChild<QLabel*>("selectionStatistics");
    ASSERT_NE(line, nullptr);
    QTRY_COMPARE(line->text(), w.window.selectionStatisticsText());
    // Both channels: the digital one with its edges.
    w.selectCells(0, 1, 6, 1);
    EXPECT_EQ(w.window.selectionStatisticsText(),
              QString::fromUtf8("DIO 1: 7 values, min 0, max 1, 2 rising, 2 falling \u2022 volts: 4 values, min 0, "
                                "max 6, mean 2.625, std 2.21853"));
    w.window.samples().view().clearSelection();
    EXPECT_EQ(w.window.selectionStatisticsText(), "");
}

}  // namespace
