// File, Import HDF5 Data..., a file named at start and a dropped file: which paths are taken, and
// the read of one recording with a progress dialog and Cancel. The window swaps in what it reads.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "import/recording_reader.h"

class QWidget;
class UserDialogs;

class ImportCommand {
public:
    ImportCommand(QWidget& parent, const std::unique_ptr<UserDialogs>& dialogs);

    // Asks for a recording; empty when the user cancels.
    QString askForPath();
    // Whether path has a recording's suffix; tells the user which suffixes are taken otherwise.
    bool accepts(const QString& path);
    // Reads the recording at path on a thread of its own while this one shows the progress and
    // keeps the window drawn. Nothing when the user cancelled, when another read is running, or
    // when it failed, which the user has been told once the progress dialog was gone.
    std::optional<Recording> read(const QString& path);

private:
    void showError(const QString& text);

    QWidget& parent_;
    const std::unique_ptr<UserDialogs>& dialogs_;
    bool busy_ = false;
};
