/*
 * Turns one recording into up to three outputs: data, metadata and statistics. convertRecording
 * opens them and gives streamTable a callback that, once the columns are known, writes the
 * metadata and builds the chain of sinks for the rows. In that chain the format's sink is
 * innermost, wrapped so that its errors name the file, then placed behind the derived columns, and
 * paired with the statistics sink when both are wanted. The outputs are finished only after the
 * whole stream has succeeded.
 */
#include "cli/convert.h"

#include <exception>
#include <memory>
#include <thread>

#include "common/orvik_error.h"
#include "common/recording_names.h"
#include "export/parquet.h"
#include "export/metadata_csv.h"
#include "export/save_file.h"
#include "export/statistics_file.h"
#include "export/table_sink.h"
#include "import/channel_kind.h"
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
        // sink_ got its device when it was made, so the one passed here goes unused; writeTo
        // serves only to put a name to errors.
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

// Two sinks given the same rows, each block to both at the same time.
class BothSinks : public TableSink {
public:
    BothSinks(TableSink& a, TableSink& b) : a_(a), b_(b) {}
    void start(const std::vector<std::string>& columns) override {
        a_.start(columns);
        b_.start(columns);
    }
    void write(const RowBlockView& rows) override {
        // An exception leaving a thread's function would end the program, so b_'s is carried back
        // to the calling thread.
        std::exception_ptr failed;
        std::thread second([&] {
            try {
                b_.write(rows);
            } catch (...) {
                failed = std::current_exception();
            }
        });
        try {
            a_.write(rows);
        } catch (...) {
            // The thread must be joined before unwinding: it uses rows and failed from this call,
            // and destroying a joinable thread calls std::terminate. When both sinks fail, a_'s
            // error is the one thrown.
            second.join();
            throw;
        }
        second.join();
        if (failed) std::rethrow_exception(failed);
    }
    void finish() override {
        a_.finish();
        b_.finish();
    }

private:
    TableSink& a_;
    TableSink& b_;
};

// The sink of the statistics file, its errors naming it.
struct StatisticsOutput {
    // named refers to *sink, so sink is declared first and destroyed last; moving the struct
    // leaves the pointee where it is.
    std::unique_ptr<StatisticsSink> sink;
    std::unique_ptr<SinkOnOutput> named;
};
StatisticsOutput statisticsOutput(const ConvertTargets& targets, OutputFile& out, const RecordingContents& contents,
                                  const std::vector<std::string>& columns, const std::string& input) {
    StatisticsOutput made;
    // The statistics take their format from their own file name, not from targets.format, so CSV
    // data can go with Parquet statistics.
    made.sink = std::make_unique<StatisticsSink>(out.device(), channelKinds(columns, contents.channelSummaries),
                                                 StatisticsSink::Range{targets.statsFrom, targets.statsTo},
                                                 targets.shortestFloats,
                                                 &formatOfName(targets.stats) == formatNamed("parquet"));
    made.named = std::make_unique<SinkOnOutput>(*made.sink, out, input);
    return made;
}

}  // namespace

ConvertTargets defaultTargets(const std::string& input, const TableFormat& format) {
    const DefaultOutputNames names = defaultOutputNames(input);
    ConvertTargets targets;
    // For run.h5 this is run.csv; cutting its last four characters below leaves run, which becomes
    // run.parquet for Parquet.
    targets.data = names.data;
    targets.metadata = names.metadata;
    targets.format = &format;
    // The data file's name ends in the format's suffix instead of ".csv".
    if (!targets.data.empty()) targets.data = targets.data.substr(0, targets.data.size() - 4) + format.suffix;
    return targets;
}

ConvertOutputs addOutputs(const ConvertTargets& targets, OutputSet& outputs) {
    ConvertOutputs added;
    // Null stands for an output that was not asked for; the other pointers refer to entries of
    // outputs, which must outlive them.
    added.data = targets.data.empty() ? nullptr : &outputs.add(targets.data, false);
    added.metadata = targets.metadata.empty() ? nullptr : &outputs.add(targets.metadata, false);
    added.stats = targets.stats.empty() ? nullptr : &outputs.add(targets.stats, false);
    return added;
}

void convertRecording(const std::string& input, const ConvertTargets& targets, const ConvertOutputs& outputs,
                      const ConvertProgress& progress, const std::function<bool()>& stop) {
    OutputFile* data = outputs.data;
    OutputFile* metadata = outputs.metadata;
    OutputFile* stats = outputs.stats;
    if (stop && stop()) throw CancelledError();
    for (OutputFile* out : {data, metadata, stats})
        if (out) out->open();

    // Errors of the sink concern the data file; the reader's name the input already.
    std::unique_ptr<TableSink> sink;
    // These live outside the callback because the sink it returns is used after it has returned. A
    // sink that wraps another is declared after it, so it is destroyed first.
    std::unique_ptr<SinkOnOutput> named;
    std::unique_ptr<TableSink> deriving;
    StatisticsOutput statistics;
    std::unique_ptr<BothSinks> both;
    streamTable(
        input,
        [&](const RecordingContents& contents, const std::vector<std::string>& columns) -> TableSink* {
            if (metadata) writeTo(*metadata, input, [&](QIODevice& d) { writeMetadataCsv(contents, d); });
            if (stats) statistics = statisticsOutput(targets, *stats, contents, columns, input);
            // With neither data nor statistics, named is still empty and the result is null, in
            // step with the false passed to streamTable below.
            if (!data) return statistics.named.get();
            SinkOptions options;
            options.shortestFloats = targets.shortestFloats;
            options.metadata = parquetMetadata(contents);
            sink = targets.format->make(data->device(), options);
            named = std::make_unique<SinkOnOutput>(*sink, *data, input);
            // Derived columns go in front of the data sink alone, so the statistics cover only the
            // recording's own columns.
            TableSink& written = withDerivedColumns(*named, targets.derive, deriving);
            if (!stats) return &written;
            both = std::make_unique<BothSinks>(written, *statistics.named);
            return both.get();
        },
        progress, stop, data != nullptr || stats != nullptr, data ? targets.format : nullptr);
    for (OutputFile* out : {data, metadata, stats})
        if (out) out->finish();
}
