// Output files of the exports. A regular file is written to a staging file beside it and renamed
// over it only when complete, so a failed or cancelled export never leaves a half-written file and
// never touches an existing one; devices, FIFOs and this process's own descriptors (standard
// output, /dev/stdout, /dev/fd/N) are written through and never replaced. All outputs of one run
// are committed together or not at all.
#pragma once

#include <QIODevice>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "export/output_path.h"

// Writes all size bytes to device; throws OrvikError with the device's reason when it refuses.
void writeAll(QIODevice& device, const char* data, std::size_t size);
inline void writeAll(QIODevice& device, const std::string& text) {
    writeAll(device, text.data(), text.size());
}

// A write-only device on a file descriptor: every write goes straight to the system and its
// failure is reported by that write, with the system's reason.
class DescriptorDevice : public QIODevice {
public:
    DescriptorDevice(int fd, bool owned);
    ~DescriptorDevice() override;
    bool isSequential() const override { return true; }
    // Flushes to storage when sync, closes an owned descriptor, and reports what failed (empty
    // when nothing did). The device is closed afterwards, whatever the result.
    std::string finish(bool sync);

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    int fd_;
    bool owned_;
};

// One output of a run: see OutputSet.
class OutputFile {
public:
    OutputFile(const std::string& path, OutputPath resolved);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    QIODevice& device() { return *device_; }
    const std::string& path() const { return path_; }
    // The path as messages name it: "standard output" for "-".
    std::string name() const { return path_ == "-" ? std::string("standard output") : path_; }
    // The file the output is written into until it is committed; empty when written through.
    const std::string& stagingPath() const { return staging_; }
    bool writtenThrough() const { return staging_.empty(); }

private:
    friend class OutputSet;
    std::string path_;
    OutputPath resolved_;
    std::string staging_;
    std::unique_ptr<DescriptorDevice> device_;
};

// The outputs of one run. Each is opened by add(); commit() then finishes every one (each write,
// the final flush and the close checked) and only after all of that succeeded replaces the
// targets of the staged ones, one after another, keeping each replaced file until every
// replacement has succeeded: a failure at any step puts every target back as it was. Destroying
// an uncommitted set discards what was staged.
class OutputSet {
public:
    OutputSet() = default;
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Opens path ("-": standard output). Throws OrvikError naming path when it cannot be opened.
    // Conversions running side by side may add their outputs at the same time.
    OutputFile& add(const std::string& path);
    void commit();  // throws OrvikError naming the output that failed
    // Discards every staged output now; written-through ones keep what they received.
    void discard();
    bool empty() const { return files_.empty(); }

private:
    std::mutex adding_;
    std::vector<std::unique_ptr<OutputFile>> files_;
};

// Opens path, runs write on it and commits, as a set of one output. An OrvikError from write that
// names no HDF5 path gets path as its file.
void saveFile(const QString& path, const std::function<void(QIODevice&)>& write);
