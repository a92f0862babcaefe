#include "export/data_csv.h"

#include <QIODevice>
#include <algorithm>
#include <vector>

#include "common/orvik_error.h"
#include "common/parallel.h"
#include "export/csv_cell.h"
#include "export/float_text.h"
#include "export/save_file.h"

namespace {

// Rows per block: large enough that handing blocks between threads costs nothing, small enough
// that the blocks in flight stay a few megabytes.
std::size_t blockRows(std::size_t channels) {
    return std::max<std::size_t>(64, 65536 / (channels + 1));
}

// Rows is the sample table or a block of merged rows: the same text from either.
template <bool shortest, class Rows>
void formatRows(const Rows& table, std::size_t first, std::size_t last, CsvText& out) {
    const std::size_t channels = table.channelCount();
    const std::size_t maxLine = kMaxTimeText + channels * (1 + kMaxFloatText) + 2;
    char* p = out.room((last - first) * maxLine);
    for (std::size_t r = first; r < last; ++r) {
        p = writeTimeText(table.row(r), p);
        for (std::size_t c = 0; c < channels; ++c) {
            *p++ = ',';
            if (table.hasValue(r, c))
                p = shortest ? writeShortestFloatText(table.value(r, c), p) : writeFloatText(table.value(r, c), p);
        }
        *p++ = '\r';
        *p++ = '\n';
    }
    out.size = std::size_t(p - out.bytes.get());
}

void reportProgress(const DataCsvOptions& options, std::size_t done, std::size_t total) {
    if (options.progress && !options.progress(total == 0 ? 1.0 : double(done) / double(total)))
        throw CancelledError();
}

void writeHeader(const std::vector<std::string>& names, QIODevice& device) {
    std::string header = "Time";
    for (const std::string& name : names) {
        header += ',';
        appendCsvCell(header, name);
    }
    header += "\r\n";
    writeAll(device, header);
}

// Blocks of rows are formatted on every core into a ring of buffers and written here in order, so
// the output is that of one thread. written(rows) follows each block written.
template <class Rows, class Written>
void writeRows(const Rows& table, QIODevice& device, OrderedWorkers& workers, std::vector<CsvText>& texts,
               bool shortest, Written written) {
    const std::size_t rows = table.rowCount();
    const std::size_t perBlock = blockRows(table.channelCount());
    const std::size_t blocks = (rows + perBlock - 1) / perBlock;
    const std::size_t window = 4 * workers.threads();
    texts.resize(std::max(texts.size(), window));
    workers.run(
        blocks, window,
        [&](std::size_t b, std::size_t slot) {
            const std::size_t first = b * perBlock, last = std::min((b + 1) * perBlock, rows);
            if (shortest)
                formatRows<true>(table, first, last, texts[slot]);
            else
                formatRows<false>(table, first, last, texts[slot]);
        },
        [&](std::size_t b, std::size_t slot) {
            writeAll(device, texts[slot].bytes.get(), texts[slot].size);
            written(std::min((b + 1) * perBlock, rows));
        });
}

}  // namespace

void writeDataCsv(const SampleTable& table, QIODevice& device, const DataCsvOptions& options) {
    DataCsvStream(table.channelNames(), device, options).write(table);
}

DataCsvStream::DataCsvStream(const std::vector<std::string>& columns, QIODevice& device, const DataCsvOptions& options)
    : device_(device),
      options_(options),
      columns_(columns.size()),
      workers_(std::make_unique<OrderedWorkers>(unsigned(std::max(0, options.threads)))) {
    writeHeader(columns, device_);
}

DataCsvStream::~DataCsvStream() = default;

void DataCsvStream::write(const RowBlockView& rows) {
    if (rows.channelCount() != columns_) throw OrvikError("a block of rows does not match the columns");
    writeRows(rows, device_, *workers_, texts_, options_.shortestFloats, [](std::size_t) {});
}

void DataCsvStream::write(const SampleTable& table) {
    if (table.channelCount() != columns_) throw OrvikError("a table does not match the columns");
    const std::size_t rows = table.rowCount();
    writeRows(table, device_, *workers_, texts_, options_.shortestFloats,
              [&](std::size_t done) { reportProgress(options_, done, rows); });
    reportProgress(options_, rows, rows);
}
