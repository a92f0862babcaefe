#include "import/import_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>
#include <type_traits>

#include "common/user_dialogs.h"
#include "common/orvik_error.h"
#include "common/recording_names.h"
#include "import/reader_process.h"

namespace {

// In the window's translation context, as the rest of its texts.
QString trWindow(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}

// Marked for translation here, translated where used.
const char* const importTitle = QT_TRANSLATE_NOOP("MainWindow", "Import HDF5 Data");

}  // namespace

ImportCommand::ImportCommand(QWidget& parent, const std::unique_ptr<UserDialogs>& dialogs)
    : parent_(parent), dialogs_(dialogs) {
    startSpareReader();
}

void ImportCommand::startSpareReader() {
    try {
        spare_ = std::make_unique<ReaderProcess>();
    } catch (const OrvikError&) {
        spare_.reset();  // the import starts one itself, and says so if it cannot
    }
}

ImportCommand::~ImportCommand() {
    if (!reader_.joinable()) return;
    cancelled_ = true;  // the reader process is killed within one progress interval
    reader_.join();
}

void ImportCommand::showError(const QString& text) {
    dialogs_->showError(&parent_, trWindow(importTitle), text);
}

QString ImportCommand::askForPath() {
    return dialogs_->getOpenFileName(&parent_, trWindow("Open Full Calibration File"), QString(),
                                     trWindow("HDF5 Documents (*.h5)"));
}

bool ImportCommand::accepts(const QString& path) {
    if (hasRecordingSuffix(path)) return true;
    showError(trWindow("%1 was not imported: only files whose names end in .h5, .hdf or .hdf5 "
                 "(in small letters) can be imported.")
                  .arg(QDir::toNativeSeparators(path)));
    return false;
}

bool ImportCommand::start(const QString& path) {
    if (busy()) {
        showError(trWindow("%1 was not imported: another recording is being imported.")
                      .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    path_ = path;
    cancelled_ = false;
    permille_ = 0;
    read_.reset();
    error_ = nullptr;

    progress_ = std::make_unique<QProgressDialog>(trWindow("Importing %1...").arg(QFileInfo(path).fileName()),
                                                  trWindow("Cancel"), 0, 1000, &parent_);
    progress_->setWindowTitle(trWindow(importTitle));
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(500);
    progress_->setAutoReset(false);
    progress_->setAutoClose(false);
    connect(progress_.get(), &QProgressDialog::canceled, this, [this] { cancelled_ = true; });
    ticker_ = std::make_unique<QTimer>();
    ticker_->setInterval(50);
    connect(ticker_.get(), &QTimer::timeout, this, [this] {
        if (progress_->wasCanceled())
            cancelled_ = true;
        else
            progress_->setValue(permille_);
    });
    ticker_->start();

    // The reader process does the work; this thread waits for it and passes Cancel on, so that
    // the window keeps drawing. The result comes back to the window's thread as an event.
    const std::string file = path.toStdString();
    // A reader started ahead that has gone since (killed by the system) is replaced.
    if (spare_ && !spare_->alive()) startSpareReader();
    std::shared_ptr<ReaderProcess> process = std::move(spare_);
    // A file too large to hold is indexed and read on demand (the reader keeps it open); the size
    // is only a guide, the reader checks the file itself.
    const bool large = QFileInfo(path).size() >= qint64(largeBytes_);
    const std::string cacheFolder = cacheFolder_;
    reader_ = std::thread([this, file, process, large, cacheFolder] {
        try {
            // The read is most of the work, not all of it: the bar is full only once the window
            // shows the recording (finish()).
            const auto progress = [this](double fraction) {
                permille_ = static_cast<int>(fraction * 990);
                return !cancelled_;
            };
            auto read = std::make_shared<OpenRecording>();
            if (large) {
                read->large = openLargeRecording(process ? process : std::make_shared<ReaderProcess>(), file, progress,
                                                 defaultImportBudget(), cacheFolder);
                read->contents = read->large->contents;
                read->rows = read->large->table;
            } else {
                Recording whole = process ? process->read(file, progress) : readRecordingInReader(file, progress);
                read->contents = std::move(static_cast<RecordingContents&>(whole));
                read->rows = std::make_shared<RowSource>(std::move(whole.table));
            }
            read_ = std::move(read);
        } catch (...) {
            error_ = std::current_exception();
        }
        QMetaObject::invokeMethod(this, &ImportCommand::finish, Qt::QueuedConnection);
    });
    return true;
}

namespace {

// Deleted once control is back in the event loop: finish() can run inside the progress dialog's
// own setValue, called by the ticker, since a modal dialog that shows processes events there.
template <class T>
void deleteWhenIdle(std::unique_ptr<T>& object) {
    if (!object) return;
    if constexpr (std::is_base_of_v<QWidget, T>) object->hide();
    object.release()->deleteLater();
}

}  // namespace

void ImportCommand::finish() {
    reader_.join();
    startSpareReader();
    ticker_->stop();
    deleteWhenIdle(ticker_);
    const QString path = path_;
    if (!error_) {
        progress_->setValue(990);
        read_->path = path;
        emit succeeded(std::move(read_));
        // The window shows the recording now.
        progress_->setValue(1000);
        deleteWhenIdle(progress_);
        return;
    }
    deleteWhenIdle(progress_);  // hidden before any message appears, which it would otherwise cover
    QString failure;
    try {
        std::rethrow_exception(error_);
    } catch (const CancelledError&) {
    } catch (const OrvikError& e) {
        failure = trWindow("The recording could not be imported; the window keeps what it showed.\n\n%1")
                      .arg(QString::fromStdString(e.message()));
    } catch (const std::exception& e) {
        failure = trWindow("The recording could not be imported: %1\n%2")
                      .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(e.what()));
    }
    error_ = nullptr;
    if (!failure.isEmpty()) showError(failure);
    emit failed(path);
}
