// Copying from the table view: Ctrl+C puts the selected cells on the clipboard.
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QTableView>

#include "app/mainwindow.h"
#include "table/selection_text.h"
#include "ui_mainwindow.h"

void MainWindow::copySelection() {
    const QItemSelectionModel* selectionModel = ui->tableView->selectionModel();
    // The selection's positions are looked up in model's table, so when the view shows another
    // model nothing is copied, rather than the cells that happen to share those positions.
    if (!selectionModel || ui->tableView->model() != &model) return;
    const QTableView& view = *ui->tableView;
    const QString text = selectionText(
        model.table(), selectionModel->selection(),
        [&view](int column) { return !view.isColumnHidden(column); }, view.locale());
    // Without text to copy, the clipboard keeps its present contents.
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}
