// File, Import HDF5 Data..., a file named at start and a dropped file: which paths are taken, and
// the read of one recording in the reader process while the window keeps running, with a
// progress dialog and Cancel. It reports by signals; the window swaps in what it reads.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "import/large_recording.h"
#include "import/open_recording.h"

class QProgressDialog;
class ReaderProcess;
class QTimer;
class QWidget;
class UserDialogs;

class ImportCommand : public QObject {
    Q_OBJECT
public:
    ImportCommand(QWidget& parent, const std::unique_ptr<UserDialogs>& dialogs);
    ~ImportCommand() override;  // a read still running is cancelled and waited for

    // Asks for a recording; empty when the user cancels.
    QString askForPath();
    // Whether path has a recording's suffix; tells the user which suffixes are taken otherwise.
    bool accepts(const QString& path);
    // Starts reading the recording at path; exactly one of the signals below follows. False, with
    // a message and no signal, while another read is running.
    bool start(const QString& path);
    bool busy() const { return reader_.joinable(); }

    // Files of at least this many bytes are opened as recordings too large to hold: indexed in
    // one pass and read on demand, not read whole.
    static constexpr std::uint64_t defaultLargeBytes = std::uint64_t(256) << 20;
    void setLargeRecordingBytes(std::uint64_t bytes) { largeBytes_ = bytes; }
    // Where their indexes are cached (empty: nowhere); at first defaultIndexCacheFolder().
    void setIndexCacheFolder(std::string folder) { cacheFolder_ = std::move(folder); }

signals:
    void succeeded(std::shared_ptr<OpenRecording> recording);
    // The user has been told why (after the progress dialog was gone), unless it was cancelled.
    void failed(const QString& path);

private:
    void finish();
    void showError(const QString& text);
    void startSpareReader();

    QWidget& parent_;
    const std::unique_ptr<UserDialogs>& dialogs_;
    // A reader process started ahead, so that an import does not wait for one to start.
    std::unique_ptr<ReaderProcess> spare_;
    // The read in progress.
    QString path_;
    std::thread reader_;
    std::atomic<bool> cancelled_{false};
    std::atomic<int> permille_{0};
    std::uint64_t largeBytes_ = defaultLargeBytes;
    std::string cacheFolder_ = defaultIndexCacheFolder();
    std::shared_ptr<OpenRecording> read_;  // what the read gave
    std::exception_ptr error_;
    std::unique_ptr<QProgressDialog> progress_;
    std::unique_ptr<QTimer> ticker_;
};
