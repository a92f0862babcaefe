// File, Export Data... and Export Metadata...: ask for a file name, write the recording's table or
// its groups' attributes there, with the guarantees of the output files (a failure leaves the old
// file, the open recording is never overwritten).
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_identity.h"

class DataSetModel;
class QIODevice;
class QWidget;
class UserDialogs;
struct RecordingContents;
struct TableFormat;

class ExportCommands {
public:
    // What the commands work on: the open recording as the window holds it.
    struct Recording {
        const QString& filePath;  // empty while no recording is open
        const RecordingContents& contents;
        const DataSetModel& model;
        // A recording read on demand: the file it was opened from, which an export that reads
        // the path again must still find there.
        std::function<std::optional<FileIdentity>()> openedFile;
    };

    ExportCommands(QWidget& parent, const std::unique_ptr<UserDialogs>& dialogs, Recording recording);

    // Each returns when the user cancels the file dialog or the export; a failure throws, for the
    // window to report once the export's progress dialog is gone.
    void exportData();
    void exportMetadata();
    // Plot, Save Image...: asks for a file name and writes image(suffix) there ("pdf" for a name
    // ending in .pdf, "png" otherwise), with the same guarantees.
    void saveImage(const std::function<QByteArray(const QString& suffix)>& image);

private:
    // The open recording's rows, read again by a reader process, to device as CSV or Parquet.
    void streamData(QIODevice& device, const TableFormat& format, const std::function<bool(double)>& progress);

    QWidget& parent_;
    const std::unique_ptr<UserDialogs>& dialogs_;
    Recording recording_;
};
