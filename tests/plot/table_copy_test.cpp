// Ctrl+C in the table view: the selected cells on the clipboard, values as the view shows them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

#include "app/sample_view.h"
#include "table/selection_text.h"
#include "tests/plot/plot_test_support.h"

namespace {

// Two selections are combined: rows 0 to 2 of Time and A, then the single cell at row 2 of B. The
// text spans all three columns, and a cell outside the selection leaves its field blank: B holds 7
// at 1 s, yet that line ends in an empty field. A has no sample at 3 s, so that field is blank
// too.
TEST(TableCopy, CtrlCPutsTheSelectionWithItsHeaderOnTheClipboard) {
    PlotWindow w(tableOf({{1, 0, "A", 1.25f}, {1, 0, "B", 7}, {2, 500000000, "A", -3}, {3, 0, "B", 0.1f}}));
    QTableView& view = w.window.samples().view();
    // Known text goes in first, so a key press that copies nothing fails instead of passing on
    // leftovers.
    QApplication::clipboard()->setText("before");
    w.selectCells(0, 0, 2, 1);
    w.selectCells(2, 2, 2, 2);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "Time\tA\tB\n1.000000000\t1.25\t\n2.500000000\t-3\t\n3.000000000\t\t0.1\n");
}

TEST(TableCopy, NothingSelectedLeavesTheClipboardAlone) {
    // Covers both ways to have no selection: no table loaded, and a two-row table with no cell
    // selected.
    for (bool withTable : {false, true}) {
        PlotWindow w;
        if (withTable) w.window.showTable(denseTable({"A"}, 2));
        QApplication::clipboard()->setText("kept");
        QTest::keyClick(&w.window.samples().view(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), "kept") << withTable;
    }
}

TEST(TableCopy, ValuesReadExactlyAsTheViewDrawsThem) {
    const float values[] = {0.001953125f,
                            -0.001953125f,
                            100000.5f,
                            1e-30f,
                            123456789.f,
                            0.1f,
                            -0.0f,
                            1.0f / 3,
                            3e38f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    std::vector<Cell> cells;
    // The index serves as the seconds, so each value gets a row of its own and row r holds
    // values[r].
    for (std::uint32_t i = 0; i < std::size(values); ++i) cells.push_back({i, 0, "v", values[i]});
    PlotWindow w(tableOf(cells));
    QTableView& view = w.window.samples().view();
    // German writes a decimal comma, so a copy that ignored the view's locale would differ here.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German)}) {
        view.setLocale(locale);
        w.selectColumn(1);
        const QStringList lines = selectionText(
                                      *w.window.dataModel().source(), view.selectionModel()->selection(),
                                      [](int) { return true; }, view.locale())
                                      .split('\n');
        auto* delegate = qobject_cast<QStyledItemDelegate*>(view.itemDelegate());
        ASSERT_NE(delegate, nullptr);
        for (int r = 0; r < int(std::size(values)); ++r)
            EXPECT_EQ(lines.value(r + 1),
                      delegate->displayText(view.model()->index(r, 1).data(), view.locale()))
                << r << " " << locale.name().toStdString();
    }
}

}  // namespace
