#include "cli/convert.h"

#include <H5Cpp.h>

#include <QFile>
#include <memory>

#include "export/data_csv.h"
#include "export/metadata_csv.h"
#include "export/save_file.h"
#include "import/orvik_error.h"
#include "import/recording_reader.h"

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Standard output, or a file that replaces its target only on commit.
class Output {
public:
    explicit Output(const std::string& path) : path_(path) {
        if (path == "-") {
            stdout_ = std::make_unique<QFile>();
            if (!stdout_->open(1, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
                throw OrvikError("cannot write to standard output: " + stdout_->errorString().toStdString());
        } else {
            file_ = std::make_unique<SaveTarget>(QFile::decodeName(path.c_str()));
        }
    }
    QIODevice& device() { return file_ ? file_->device() : *stdout_; }
    const std::string& path() const { return path_; }
    void commit() {
        if (file_) {
            file_->commit();
        } else if (!stdout_->flush()) {
            throw OrvikError("cannot write to standard output: " + stdout_->errorString().toStdString());
        }
    }

private:
    std::string path_;
    std::unique_ptr<SaveTarget> file_;
    std::unique_ptr<QFile> stdout_;
};

// Errors at an HDF5 path come from the input; the others from the output.
void writeTo(Output& out, const std::string& input, const std::function<void(QIODevice&)>& write) {
    try {
        write(out.device());
    } catch (const OrvikError& e) {
        if (!e.objectPath().empty()) throw e.withContext(input);
        throw e.withContext(out.path() == "-" ? std::string("standard output") : out.path());
    }
}

}  // namespace

ConvertTargets defaultTargets(const std::string& input) {
    for (const char* suffix : {".h5", ".hdf5", ".hdf"}) {
        if (endsWith(input, suffix)) {
            const std::string base = input.substr(0, input.size() - std::string(suffix).size());
            return {base + ".csv", base + "_metadata.csv"};
        }
    }
    return {};
}

void convertRecording(const std::string& input, const ConvertTargets& targets, const ConvertProgress& progress) {
    Recording recording = readRecording(input, [&](double f) {
        if (progress) progress("reading", f);
        return true;
    });

    std::unique_ptr<Output> data;
    std::unique_ptr<Output> metadata;
    if (!targets.data.empty()) {
        data = std::make_unique<Output>(targets.data);
        DataCsvOptions options;
        options.progress = [&](double f) {
            if (progress) progress("writing", f);
            return true;
        };
        writeTo(*data, input, [&](QIODevice& d) { writeDataCsv(recording.table, d, options); });
    }
    if (!targets.metadata.empty()) {
        metadata = std::make_unique<Output>(targets.metadata);
        writeTo(*metadata, input, [&](QIODevice& d) {
            writeMetadataCsv(*recording.file, recording.topLevelGroups, recording.groupChannelLists, d);
        });
    }
    if (data) data->commit();
    if (metadata) metadata->commit();
}
