#include "export/save_file.h"

#include <QFileInfo>
#include <QSaveFile>

#include "import/orvik_error.h"

void writeAll(QIODevice& device, const char* data, std::size_t size) {
    while (size > 0) {
        const qint64 written = device.write(data, qint64(size));
        if (written <= 0) {
            const QString reason = device.errorString();
            throw OrvikError("cannot write: " + (reason.isEmpty() ? std::string("write failed") : reason.toStdString()));
        }
        data += written;
        size -= std::size_t(written);
    }
}

SaveTarget::SaveTarget(const QString& path) : path_(path), file_(std::make_unique<QSaveFile>(path)) {
    if (QFileInfo(path).isDir())
        throw OrvikError("cannot write: it is a folder", path.toStdString());
    if (!file_->open(QIODevice::WriteOnly))
        throw OrvikError("cannot open for writing: " + file_->errorString().toStdString(), path.toStdString());
}

// QSaveFile discards an uncommitted file when it is destroyed.
SaveTarget::~SaveTarget() = default;

QIODevice& SaveTarget::device() { return *file_; }

void SaveTarget::commit() {
    // QSaveFile remembers a failed write and refuses to commit; check first for a clearer reason.
    if (file_->error() != QFileDevice::NoError)
        throw OrvikError("cannot write: " + file_->errorString().toStdString(), path_.toStdString());
    if (!file_->commit())
        throw OrvikError("cannot save: " + file_->errorString().toStdString(), path_.toStdString());
}

void saveFile(const QString& path, const std::function<void(QIODevice&)>& write) {
    SaveTarget target(path);
    try {
        write(target.device());
    } catch (const OrvikError& e) {
        // An error at an HDF5 path is about the recording being read, not about this file.
        if (!e.objectPath().empty()) throw;
        throw e.withContext(path.toStdString());
    }
    target.commit();
}
