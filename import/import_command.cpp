#include "import/import_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QScopedValueRollback>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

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
    // HDF5 is not safe for two readers at once, and a file dropped meanwhile would start one.
    if (busy_) {
        showError(tr("%1 was not imported: another recording is being imported.")
                      .arg(QDir::toNativeSeparators(path)));
        return std::nullopt;
    }
    const QScopedValueRollback<bool> busy(busy_, true);

    QString failure;
    std::optional<Recording> recording;
    {
        // Gone before any message appears, which it would otherwise cover.
        QProgressDialog progress(tr("Importing %1...").arg(QFileInfo(path).fileName()), tr("Cancel"), 0, 1000,
                                 &parent_);
        progress.setWindowTitle(tr(importTitle));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        progress.setAutoReset(false);
        progress.setAutoClose(false);

        // The read runs on a thread of its own, so that the window keeps drawing and Cancel is
        // seen at the reader's next step; this thread shows its progress until it ends.
        std::atomic<bool> cancelled{false};
        std::atomic<int> permille{0};
        std::exception_ptr error;
        QEventLoop loop;
        QTimer ticker;
        ticker.setInterval(50);
        QObject::connect(&ticker, &QTimer::timeout, &progress, [&] {
            if (progress.wasCanceled())
                cancelled = true;
            else
                progress.setValue(permille);
        });
        QObject::connect(&progress, &QProgressDialog::canceled, &progress, [&] { cancelled = true; });
        const std::string file = path.toStdString();
        std::thread reader([&] {
            try {
                recording = readRecording(file, [&](double fraction) {
                    permille = static_cast<int>(fraction * 1000);
                    return !cancelled;
                });
            } catch (...) {
                error = std::current_exception();
            }
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        ticker.start();
        loop.exec();
        reader.join();

        if (error) {
            try {
                std::rethrow_exception(error);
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
    }
    if (failure.isEmpty()) return recording;
    showError(failure);
    return std::nullopt;
}
