#include "cli/convert.h"

#include <memory>

#include "common/orvik_error.h"
#include "common/recording_names.h"
#include "export/parquet.h"
#include "export/metadata_csv.h"
#include "export/save_file.h"
#include "export/table_sink.h"
#include "import/recording.h"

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

// A sink whose errors name the output they concern (or the input, at an HDF5 path).
class SinkOnOutput : public TableSink {
public:
    SinkOnOutput(TableSink& sink, OutputFile& out, const std::string& input) : sink_(sink), out_(out), input_(input) {}
    void start(const std::vector<std::string>& columns) override {
        writeTo(out_, input_, [&](QIODevice&) { sink_.start(columns); });
    }
    void write(const RowBlockView& rows) override {
        writeTo(out_, input_, [&](QIODevice&) { sink_.write(rows); });
    }
    void finish() override {
        writeTo(out_, input_, [&](QIODevice&) { sink_.finish(); });
    }

private:
    TableSink& sink_;
    OutputFile& out_;
    const std::string& input_;
};

}  // namespace

ConvertTargets defaultTargets(const std::string& input, const TableFormat& format) {
    const DefaultOutputNames names = defaultOutputNames(input);
    ConvertTargets targets{names.data, names.metadata, &format, false, {}};
    // The data file's name ends in the format's suffix instead of ".csv".
    if (!targets.data.empty()) targets.data = targets.data.substr(0, targets.data.size() - 4) + format.suffix;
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
    if (stop && stop()) throw CancelledError();
    for (OutputFile* out : {data, metadata})
        if (out) out->open();

    // Errors of the sink concern the data file; the reader's name the input already.
    std::unique_ptr<TableSink> sink;
    std::unique_ptr<SinkOnOutput> named;
    std::unique_ptr<TableSink> deriving;
    streamTable(
        input,
        [&](const RecordingContents& contents, const std::vector<std::string>&) -> TableSink* {
            if (metadata) writeTo(*metadata, input, [&](QIODevice& d) { writeMetadataCsv(contents, d); });
            if (!data) return nullptr;
            SinkOptions options;
            options.shortestFloats = targets.shortestFloats;
            options.metadata = parquetMetadata(contents);
            sink = targets.format->make(data->device(), options);
            named = std::make_unique<SinkOnOutput>(*sink, *data, input);
            return &withDerivedColumns(*named, targets.derive, deriving);
        },
        progress, stop, data != nullptr);
    for (OutputFile* out : {data, metadata})
        if (out) out->finish();
}
