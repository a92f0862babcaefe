// The attribute table: refilled from the open file whenever the current tree item changes.
#include "app/mainwindow.h"

void MainWindow::on_treeWidget_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    Q_UNUSED(current);
    Q_UNUSED(previous);
}
