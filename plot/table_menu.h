// The table view's context menu, built without being run, and the test that decides whether a
// context-menu request lies over the table view.
#pragma once

#include <QPoint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QWidget;

// Whether globalPos lies over the table view, its border included.
bool tableViewCovers(const QWidget& tableView, const QPoint& globalPos);

// What the menu's entries run.
struct TableCommands {
    std::function<void()> hideColumns;
    std::function<void()> unhideColumns;
    std::function<void()> plotSelected;
    std::function<void()> plotAll;
};

// The menu: parent and action owner the window, each entry running its command. Lives only as
// long as this object.
struct TableMenu {
    std::unique_ptr<QMenu> menu;
    std::vector<std::unique_ptr<QAction>> actions;
    TableMenu();
    TableMenu(TableMenu&&) noexcept;
    ~TableMenu();
};
TableMenu buildTableMenu(QWidget* window, const TableCommands& commands);
