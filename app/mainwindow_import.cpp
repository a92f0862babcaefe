// The window's side of an import: the menu entry, files given at start and dropped files, and the
// swap of a recording that has been read in full.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "analysis/analysis_window.h"
#include "app/channel_summary_pane.h"
#include "app/mainwindow.h"
#include "app/sample_view.h"
#include "app/structure_pane.h"
#include "import/import_command.h"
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
    return importer->start(path);
}

void MainWindow::adopt(std::shared_ptr<const OpenRecording> recording) {
    // The view sees the new table only once it is complete; the reader of a recording read on
    // demand ends with the recording it read.
    ui->tableView->setModel(nullptr);
    plotPane->forget();
    // The analysis window shows the recording it was opened on: it goes with it.
    if (analysis) {
        analysis->close();
        delete analysis;
    }
    model.setSource(recording->rows);
    opened = std::move(recording);
    const RecordingContents& contents = opened->contents;
    plot().setChannelKinds(channelKinds(model.channelNames(), contents.channelSummaries));
    summary->hide();
    ui->customPlot->setVisible(false);
    structure->showGroups(contents.topLevelGroups, contents.groupChannelLists);
    ui->tableView->setModel(&model);
    sampleView->modelChanged();
    followSelection(channelKinds(model.channelNames(), contents.channelSummaries));
    ui->actionExport->setEnabled(true);
    ui->actionExport_Metadata->setEnabled(true);
    ui->actionPlot_All->setEnabled(true);
    ui->actionPlot_Selected->setEnabled(true);
    analysisEntry->setEnabled(true);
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
