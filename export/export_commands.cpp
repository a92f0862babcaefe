#include "export/export_commands.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>

#include "common/user_dialogs.h"
#include "common/orvik_error.h"
#include "common/recording_names.h"
#include "export/metadata_csv.h"
#include "export/output_path.h"
#include "export/parquet.h"
#include "export/save_file.h"
#include "export/table_sink.h"
#include "import/recording.h"
#include "import/open_recording.h"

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

ExportCommands::ExportCommands(QWidget& parent, const std::unique_ptr<UserDialogs>& dialogs, Current recording)
    : parent_(parent), dialogs_(dialogs), recording_(std::move(recording)) {}

QString ExportCommands::openPath() const {
    const std::shared_ptr<const OpenRecording> open = recording_();
    return open ? open->path : QString();
}

void ExportCommands::exportData() {
    const QString path = dialogs_->getSaveFileName(
        &parent_, tr("Export CSV Data"), replaceRecordingSuffix(openPath(), ".csv"), tr(csvFilter));
    if (path.isEmpty()) return;
    refuseTheRecording(path, openPath());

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
    const std::shared_ptr<const OpenRecording> open = recording_();
    if (!open) throw OrvikError("no recording is open");
    const RowSource& source = *open->rows;
    SinkOptions options;
    options.metadata = parquetMetadata(open->contents);
    try {
        // The rows the window shows, a page at a time: a recording read on demand is read again
        // through its own reader, from the file the window opened (a file changed on disk since is
        // refused there).
        saveFile(path, [&](QIODevice& device) {
            const std::unique_ptr<TableSink> sink = format.make(device, options);
            sink->start(source.channelNames());
            source.forEachBlock([&](const RowBlockView& rows) { sink->write(rows); }, progressTo);
            sink->finish();
        });
    } catch (const CancelledError&) {
        // The user asked for it; the previous file, if any, is untouched.
    }
}

void ExportCommands::exportMetadata() {
    const QString path = dialogs_->getSaveFileName(
        &parent_, tr("Export CSV Metadata"), replaceRecordingSuffix(openPath(), "_metadata.csv"),
        tr(csvFilter));
    if (path.isEmpty()) return;
    const std::shared_ptr<const OpenRecording> open = recording_();
    if (!open) throw OrvikError("no recording is open");
    refuseTheRecording(path, open->path);
    try {
        saveFile(path, [&](QIODevice& device) { writeMetadataCsv(open->contents, device); });
    } catch (const OrvikError& e) {
        throw e.withContext(open->path.toStdString());  // where the recording failed to read
    }
}

void ExportCommands::saveImage(const std::function<QByteArray(const QString& suffix)>& image) {
    const QString path = dialogs_->getSaveFileName(
        &parent_, tr("Save Image"), replaceRecordingSuffix(openPath(), ".png"), tr(imageFilter));
    if (path.isEmpty()) return;
    refuseTheRecording(path, openPath());
    const QByteArray bytes = image(QFileInfo(path).suffix().compare("pdf", Qt::CaseInsensitive) == 0 ? "pdf" : "png");
    saveFile(path, [&](QIODevice& device) { writeAll(device, bytes.constData(), std::size_t(bytes.size())); });
}
