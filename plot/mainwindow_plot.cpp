// Plot commands of the main window and the table view's context menu with its column commands.
#include "app/mainwindow.h"

void MainWindow::plotChannels(bool selectedOnly) { Q_UNUSED(selectedOnly); }

void MainWindow::on_actionPlot_All_triggered() { plotChannels(false); }

void MainWindow::on_actionPlot_Selected_triggered() { plotChannels(true); }

void MainWindow::contextMenuEvent(QContextMenuEvent* event) { Q_UNUSED(event); }

void MainWindow::hideColumns() {}

void MainWindow::unhideColumns() {}
