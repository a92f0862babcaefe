// Import commands of the main window: the menu entry, files given at start and dropped files.
#include "app/mainwindow.h"

void MainWindow::on_actionImport_triggered() {}

bool MainWindow::importFile(QString path) {
    Q_UNUSED(path);
    return false;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) { QMainWindow::dragEnterEvent(event); }

void MainWindow::dropEvent(QDropEvent* event) { QMainWindow::dropEvent(event); }
