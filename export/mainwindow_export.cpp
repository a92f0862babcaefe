// Export commands of the main window: the data CSV and the metadata CSV.
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>

#include "app/mainwindow.h"
#include "export/data_csv.h"
#include "export/metadata_csv.h"
#include "export/output_path.h"
#include "export/save_file.h"
#include "common/orvik_error.h"
#include "import/recording_reader.h"
#include "ui_mainwindow.h"

namespace {
// Marked for translation here, translated where used.
const char* const csvFilter = QT_TRANSLATE_NOOP("MainWindow", "CSV Files(*.csv)");

// The open recording is the one file an export must never replace, under any of its names.
void refuseTheRecording(const QString& output, const QString& recording) {
    if (!recording.isEmpty() &&
        outputReaches(QFile::encodeName(output).toStdString(), QFile::encodeName(recording).toStdString()))
        throw OrvikError("this is the open recording; choose another name", output.toStdString());
}
}  // namespace

void MainWindow::on_actionExport_triggered() {
    const QString path = dialogs->getSaveFileName(
        this, tr("Export CSV Data"), replaceRecordingSuffix(currentFilePath, ".csv"), tr(csvFilter));
    if (path.isEmpty()) return;

    QProgressDialog progress(tr("Exporting %1...").arg(QFileInfo(path).fileName()), tr("Cancel"), 0, 1000,
                             this);
    progress.setWindowTitle(tr("Export CSV Data"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    DataCsvOptions options;
    options.progress = [&progress](double fraction) {
        progress.setValue(static_cast<int>(fraction * 1000));
        return !progress.wasCanceled();
    };
    guarded(tr("Export CSV Data"), [&] {
        refuseTheRecording(path, currentFilePath);
        try {
            saveFile(path, [&](QIODevice& device) { writeDataCsv(model.table(), device, options); });
        } catch (const CancelledError&) {
            // The user asked for it; the previous file, if any, is untouched.
        } catch (...) {
            progress.cancel();  // its timer would otherwise show it over the message
            throw;
        }
    });
}

void MainWindow::on_actionExport_Metadata_triggered() {
    const QString path =
        dialogs->getSaveFileName(this, tr("Export CSV Metadata"),
                                 replaceRecordingSuffix(currentFilePath, "_metadata.csv"), tr(csvFilter));
    if (path.isEmpty()) return;

    guarded(tr("Export CSV Metadata"), [&] {
        if (!h5File) throw OrvikError("no recording is open");
        refuseTheRecording(path, currentFilePath);
        try {
            saveFile(path, [&](QIODevice& device) {
                writeMetadataCsv(*h5File, topLevelGroups, groupChannelLists, device);
            });
        } catch (const OrvikError& e) {
            throw e.withContext(currentFilePath.toStdString());  // where the recording failed to read
        }
    });
}
