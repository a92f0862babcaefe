#include "import/import_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>

#include "app/user_dialogs.h"
#include "common/orvik_error.h"

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}

// Marked for translation here, translated where used.
const char* const importTitle = QT_TRANSLATE_NOOP("MainWindow", "Import HDF5 Data");

}  // namespace

ImportCommand::ImportCommand(QWidget& parent, const std::unique_ptr<UserDialogs>& dialogs)
    : parent_(parent), dialogs_(dialogs) {}

void ImportCommand::showError(const QString& text) {
    dialogs_->showError(&parent_, tr(importTitle), text);
}

QString ImportCommand::askForPath() {
    return dialogs_->getOpenFileName(&parent_, tr("Open Full Calibration File"), QString(),
                                     tr("HDF5 Documents (*.h5)"));
}

bool ImportCommand::accepts(const QString& path) {
    if (hasRecordingSuffix(path)) return true;
    showError(tr("%1 was not imported: only files whose names end in .h5, .hdf or .hdf5 "
                 "(in small letters) can be imported.")
                  .arg(QDir::toNativeSeparators(path)));
    return false;
}

std::optional<Recording> ImportCommand::read(const QString& path) {
    QString failure;
    {
        // Gone before any message appears, which it would otherwise cover.
        QProgressDialog progress(tr("Importing %1...").arg(QFileInfo(path).fileName()), tr("Cancel"), 0, 1000,
                                 &parent_);
        progress.setWindowTitle(tr(importTitle));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        progress.setAutoReset(false);
        progress.setAutoClose(false);
        try {
            return readRecording(path.toStdString(), [&progress](double fraction) {
                progress.setValue(static_cast<int>(fraction * 1000));
                return !progress.wasCanceled();
            });
        } catch (const CancelledError&) {
            return std::nullopt;
        } catch (const OrvikError& e) {
            failure = tr("The recording could not be imported; the window keeps what it showed.\n\n%1")
                          .arg(QString::fromStdString(e.message()));
        } catch (const std::exception& e) {
            failure = tr("The recording could not be imported: %1\n%2")
                          .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(e.what()));
        }
    }
    showError(failure);
    return std::nullopt;
}
