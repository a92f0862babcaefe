// The table view's context menu, built without being run, and the test that decides whether a
// context-menu request lies over the table view.
#pragma once

#include <QPoint>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QWidget;

// Whether globalPos lies over the table view, its border included.
bool tableViewCovers(const QWidget& tableView, const QPoint& globalPos);

// The menu: parent and action owner the window, each entry connected to the window's slot of
// that command (hideColumns, unhideColumns and the two plot commands). Lives only as long as this
// object.
struct TableMenu {
    std::unique_ptr<QMenu> menu;
    std::vector<std::unique_ptr<QAction>> actions;
    TableMenu();
    TableMenu(TableMenu&&) noexcept;
    ~TableMenu();
};
TableMenu buildTableMenu(QWidget* window);
