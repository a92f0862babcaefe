// The window's side of an import: the menu entry, files given at start and dropped files, and the
// swap of a recording that has been read in full.
#include <H5Cpp.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "app/channel_summary_pane.h"
#include "app/mainwindow.h"
#include "app/structure_pane.h"
#include "import/import_command.h"
#include "import/recording_reader.h"
#include "ui_mainwindow.h"

void MainWindow::on_actionImport_triggered() {
    const QString path = importer->askForPath();
    if (path.isEmpty()) return;
    openRecording(path);
}

bool MainWindow::openRecording(const QString& path) {
    return importer->accepts(path) && importFile(path);
}

bool MainWindow::importFile(QString path) {
    std::optional<Recording> read = importer->read(path);
    if (!read) return false;
    Recording& recording = *read;

    // The whole file has been read: swap it in. The view sees the table only once it is complete.
    h5File = std::move(recording.file);
    ui->tableView->setModel(nullptr);
    plotPane->forget();
    model.setTable(std::move(recording.table));
    groupChannelLists = std::move(recording.groupChannelLists);
    topLevelGroups = recording.topLevelGroups;
    channelSummaries = std::move(recording.channelSummaries);
    summary->hide();
    ui->customPlot->setVisible(false);
    structure->showGroups(topLevelGroups, groupChannelLists);
    ui->tableView->setModel(&model);
    ui->actionExport->setEnabled(true);
    ui->actionExport_Metadata->setEnabled(true);
    ui->actionPlot_All->setEnabled(true);
    ui->actionPlot_Selected->setEnabled(true);
    currentFilePath = path;
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime->hasUrls() && mime->urls().size() == 1 && mime->urls().first().isLocalFile())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    const QString path = urls.first().toLocalFile();
    // Import after the drop has finished, so the dragging application is not kept waiting.
    QMetaObject::invokeMethod(
        this, [this, path]() { openRecording(path); }, Qt::QueuedConnection);
}
