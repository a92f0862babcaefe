// Export commands of the main window: the data CSV and the metadata CSV.
#include "app/mainwindow.h"

void MainWindow::on_actionExport_triggered() {}

void MainWindow::on_actionExport_Metadata_triggered() {}
