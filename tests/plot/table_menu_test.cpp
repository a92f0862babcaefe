// The table view's context menu and the column commands behind it.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include "app/sample_view.h"
#include "app/structure_pane.h"
#include "plot/plot_pane.h"
#include "plot/table_menu.h"
#include "tests/plot/plot_test_support.h"

namespace {

// Separators read as "---", so one list comparison checks their place as well as the order of the
// entries.
QStringList entriesOf(const QMenu& menu) {
    QStringList out;
    for (const QAction* a : menu.actions()) out << (a->isSeparator() ? QString("---") : a->text());
    return out;
}

const QStringList menuEntries{"Hide Selected Columns", "Unhide All Columns", "---", "Plot Selected Points",
                              "Plot All Points"};

// Sends a context-menu request at a point of the given widget to the main window, as Qt does when
// the widgets under the pointer leave it unhandled. A timer closes any menu that opens, after
// noting what it showed, so a menu that opens cannot block the test.
struct MenuSeen {
    bool opened = false;
    QStringList entries;
    // The screen position asked for, to compare with topLeft.
    QPoint requestedAt;
    QPoint topLeft;
    // Stays true only while each action seen, separators included, is enabled. It is also true
    // when no menu opens, so read it together with opened.
    bool enabled = true;
};

// sendEvent returns only when the window has handled the request, so a menu that blocks there has
// to be closed from inside its own event loop, which is where the timer fires. A request that runs
// no event loop gives the timer no chance to fire and leaves opened false.
MenuSeen requestMenu(MainWindow& window, const QWidget& over, QPoint local) {
    MenuSeen seen;
    QTimer closer;
    // The timer repeats, so a tick that comes before the popup is active does no harm and a later
    // one closes it.
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            seen.opened = true;
            seen.entries = entriesOf(*menu);
            seen.topLeft = menu->pos();
            for (const QAction* a : menu->actions()) seen.enabled = seen.enabled && a->isEnabled();
            menu->close();
        }
    });
    closer.start();
    const QPoint global = over.mapToGlobal(local);
    seen.requestedAt = global;
    // The event goes to the window itself, so its local position is in window coordinates; over
    // only supplies the point on the screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, window.mapFromGlobal(global), global);
    QApplication::sendEvent(&window, &event);
    closer.stop();
    return seen;
}

// Builds a fresh menu and runs the first action whose text matches, without showing anything. menu
// must stay in scope until trigger() returns, because its actions go away with it. FAIL ends only
// this function, so a caller carries on after an unknown entry.
void trigger(MainWindow& window, const QString& entry) {
    TableMenu menu = window.tableMenu();
    for (QAction* a : menu.menu->actions())
        if (a->text() == entry) return a->trigger();
    FAIL() << "no entry " << entry.toStdString();
}

// Asks the view, since hiding leaves the model's columns alone. The view needs a model for this,
// so load a table first.
std::vector<bool> hiddenColumns(PlotWindow& w) {
    std::vector<bool> out;
    const QTableView& view = w.window.samples().view();
    for (int c = 0; c < view.model()->columnCount(); ++c) out.push_back(view.isColumnHidden(c));
    return out;
}

TEST(TableMenu, EntriesInOrderOwnedByTheWindow) {
    PlotWindow w;
    TableMenu menu = w.window.tableMenu();
    EXPECT_EQ(entriesOf(*menu.menu), menuEntries);
    EXPECT_EQ(menu.menu->parent(), &w.window);
    for (QAction* a : menu.menu->actions()) {
        EXPECT_TRUE(a->isEnabled());
        if (!a->isSeparator()) {
            EXPECT_EQ(a->parent(), &w.window);
        }
    }
}

// Menu and actions are children of the window, which would otherwise keep them for as long as it
// lives. The count must come back once the TableMenu has gone, or each request would add more
// children.
TEST(TableMenu, ActionsLiveOnlyAsLongAsTheMenu) {
    PlotWindow w;
    const int children = w.window.children().size();
    { TableMenu menu = w.window.tableMenu(); }
    EXPECT_EQ(w.window.children().size(), children);
}

TEST(TableMenu, CoversTheTableViewBorderIncluded) {
    PlotWindow w;
    const QTableView& view = w.window.samples().view();
    const int width = view.width(), height = view.height();
    ASSERT_GT(width, 10);
    // Points are in the view's own coordinates, where the last pixel inside is width - 1 and width
    // is already outside.
    const std::vector<std::pair<QPoint, bool>> cases{{{0, 0}, true},
                                                     {{width - 1, height - 1}, true},
                                                     {{width / 2, height / 2}, true},
                                                     {{width - 1, 0}, true},
                                                     {{width, height / 2}, false},
                                                     {{width / 2, height}, false},
                                                     {{-1, height / 2}, false},
                                                     {{width / 2, -1}, false}};
    for (const auto& [local, inside] : cases)
        EXPECT_EQ(tableViewCovers(view, view.mapToGlobal(local)), inside) << local.x() << "," << local.y();
}

