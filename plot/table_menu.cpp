// The table view's context menu: the column commands and the plot commands of the window.
#include "plot/table_menu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

bool tableViewCovers(const QWidget& tableView, const QPoint& globalPos) {
    // A widget 100 pixels wide whose left edge is at global x 10 covers x 10 to 109.
    const QRect onScreen(tableView.mapToGlobal(QPoint(0, 0)), tableView.geometry().size());
    return onScreen.contains(globalPos);
}

TableMenu::TableMenu() = default;
TableMenu::TableMenu(TableMenu&&) noexcept = default;
TableMenu::~TableMenu() {
    // Members would otherwise be destroyed in reverse order, actions first; this way the menu goes
    // while its actions still exist.
    menu.reset();
    actions.clear();
}

TableMenu buildTableMenu(QWidget* window, const TableCommands& commands) {
    TableMenu m;
    // The window is also the QObject parent, so the result must be destroyed before the window, or
    // both would delete the menu and actions.
    m.menu = std::make_unique<QMenu>(window);
    const auto add = [&](const char* text, const std::function<void()>& command) {
        m.actions.push_back(std::make_unique<QAction>(QString(text), window));
        QAction* action = m.actions.back().get();
        // Captures a copy, so the caller's commands need not outlive this call.
        QObject::connect(action, &QAction::triggered, window, [command] {
            // Calling an empty std::function would throw; an unset command leaves its entry
            // without effect.
            if (command) command();
        });
        m.menu->addAction(action);
    };
    add("Hide Selected Columns", commands.hideColumns);
    add("Unhide All Columns", commands.unhideColumns);
    m.menu->addSeparator();
    add("Plot Selected Points", commands.plotSelected);
    add("Plot All Points", commands.plotAll);
    return m;
}
