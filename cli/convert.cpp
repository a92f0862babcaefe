#include "cli/convert.h"

#include <cctype>
#include <memory>

#include "common/orvik_error.h"
#include "common/recording_names.h"
#include "export/data_csv.h"
#include "export/parquet.h"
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

DataFormat formatOfName(const std::string& path) {
    const std::string suffix = ".parquet";
    if (path.size() < suffix.size()) return DataFormat::Csv;
    std::string end = path.substr(path.size() - suffix.size());
    for (char& c : end) c = char(std::tolower(static_cast<unsigned char>(c)));
    return end == suffix ? DataFormat::Parquet : DataFormat::Csv;
}

ConvertTargets defaultTargets(const std::string& input, DataFormat format) {
    const DefaultOutputNames names = defaultOutputNames(input);
    ConvertTargets targets{names.data, names.metadata, format, false};
    if (format == DataFormat::Parquet && !targets.data.empty())
        targets.data = targets.data.substr(0, targets.data.size() - 4) + ".parquet";
    return targets;
}

ConvertOutputs addOutputs(const ConvertTargets& targets, OutputSet& outputs) {
    ConvertOutputs added;
    added.data = targets.data.empty() ? nullptr : &outputs.add(targets.data, false);
    added.metadata = targets.metadata.empty() ? nullptr : &outputs.add(targets.metadata, false);
    return added;
}

void convertRecording(const std::string& input, const ConvertTargets& targets, const ConvertOutputs& outputs,
                      const ConvertProgress& progress, const std::function<bool()>& stop) {
    OutputFile* data = outputs.data;
    OutputFile* metadata = outputs.metadata;
    const auto stopped = [&] { return stop && stop(); };
    if (stopped()) throw CancelledError();
    for (OutputFile* out : {data, metadata})
        if (out) out->open();

    // The rows come from the reader process a block at a time, merged there while the blocks
    // before are formatted (on every core) and written here: memory stays bounded whatever the
    // recording's length.
    std::unique_ptr<DataCsvStream> csv;
    std::unique_ptr<ParquetStream> parquet;
    std::uint64_t values = 0;
    ReaderProcess::RowHandler handler;
    handler.start = [&](const RecordingContents& contents, const std::vector<std::string>& columns,
                        std::uint64_t total) {
        values = total;
        if (metadata) writeTo(*metadata, input, [&](QIODevice& d) { writeMetadataCsv(contents, d); });
        if (!data) return;
        writeTo(*data, input, [&](QIODevice& d) {
            if (targets.format == DataFormat::Parquet) {
                ParquetOptions options;
                options.metadata = parquetMetadata(contents);
                parquet = std::make_unique<ParquetStream>(columns, d, options);
            } else {
                DataCsvOptions options;
                options.shortestFloats = targets.shortestFloats;
                csv = std::make_unique<DataCsvStream>(columns, d, options);
            }
        });
    };
    handler.rows = [&](const RowBlockView& rows, std::uint64_t done) {
        if (stopped()) throw CancelledError();
        if (csv) writeTo(*data, input, [&](QIODevice&) { csv->write(rows); });
        if (parquet) writeTo(*data, input, [&](QIODevice&) { parquet->write(rows); });
        if (progress) progress("writing", values == 0 ? 1.0 : double(done) / double(values));
    };
    // The metadata alone needs the records read (a recording that cannot be read fails) but not
    // merged.
    ReaderProcess().stream(
        input, handler,
        [&](double f) {
            if (progress) progress("reading", f);
            return !stopped();
        },
        defaultImportBudget(), data ? ReaderProcess::defaultBlockBytes : 0);
    if (parquet) writeTo(*data, input, [&](QIODevice&) { parquet->finish(); });
    for (OutputFile* out : {data, metadata})
        if (out) out->finish();
}
