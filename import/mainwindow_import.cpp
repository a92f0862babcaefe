// Import commands of the main window: the menu entry, files given at start and dropped files.
#include <H5Cpp.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressDialog>
#include <QUrl>

#include "app/channel_summary_pane.h"
#include "app/mainwindow.h"
#include "common/orvik_error.h"
#include "import/recording_reader.h"
#include "ui_mainwindow.h"

namespace {
// Marked for translation here, translated where used.
const char* const importTitle = QT_TRANSLATE_NOOP("MainWindow", "Import HDF5 Data");
}  // namespace

void MainWindow::on_actionImport_triggered() {
    const QString path = dialogs->getOpenFileName(this, tr("Open Full Calibration File"), QString(),
                                                  tr("HDF5 Documents (*.h5)"));
    if (path.isEmpty()) return;
    openRecording(path);
}

// Menu and drop both come through here, so both get the same suffix check. True comes back only
// once the new recording is in the window; a refused name, a cancelled import and a failed one all
// give false.
bool MainWindow::openRecording(const QString& path) {
    if (!hasRecordingSuffix(path)) {
        showError(tr(importTitle), tr("%1 was not imported: only files whose names end in .h5, .hdf or .hdf5 "
                                      "(in small letters) can be imported.")
                                       .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    return importFile(path);
}

// Reads into a local Recording first and changes the window's members only after the try block, so
// every false return leaves the previous recording as it was.
bool MainWindow::importFile(QString path) {
    QProgressDialog progress(tr("Importing %1...").arg(QFileInfo(path).fileName()), tr("Cancel"), 0, 1000,
                             this);
    progress.setWindowTitle(tr(importTitle));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // Reaching 1000 must not reset the dialog, which would also clear its cancelled flag before
    // the callback below reads it.
    progress.setAutoReset(false);
    progress.setAutoClose(false);

    Recording recording;
    try {
        recording = readRecording(path.toStdString(), [&progress](double fraction) {
            // Maps the fraction onto the dialog's range, so 0.25 becomes 250. As the dialog is
            // modal, setValue also processes events, which lets a click on Cancel through while
            // this thread is busy reading; returning false then cancels the import.
            progress.setValue(static_cast<int>(fraction * 1000));
            return !progress.wasCanceled();
        });
    } catch (const CancelledError&) {
        return false;
    } catch (const OrvikError& e) {
        // Its timer would otherwise show the progress dialog over the message.
        progress.cancel();
        showError(tr(importTitle),
                  tr("The recording could not be imported; the window keeps what it showed.\n\n%1")
                      .arg(QString::fromStdString(e.message())));
        return false;
    } catch (const std::exception& e) {
        progress.cancel();
        showError(tr(importTitle),
                  tr("The recording could not be imported: %1\n%2")
                      .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(e.what())));
        return false;
    }
    progress.close();

    // The whole file has been read: swap it in. The view sees the table only once it is complete.
    h5File = std::move(recording.file);
    // The view lets go of the model before its table is replaced and gets it back below, once the
    // tree is rebuilt too.
    ui->tableView->setModel(nullptr);
    plotPane->forget();
    model.setTable(std::move(recording.table));
    groupChannelLists = std::move(recording.groupChannelLists);
    // Copied, not moved: the loop below still reads recording.topLevelGroups, while the channel
    // lists, already moved, are read from the member. Entry i of both must belong to the same
    // group.
    topLevelGroups = recording.topLevelGroups;
    channelSummaries = std::move(recording.channelSummaries);
    summary->hide();
    ui->customPlot->setVisible(false);
    ui->treeWidget->clear();
    ui->treeWidget->setColumnCount(1);
    for (std::size_t i = 0; i < recording.topLevelGroups.size(); ++i) {
        auto* item = new QTreeWidgetItem(ui->treeWidget);
        setGroupName(*item, recording.topLevelGroups[i]);
        for (const std::string& channel : groupChannelLists[i]) {
            auto* child = new QTreeWidgetItem();
            setGroupName(*child, channel);
            // The item now owns the child and the tree owns the item, so clear() above frees both
            // on the next import.
            item->addChild(child);
        }
    }
    ui->tableView->setModel(&model);
    ui->actionExport->setEnabled(true);
    ui->actionExport_Metadata->setEnabled(true);
    ui->actionPlot_All->setEnabled(true);
    ui->actionPlot_Selected->setEnabled(true);
    currentFilePath = path;
    return true;
}

// Takes a single local file whatever its suffix; openRecording answers a wrong one with a message
// after the drop.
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
