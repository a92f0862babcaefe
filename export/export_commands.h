// File, Export Data... and Export Metadata...: ask for a file name, write the recording's table or
// its groups' attributes there, with the guarantees of the output files (a failure leaves the old
// file, the open recording is never overwritten).
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>


class QIODevice;
class QWidget;
class UserDialogs;
struct OpenRecording;

class ExportCommands {
public:
    // What the commands work on: the open recording as the window holds it (null while none is).
    using Current = std::function<std::shared_ptr<const OpenRecording>()>;

    ExportCommands(QWidget& parent, const std::unique_ptr<UserDialogs>& dialogs, Current recording);

    // Each returns when the user cancels the file dialog or the export; a failure throws, for the
    // window to report once the export's progress dialog is gone.
    void exportData();
    void exportMetadata();
    // Plot, Save Image...: asks for a file name and writes image(suffix) there ("pdf" for a name
    // ending in .pdf, "png" otherwise), with the same guarantees.
    void saveImage(const std::function<QByteArray(const QString& suffix)>& image);

private:
    QWidget& parent_;
    const std::unique_ptr<UserDialogs>& dialogs_;
    // The open recording's path; empty while none is open.
    QString openPath() const;

    Current recording_;
};
