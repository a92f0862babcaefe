// Output files of the exports: written to a temporary file beside the target and renamed over it
// only when complete, so a failed or cancelled export never leaves a half-written file and never
// touches an existing one.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

class QIODevice;
class QSaveFile;

// Writes all size bytes to device; throws OrvikError with the device's reason when it refuses.
void writeAll(QIODevice& device, const char* data, std::size_t size);
inline void writeAll(QIODevice& device, const std::string& text) { writeAll(device, text.data(), text.size()); }

// One output file being written. The target is replaced only by commit(); destroying an
// uncommitted SaveTarget discards what was written. Errors are OrvikErrors naming the path.
class SaveTarget {
public:
    explicit SaveTarget(const QString& path);  // throws when the file cannot be opened for writing
    ~SaveTarget();
    SaveTarget(const SaveTarget&) = delete;
    SaveTarget& operator=(const SaveTarget&) = delete;

    QIODevice& device();
    const QString& path() const { return path_; }
    void commit();

private:
    QString path_;
    std::unique_ptr<QSaveFile> file_;
};

// Opens path, runs write on it and commits. An OrvikError from write that names no HDF5 path
// gets path as its file.
void saveFile(const QString& path, const std::function<void(QIODevice&)>& write);