TEST(TableMenu, OpensOnlyOverTheTableViewAtThePointer) {
    PlotWindow w(denseTable({"A", "B"}, 5));
    // The plot is not visible until a command has drawn something, so plot first to have its area
    // on screen for the requests below.
    w.window.plotChannels(false);
    const MenuSeen overTable = requestMenu(w.window, w.window.samples().view(), QPoint(20, 30));
    EXPECT_TRUE(overTable.opened);
    EXPECT_EQ(overTable.entries, menuEntries);
    EXPECT_TRUE(overTable.enabled);
    EXPECT_EQ(overTable.topLeft, overTable.requestedAt);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    const StructurePane& structure = w.window.structurePane();
    for (const QWidget* other : std::vector<const QWidget*>{&structure.tree(), &structure.attributeTable(),
                                                            &w.window.plot().customPlot()}) {
        const MenuSeen seen = requestMenu(w.window, *other, QPoint(other->width() / 2, other->height() / 2));
        EXPECT_FALSE(seen.opened) << other->objectName().toStdString();
    }
}

TEST(TableMenu, OpensBeforeAnyImport) {
    PlotWindow w;
    const MenuSeen seen = requestMenu(w.window, w.window.samples().view(), QPoint(5, 5));
    EXPECT_TRUE(seen.opened);
    EXPECT_EQ(seen.entries, menuEntries);
}

TEST(ColumnCommands, HideOnlyFullySelectedColumns) {
    struct Case {
        const char* what;
        // First row, first column, last row, last column, in the order selectCells takes them: {0,
        // 1, 3, 2} is rows 0 to 3 of columns 1 and 2, one row short of the five.
        std::vector<std::array<int, 4>> cells;
        std::vector<int> wholeColumns;
        std::vector<bool> hidden;  // time, A, B, C
    };
    const std::vector<Case> cases{
        {"nothing selected", {}, {}, {false, false, false, false}},
        {"single cells", {{1, 1, 1, 1}, {2, 2, 3, 3}}, {}, {false, false, false, false}},
        {"all but one row", {{0, 1, 3, 2}}, {}, {false, false, false, false}},
        {"two whole channels", {}, {1, 3}, {false, true, false, true}},
        {"whole column from cells", {{0, 2, 4, 2}}, {}, {false, false, true, false}},
        {"time column", {}, {0}, {true, false, false, false}},
    };
    for (const Case& c : cases) {
        PlotWindow w(denseTable({"A", "B", "C"}, 5));
        for (const auto& r : c.cells) w.selectCells(r[0], r[1], r[2], r[3]);
        for (int col : c.wholeColumns) w.selectColumn(col);
        // Hiding must not touch the selection, because Plot Selected Points still has to find
        // hidden columns there.
        const QModelIndexList before = w.window.samples().view().selectionModel()->selectedIndexes();
        trigger(w.window, "Hide Selected Columns");
        EXPECT_EQ(hiddenColumns(w), c.hidden) << c.what;
        EXPECT_EQ(w.window.samples().view().selectionModel()->selectedIndexes(), before) << c.what;
        EXPECT_EQ(w.window.dataModel().columnCount(), 4) << c.what;
    }
}

TEST(ColumnCommands, UnhideShowsEveryColumn) {
    PlotWindow w(denseTable({"A", "B", "C"}, 5));
    // The time column and the last channel: the two ends of the range Unhide covers.
    w.selectColumn(0);
    w.selectColumn(3);
    trigger(w.window, "Hide Selected Columns");
    ASSERT_EQ(hiddenColumns(w), (std::vector<bool>{true, false, false, true}));
    trigger(w.window, "Unhide All Columns");
    EXPECT_EQ(hiddenColumns(w), (std::vector<bool>(4, false)));
    trigger(w.window, "Unhide All Columns");
    EXPECT_EQ(hiddenColumns(w), (std::vector<bool>(4, false)));
}

TEST(ColumnCommands, BeforeAnyImportNothingFails) {
    PlotWindow w;
    // The view has no selection model until a table is loaded, so both commands must cope with a
    // null one.
    trigger(w.window, "Hide Selected Columns");
    trigger(w.window, "Unhide All Columns");
    EXPECT_EQ(w.window.samples().view().selectionModel(), nullptr);
}

// A is hidden yet still counts: Plot All draws both channels. Hiding also kept A selected, so Plot
// Selected then replaces the two graphs with A alone.
TEST(TableMenu, PlotEntriesRunThePlotCommands) {
    PlotWindow w(denseTable({"A", "B"}, 5));
    w.selectColumn(1);
    trigger(w.window, "Hide Selected Columns");
    trigger(w.window, "Plot All Points");
    EXPECT_EQ(w.plot().graphCount(), 2);
    trigger(w.window, "Plot Selected Points");
    ASSERT_EQ(w.plot().graphCount(), 1);
    EXPECT_EQ(w.plot().graph(0)->name(), "A");
}

}  // namespace
