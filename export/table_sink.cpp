/*
 * Connects the format table, the CSV and Parquet writers and the reader process. Each table entry
 * carries a factory whose sink copies the options it needs and builds its writer only in start,
 * because the writer needs the column names; write and finish use that writer, so start has to
 * come first. streamTable lets the caller pick the sink in the reader's start handler, passes the
 * blocks on to it, and finishes it once the stream has returned.
 */
#include "export/table_sink.h"

#include <cctype>

#include "common/orvik_error.h"
#include "export/data_csv.h"
#include "export/parquet.h"
#include "import/reader_process.h"

namespace {

class CsvSink : public TableSink {
public:
    CsvSink(QIODevice& device, const SinkOptions& options) : device_(device) {
        options_.shortestFloats = options.shortestFloats;
    }
    void start(const std::vector<std::string>& columns) override {
        stream_ = std::make_unique<DataCsvStream>(columns, device_, options_);
    }
    void write(const RowBlockView& rows) override { stream_->write(rows); }
    void finish() override { stream_->finish(); }

private:
    QIODevice& device_;
    DataCsvOptions options_;
    std::unique_ptr<DataCsvStream> stream_;
};

class ParquetSink : public TableSink {
public:
    ParquetSink(QIODevice& device, const SinkOptions& options) : device_(device) {
        options_.metadata = options.metadata;
        options_.timeNanosColumn = options.timeNanosColumn;
    }
    void start(const std::vector<std::string>& columns) override {
        stream_ = std::make_unique<ParquetStream>(columns, device_, options_);
    }
    void write(const RowBlockView& rows) override { stream_->write(rows); }
    void finish() override { stream_->finish(); }

private:
    QIODevice& device_;
    ParquetOptions options_;
    std::unique_ptr<ParquetStream> stream_;
};

// Gives the sinks one plain function signature, so that the format table can hold a pointer to it.
template <class Sink>
std::unique_ptr<TableSink> make(QIODevice& device, const SinkOptions& options) {
    return std::make_unique<Sink>(device, options);
}

// Compares only the tail: for "RUN.CSV" and ".csv" the offset is 7 - 4 = 3. The casts matter
// because std::tolower is undefined for negative char values.
bool endsWithInAnyCase(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) !=
            std::tolower(static_cast<unsigned char>(end[i])))
            return false;
    return true;
}

}  // namespace

const std::vector<TableFormat>& tableFormats() {
    // A block of CSV is formatted on every core while the one before is written. Parquet appends
    // a block to its columns' pages in one round of its threads (the 12 GB recording: 8.0-8.6 s
    // in blocks of 4 MB, 5.9-6.4 s in blocks of 16 MB).
    static const std::vector<TableFormat> formats{
        {"csv", ".csv", true, &make<CsvSink>, ReaderProcess::defaultBlockBytes, 16},
        {"parquet", ".parquet", false, &make<ParquetSink>, ReaderProcess::largeBlockBytes,
         ReaderProcess::largeBlocks},
    };
    return formats;
}

const TableFormat* formatNamed(const std::string& name) {
    for (const TableFormat& format : tableFormats())
        if (name == format.name) return &format;
    return nullptr;
}

const TableFormat& formatOfName(const std::string& path) {
    for (const TableFormat& format : tableFormats())
        if (endsWithInAnyCase(path, format.suffix)) return format;
    return tableFormats().front();
}

std::string formatNames() {
    std::string names;
    const std::vector<TableFormat>& formats = tableFormats();
    // Two names join as "a or b", three as "a, b or c": the last separator is " or ", and the
    // first name has none.
    for (std::size_t i = 0; i < formats.size(); ++i)
        names += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + std::string(formats[i].name);
    return names;
}

void streamTable(const std::string& input, const StreamStart& start, const StreamProgress& progress,
                 const std::function<bool()>& stop, bool rows, const TableFormat* format) {
    if (!format) format = &tableFormats().front();
    const auto stopped = [&] { return stop && stop(); };
    TableSink* sink = nullptr;
    std::uint64_t values = 0;
    ReaderProcess::RowHandler handler;
    handler.start = [&](const RecordingContents& contents, const std::vector<std::string>& columns,
                        std::uint64_t total) {
        values = total;
        sink = start(contents, columns);
        if (sink) sink->start(columns);
    };
    handler.rows = [&](const RowBlockView& block, std::uint64_t done) {
        // Checked before the write, so a cancelled export takes no further block; the exception
        // also skips the finish below, leaving the output incomplete.
        if (stopped()) throw CancelledError();
        if (sink) sink->write(block);
        // A total of 0 reports 1.0 instead of dividing by zero.
        if (progress) progress("writing", values == 0 ? 1.0 : double(done) / double(values));
    };
    ReaderProcess().stream(
        input, handler,
        [&](double f) {
            if (progress) progress("reading", f);
            return !stopped();
        },
        defaultImportBudget(), rows ? format->blockBytes : 0, format->blocks);
    // Reached only when the stream did not throw; sink is still null if start wanted the contents
    // alone.
    if (sink) sink->finish();
}
