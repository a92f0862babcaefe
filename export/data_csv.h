// The data CSV: a "Time" column and one column per channel, one line per row of the sample table.
#pragma once

#include <functional>
#include <memory>

#include <string>
#include <vector>

#include "table/sample_table.h"
#include "table/stream_merge.h"

class QIODevice;
class OrderedWorkers;

struct DataCsvOptions {
    int threads = 0;  // threads formatting rows; 0 means one per core
    // Values as the shortest text that reads back as the same float, instead of the viewer's six
    // significant digits.
    bool shortestFloats = false;
    // Progress as a fraction from 0 to 1; returning false cancels with OrvikError("cancelled").
    std::function<bool(double fraction)> progress;
};

// Writes the table to device: header "Time" and the channel names, then per row its time text and
// the channel values (empty where the row has none); every line ends in CR LF. Names are written
// as their UTF-8 bytes, quoted as CSV cells where needed. Throws OrvikError when the device
// refuses a write. The bytes do not depend on the number of threads.
void writeDataCsv(const SampleTable& table, QIODevice& device, const DataCsvOptions& options = {});

// Text of some rows, in a buffer kept from block to block; its bytes are never cleared, only
// overwritten.
struct CsvText {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;
    // At least n bytes at bytes.get(), whose contents are then undefined.
    char* room(std::size_t n) {
        if (n > capacity) {
            bytes.reset(new char[n]);
            capacity = n;
        }
        return bytes.get();
    }
};

// The same file written block by block, as a streaming merge produces the rows: the header at
// construction, then each block's lines (writeDataCsv is this writer given the whole table). The
// bytes are writeDataCsv's for the same rows.
class DataCsvStream {
public:
    DataCsvStream(const std::vector<std::string>& columns, QIODevice& device, const DataCsvOptions& options = {});
    ~DataCsvStream();
    DataCsvStream(const DataCsvStream&) = delete;
    DataCsvStream& operator=(const DataCsvStream&) = delete;

    // The block's lines are formatted before this returns (the block may go), and written by a
    // thread of their own meanwhile: the next block is formatted while a slow reader at the other
    // end of a pipe takes the text of this one. A write refused here is thrown by a later call.
    void write(const RowBlockView& rows);
    // All rows of a table, with the options' progress and cancel, written when it returns.
    void write(const SampleTable& table);
    // Returns once every line is written; throws what a write threw.
    void finish();

private:
    struct Writer;
    QIODevice& device_;
    DataCsvOptions options_;
    std::size_t columns_;
    std::vector<CsvText> texts_;  // the formatting ring, kept from block to block
    std::unique_ptr<OrderedWorkers> workers_;
    std::unique_ptr<Writer> writer_;
};
