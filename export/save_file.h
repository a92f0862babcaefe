// Output files of the exports. A regular file is written to a file without a name in its folder
// (common/unnamed_file.h) and put in its place only when complete, so a failed, cancelled or
// interrupted export never leaves a half-written file and never touches an existing one; devices,
// FIFOs and this process's own descriptors (standard output, /dev/stdout, /dev/fd/N) are written
// through and never replaced. All outputs of one run are committed together or not at all.
#pragma once

#include <QIODevice>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/unnamed_file.h"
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
    // Writes go to fd from now on; for a device made before its descriptor was opened (fd -1).
    void attach(int fd, bool owned);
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

    // Opens the output when it is not open yet: the descriptor of a run's output is only taken
    // when its conversion starts. Throws OrvikError naming the output.
    void open();
    // The device to write to, once open.
    QIODevice& device() { return *device_; }
    // Ends the writing (each write, the flush to storage and the close checked) and gives the
    // descriptor back; the output waits for the set's commit. Throws OrvikError naming the output.
    // Once only; commit() finishes what was not finished.
    void finish();

    const std::string& path() const { return path_; }
    // The path as messages name it: "standard output" for "-".
    std::string name() const { return path_ == "-" ? std::string("standard output") : path_; }
    // The hidden name of the staged file until it is committed: empty while it has none (it is
    // unnamed until finished) and for an output written through.
    std::string stagingPath() const { return staging_ ? staging_->hiddenPath() : std::string(); }
    bool writtenThrough() const {
        return resolved_.kind == OutputPath::Descriptor || resolved_.kind == OutputPath::Special;
    }

private:
    friend class OutputSet;
    std::string path_;
    OutputPath resolved_;
    std::unique_ptr<UnnamedFile> staging_;
    std::unique_ptr<DescriptorDevice> device_;
    bool opened_ = false;
    bool finished_ = false;
};

// The outputs of one run. Each is added by add(); commit() then finishes every one (each write,
// the final flush and the close checked) and only after all of that succeeded replaces the
// targets of the staged ones, one after another, keeping each replaced file until every
// replacement has succeeded: a failure at any step puts every target back as it was, and the
// signals that end a run wait until the replacements are done or undone. Destroying an
// uncommitted set discards what was staged.
class OutputSet {
public:
    OutputSet() = default;
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Adds path ("-": standard output), opened at once unless openNow is false (then by the
    // output's open()). Throws OrvikError naming path when it cannot be resolved or opened.
    // Conversions running side by side may add their outputs at the same time.
    OutputFile& add(const std::string& path, bool openNow = true);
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
