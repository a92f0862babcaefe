// Pieces of the main window's plot and table-view commands that tests reach directly: the plot
// palette, the test that decides whether a context-menu request lies over the table view, and the
// table view's context menu, built without being run.
#pragma once

#include <QColor>
#include <QPoint>
#include <memory>
#include <vector>

class MainWindow;
class QAction;
class QMenu;
class QWidget;

// Colour of the k-th graph a plot command makes (k from 0); the palette repeats after 20.
QColor plotColour(int k);

// Whether globalPos lies over the table view, its border included.
bool tableViewCovers(const QWidget& tableView, const QPoint& globalPos);

// The table view's context menu: parent and action owner the window, each entry connected to the
// window's slot. Lives only as long as this object.
struct TableMenu {
    std::unique_ptr<QMenu> menu;
    std::vector<std::unique_ptr<QAction>> actions;
    TableMenu();
    TableMenu(TableMenu&&) noexcept;
    ~TableMenu();
};
TableMenu buildTableMenu(MainWindow* window);
