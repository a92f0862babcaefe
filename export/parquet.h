// The data table as a Parquet file: "Time" as a 64-bit timestamp in nanoseconds (UTC) from the
// exact time stamp, one nullable FLOAT column per channel named as in the CSV header, in the same
// order; row groups of about a million rows, ZSTD pages, minimum, maximum and null count on every
// column chunk, and key-value metadata (the recording's attributes as JSON) in the footer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "table/sample_table.h"
#include "table/stream_merge.h"

class QIODevice;
struct RecordingContents;

struct ParquetOptions {
    int threads = 0;  // threads compressing pages; 0 means one per core
    // Progress of a whole table as a fraction from 0 to 1; false cancels with CancelledError.
    std::function<bool(double fraction)> progress;
    std::vector<std::pair<std::string, std::string>> metadata;  // footer key-value pairs
    std::size_t rowGroupRows = std::size_t(1) << 20;
    std::size_t pageRows = std::size_t(1) << 16;
    int zstdLevel = 3;
    // A second column "time_ns" after Time: the same stamps as plain INT64 nanoseconds since the
    // epoch (UTC), for readers that take a UTC timestamp only to the microsecond (DuckDB).
    bool timeNanosColumn = false;
};

// Rows in, a Parquet file out, a row group at a time: memory holds one row group, compressed.
// Throws OrvikError when the device refuses a write.
class ParquetStream {
public:
    ParquetStream(const std::vector<std::string>& columns, QIODevice& device, ParquetOptions options = {});
    ~ParquetStream();
    ParquetStream(const ParquetStream&) = delete;
    ParquetStream& operator=(const ParquetStream&) = delete;

    void write(const RowBlockView& rows);
    void write(const SampleTable& table);
    // Writes the last row group and the footer; the file is complete only after this.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The whole table to device as one Parquet file.
void writeDataParquet(const SampleTable& table, QIODevice& device, const ParquetOptions& options = {});

// The footer's key-value pairs for a recording: "orvik.attributes", every group's attributes as
// JSON ({"groups": [{"path": ..., "attributes": {name: text or null}}]}, in the metadata CSV's
// order of groups).
std::vector<std::pair<std::string, std::string>> parquetMetadata(const RecordingContents& contents);
