// The table view's context menu: the column commands and the plot commands of the window.
#include "plot/table_menu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

bool tableViewCovers(const QWidget& tableView, const QPoint& globalPos) {
    const QRect onScreen(tableView.mapToGlobal(QPoint(0, 0)), tableView.geometry().size());
    return onScreen.contains(globalPos);
}

TableMenu::TableMenu() = default;
TableMenu::TableMenu(TableMenu&&) noexcept = default;
TableMenu::~TableMenu() {
    menu.reset();
    actions.clear();
}

TableMenu buildTableMenu(QWidget* window) {
    TableMenu m;
    m.menu = std::make_unique<QMenu>(window);
    const auto add = [&](const char* text, const char* slot) {
        m.actions.push_back(std::make_unique<QAction>(QString(text), window));
        QAction* action = m.actions.back().get();
        QObject::connect(action, SIGNAL(triggered()), window, slot);
        m.menu->addAction(action);
    };
    add("Hide Selected Columns", SLOT(hideColumns()));
    add("Unhide All Columns", SLOT(unhideColumns()));
    m.menu->addSeparator();
    add("Plot Selected Points", SLOT(on_actionPlot_Selected_triggered()));
    add("Plot All Points", SLOT(on_actionPlot_All_triggered()));
    return m;
}
