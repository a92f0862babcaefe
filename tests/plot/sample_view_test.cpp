// The sample table's view: the Time column sized to its text and kept in place while the channels
// scroll sideways, numbers drawn right-aligned, and Tab moving on to the next pane.
#include "app/sample_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>

#include "tests/plot/plot_test_support.h"

namespace {

TEST(SampleViewTimeColumn, SizedToItsTextAndKeptInViewWhileScrollingSideways) {
    std::vector<std::string> names;
    for (int c = 0; c < 30; ++c) names.push_back("channel " + std::to_string(c));
    PlotWindow w(denseTable(names, 20));
    SampleView& samples = w.window.samples();
    QTableView& view = samples.view();
    QTableView& frozen = samples.timeColumn();
    QApplication::processEvents();

    const QString text = view.model()->index(0, 0).data().toString();
    EXPECT_GE(view.columnWidth(0), view.fontMetrics().horizontalAdvance(text));
    EXPECT_TRUE(frozen.isVisible());
    EXPECT_EQ(frozen.model(), view.model());
    EXPECT_EQ(frozen.selectionModel(), view.selectionModel());
    EXPECT_EQ(frozen.columnWidth(0), view.columnWidth(0));
    for (int c = 1; c < view.model()->columnCount(); ++c) EXPECT_TRUE(frozen.isColumnHidden(c)) << c;

    const QPoint place = frozen.pos();
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    view.verticalScrollBar()->setValue(5);
    EXPECT_EQ(frozen.pos(), place);
    EXPECT_EQ(frozen.verticalScrollBar()->value(), 5);

    // Hiding the Time column hides the frozen one too; showing all shows it again.
    w.selectColumn(0);
    w.run("hideColumns");
    EXPECT_FALSE(frozen.isVisible());
    w.run("unhideColumns");
    EXPECT_TRUE(frozen.isVisible());
}

// The model gives no alignment (its cells have none of their own); the view draws numbers to the
// right of their cells.
TEST(SampleViewNumbers, DrawnRightAligned) {
    PlotWindow w(denseTable({"A"}, 3));
    QTableView& view = w.window.samples().view();
    view.setColumnWidth(1, 300);
    QApplication::processEvents();
    const QModelIndex cell = view.model()->index(1, 1);  // the value 1
    EXPECT_FALSE(cell.data(Qt::TextAlignmentRole).isValid());
    const QRect rect = view.visualRect(cell);
    const QImage image = view.viewport()->grab(rect).toImage();
    int leftmostInk = image.width();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() - 2; ++x)
            if (qGray(image.pixel(x, y)) < 100) leftmostInk = std::min(leftmostInk, x);
    EXPECT_GT(leftmostInk, image.width() / 2);
}

TEST(SampleViewKeys, TabLeavesTheTablesForTheNextPane) {
    PlotWindow w(denseTable({"A"}, 3));
    EXPECT_FALSE(w.window.samples().view().tabKeyNavigation());
    auto* properties = w.window.findChild<QTableWidget*>("properties");
    ASSERT_NE(properties, nullptr);
    EXPECT_FALSE(properties->tabKeyNavigation());
}

}  // namespace
