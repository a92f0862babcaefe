#include "cli/convert.h"

#include <memory>

#include "common/orvik_error.h"
#include "common/recording_names.h"
#include "export/data_csv.h"
#include "export/metadata_csv.h"
#include "export/save_file.h"
#include "import/reader_process.h"

namespace {

// Errors at an HDF5 path come from the input; the others from the output.
void writeTo(OutputFile& out, const std::string& input, const std::function<void(QIODevice&)>& write) {
    try {
        write(out.device());
    } catch (const OrvikError& e) {
        if (!e.objectPath().empty()) throw e.withContext(input);
        throw e.withContext(out.name());
    }
}

}  // namespace

ConvertTargets defaultTargets(const std::string& input) {
    const DefaultOutputNames names = defaultOutputNames(input);
    return {names.data, names.metadata};
}

void convertRecording(const std::string& input, const ConvertTargets& targets, OutputSet& outputs,
                      const ConvertProgress& progress) {
    // Outputs are opened first: an output that cannot be written is found before a long read.
    OutputFile* data = targets.data.empty() ? nullptr : &outputs.add(targets.data);
    OutputFile* metadata = targets.metadata.empty() ? nullptr : &outputs.add(targets.metadata);
    Recording recording = readRecordingInReader(input, [&](double f) {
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
        writeTo(*metadata, input, [&](QIODevice& d) { writeMetadataCsv(recording, d); });
    }
}
