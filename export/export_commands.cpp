#include "export/export_commands.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>

#include "app/user_dialogs.h"
#include "common/orvik_error.h"
#include "common/recording_names.h"
#include "export/data_csv.h"
#include "export/metadata_csv.h"
#include "export/output_path.h"
#include "export/parquet.h"
#include "export/save_file.h"
#include "import/reader_process.h"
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
    DataCsvOptions options;
    options.progress = [&progress](double fraction) {
        progress.setValue(static_cast<int>(fraction * 1000));
        return !progress.wasCanceled();
    };
    const bool parquetFile = path.endsWith(".parquet", Qt::CaseInsensitive);
    try {
        if (recording_.model.paged()) {
            // Too large to hold: streamed from a reader of its own, block by block, as the
            // converter writes it.
            saveFile(path, [&](QIODevice& device) { streamData(device, parquetFile, options.progress); });
            return;
        }
        // A name ending in .parquet gets the columnar file orvik-convert writes for it.
        if (parquetFile) {
            ParquetOptions parquet;
            parquet.progress = options.progress;
            parquet.metadata = parquetMetadata(recording_.contents);
            saveFile(path, [&](QIODevice& device) { writeDataParquet(recording_.model.table(), device, parquet); });
        } else {
            saveFile(path, [&](QIODevice& device) { writeDataCsv(recording_.model.table(), device, options); });
        }
    } catch (const CancelledError&) {
        // The user asked for it; the previous file, if any, is untouched.
    }
}

void ExportCommands::streamData(QIODevice& device, bool parquetFile, const std::function<bool(double)>& progress) {
    std::unique_ptr<DataCsvStream> csv;
    std::unique_ptr<ParquetStream> parquet;
    std::uint64_t values = 0;
    double fraction = 0;
    ReaderProcess::RowHandler handler;
    handler.start = [&](const RecordingContents&, const std::vector<std::string>& columns, std::uint64_t total) {
        values = total;
        if (parquetFile) {
            ParquetOptions options;
            options.metadata = parquetMetadata(recording_.contents);
            parquet = std::make_unique<ParquetStream>(columns, device, options);
        } else {
            csv = std::make_unique<DataCsvStream>(columns, device);
        }
    };
    handler.rows = [&](const RowBlockView& rows, std::uint64_t done) {
        if (csv) csv->write(rows);
        if (parquet) parquet->write(rows);
        fraction = 0.5 + 0.5 * (values == 0 ? 1.0 : double(done) / double(values));
        if (!progress(fraction)) throw CancelledError();
    };
    // The file the window shows, or nothing: a recording replaced or written over since it was
    // opened is refused before the read and after it (a change while it is read), so that the
    // export never mixes the window's attributes with another file's rows.
    const std::string file = recording_.filePath.toStdString();
    const std::optional<FileIdentity> opened = recording_.openedFile ? recording_.openedFile() : std::nullopt;
    if (!opened) throw OrvikError("the recording's reader has stopped; open the recording again", file);
    requireUnchanged(file, *opened);
    ReaderProcess().stream(file, handler, [&](double f) {
        if (!csv && !parquet) fraction = 0.5 * f;
        return progress(fraction);
    });
    requireUnchanged(file, *opened);
    if (parquet) parquet->finish();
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
