#include "cli/convert.h"

#include <memory>

#include "export/data_csv.h"
#include "export/metadata_csv.h"
#include "export/save_file.h"
#include "common/orvik_error.h"
#include "import/recording_reader.h"

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Errors at an HDF5 path come from the input; the others from the output.
void writeTo(OutputFile& out, const std::string& input, const std::function<void(QIODevice&)>& write) {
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

void convertRecording(const std::string& input, const ConvertTargets& targets, OutputSet& outputs,
                      const ConvertProgress& progress) {
    // Outputs are opened first: an output that cannot be written is found before a long read.
    OutputFile* data = targets.data.empty() ? nullptr : &outputs.add(targets.data);
    OutputFile* metadata = targets.metadata.empty() ? nullptr : &outputs.add(targets.metadata);
    Recording recording = readRecording(input, [&](double f) {
        if (progress) progress("reading", f);
        return true;
    });
    if (data) {
        DataCsvOptions options;
        options.progress = [&](double f) {
            if (progress) progress("writing", f);
            return true;
        };
        writeTo(*data, input, [&](QIODevice& d) { writeDataCsv(recording.table, d, options); });
    }
    if (metadata) {
        writeTo(*metadata, input, [&](QIODevice& d) {
            writeMetadataCsv(*recording.file, recording.topLevelGroups, recording.groupChannelLists, d);
        });
    }
}
