#include "export/export_commands.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <cstring>

#include "common/user_dialogs.h"
#include "common/orvik_error.h"
#include "common/recording_names.h"
#include "export/metadata_csv.h"
#include "export/output_path.h"
#include "export/parquet.h"
#include "export/save_file.h"
#include "export/table_sink.h"
#include "import/recording.h"
#include "table/dataset_model.h"

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}

// Marked for translation here, translated where used.
const char* const csvFilter = QT_TRANSLATE_NOOP("MainWindow", "CSV Files(*.csv)");
const char* const imageFilter = QT_TRANSLATE_NOOP("MainWindow", "PNG Images (*.png);;PDF Documents (*.pdf)");

// The open recording is the one file an export must never replace, under any of its names.
void refuseTheRecording(const QString& output, const QString& recording) {
    if (!recording.isEmpty() &&
        outputReaches(QFile::encodeName(output).toStdString(), QFile::encodeName(recording).toStdString()))
        throw OrvikError("this is the open recording; choose another name", output.toStdString());
}

}  // namespace

ExportCommands::ExportCommands(QWidget& parent, const std::unique_ptr<UserDialogs>& dialogs,
                               Recording recording)
    : parent_(parent), dialogs_(dialogs), recording_(recording) {}

void ExportCommands::exportData() {
    const QString path = dialogs_->getSaveFileName(
        &parent_, tr("Export CSV Data"), replaceRecordingSuffix(recording_.filePath, ".csv"), tr(csvFilter));
    if (path.isEmpty()) return;
    refuseTheRecording(path, recording_.filePath);

    // Destroyed before the window reports a failure, so it never covers the message.
    QProgressDialog progress(tr("Exporting %1...").arg(QFileInfo(path).fileName()), tr("Cancel"), 0, 1000,
                             &parent_);
    progress.setWindowTitle(tr("Export CSV Data"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    const auto progressTo = [&progress](double fraction) {
        progress.setValue(static_cast<int>(fraction * 1000));
        return !progress.wasCanceled();
    };
    // The file's name chooses the format (a name ending in .parquet gets the columnar file
    // orvik-convert writes for it).
    const TableFormat& format = formatOfName(QFile::encodeName(path).toStdString());
    try {
        if (recording_.model.paged()) {
            // Too large to hold: streamed from a reader of its own, block by block, as the
            // converter writes it.
            saveFile(path, [&](QIODevice& device) { streamData(device, format, progressTo); });
            return;
        }
        SinkOptions options;
        options.progress = progressTo;
        options.metadata = parquetMetadata(recording_.contents);
        saveFile(path, [&](QIODevice& device) {
            const std::unique_ptr<TableSink> sink = format.make(device, options);
            sink->start(recording_.model.table().channelNames());
            sink->write(recording_.model.table());
            sink->finish();
        });
    } catch (const CancelledError&) {
        // The user asked for it; the previous file, if any, is untouched.
    }
}

void ExportCommands::streamData(QIODevice& device, const TableFormat& format,
                                const std::function<bool(double)>& progress) {
    // The file the window shows, or nothing: a recording replaced or written over since it was
    // opened is refused before the read and after it (a change while it is read), so that the
    // export never mixes the window's attributes with another file's rows.
    const std::string file = recording_.filePath.toStdString();
    const std::optional<FileIdentity> opened = recording_.openedFile ? recording_.openedFile() : std::nullopt;
    if (!opened) throw OrvikError("the recording's reader has stopped; open the recording again", file);
    requireUnchanged(file, *opened);
    std::unique_ptr<TableSink> sink;
    bool cancelled = false;
    double fraction = 0;
    streamTable(
        file,
        [&](const RecordingContents&, const std::vector<std::string>&) {
            SinkOptions options;
            options.metadata = parquetMetadata(recording_.contents);
            sink = format.make(device, options);
            return sink.get();
        },
        // The reader's checks take the first half of the bar, the rows the second.
        [&](const char* stage, double f) {
            if (std::strcmp(stage, "writing") == 0)
                fraction = 0.5 + 0.5 * f;
            else if (fraction < 0.5)
                fraction = 0.5 * f;
            cancelled = cancelled || !progress(fraction);
        },
        [&] { return cancelled; });
    requireUnchanged(file, *opened);
}

void ExportCommands::exportMetadata() {
    const QString path = dialogs_->getSaveFileName(
        &parent_, tr("Export CSV Metadata"), replaceRecordingSuffix(recording_.filePath, "_metadata.csv"),
        tr(csvFilter));
    if (path.isEmpty()) return;
    if (recording_.filePath.isEmpty()) throw OrvikError("no recording is open");
    refuseTheRecording(path, recording_.filePath);
    try {
        saveFile(path, [&](QIODevice& device) { writeMetadataCsv(recording_.contents, device); });
    } catch (const OrvikError& e) {
        throw e.withContext(recording_.filePath.toStdString());  // where the recording failed to read
    }
}

void ExportCommands::saveImage(const std::function<QByteArray(const QString& suffix)>& image) {
    const QString path = dialogs_->getSaveFileName(
        &parent_, tr("Save Image"), replaceRecordingSuffix(recording_.filePath, ".png"), tr(imageFilter));
    if (path.isEmpty()) return;
    refuseTheRecording(path, recording_.filePath);
    const QByteArray bytes = image(QFileInfo(path).suffix().compare("pdf", Qt::CaseInsensitive) == 0 ? "pdf" : "png");
    saveFile(path, [&](QIODevice& device) { writeAll(device, bytes.constData(), std::size_t(bytes.size())); });
}
