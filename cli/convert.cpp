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

    // The rows come from the reader process a block at a time, merged there while the blocks
    // before are formatted (on every core) and written here: memory stays bounded whatever the
    // recording's length.
    std::unique_ptr<DataCsvStream> csv;
    std::uint64_t values = 0;
    ReaderProcess::RowHandler handler;
    handler.start = [&](const RecordingContents& contents, const std::vector<std::string>& columns,
                        std::uint64_t total) {
        values = total;
        if (metadata) writeTo(*metadata, input, [&](QIODevice& d) { writeMetadataCsv(contents, d); });
        if (data) writeTo(*data, input, [&](QIODevice& d) { csv = std::make_unique<DataCsvStream>(columns, d); });
    };
    handler.rows = [&](const RowBlockView& rows, std::uint64_t done) {
        if (csv) writeTo(*data, input, [&](QIODevice&) { csv->write(rows); });
        if (progress) progress("writing", values == 0 ? 1.0 : double(done) / double(values));
    };
    // The metadata alone needs the records read (a recording that cannot be read fails) but not
    // merged.
    ReaderProcess().stream(
        input, handler,
        [&](double f) {
            if (progress) progress("reading", f);
            return true;
        },
        defaultImportBudget(), data ? ReaderProcess::defaultBlockBytes : 0);
}
