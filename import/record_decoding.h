// The records of a recording's datasets as the reader decodes them: a bounded read of a dataset's
// records in storage order, the dataset checked and ready to be read, and the values of its
// records handed to a sink one record at a time.
#pragma once

#include <H5Cpp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "import/recording.h"

namespace recording_read {

constexpr std::uint64_t maxArrayElements = 65535;
// Rows and values are indexed with 32 bits inside the table; more would not fit in memory anyway.
constexpr std::uint64_t maxValues = 2147483647;
// Bytes of records read at once: memory stays bounded whatever the dataset's size.
constexpr std::size_t bytesPerRead = std::size_t(4) << 20;
// The read buffer grows in steps of a huge page.
constexpr std::size_t bufferStep = std::size_t(2) << 20;

inline std::size_t recordsPerRead(std::size_t recordSize) {
    return std::max<std::size_t>(1, bytesPerRead / recordSize);
}
inline std::size_t bufferSize(std::size_t bytes) {
    return (bytes + bufferStep - 1) / bufferStep * bufferStep;
}

// Product of extents, or nothing when it passes limit.
bool productWithin(const std::vector<hsize_t>& dims, std::uint64_t limit, std::uint64_t& product);

// Records declared by the dataspace: one for a scalar, the product of the extent (filled in)
// for a simple one, none for a null one.
std::uint64_t recordCount(const H5::DataSpace& fileSpace, std::vector<hsize_t>& extent);

// Memory layout: the time members, then the array, packed. When the file stores exactly this
// layout, HDF5 copies the records unconverted.
H5::CompType memoryType(bool context, bool floats, const std::vector<hsize_t>& dims, std::uint64_t elements);

// Reads a dataset's records in storage order, a bounded run at a time: whole trailing dimensions
// at once, a run along the first dimension that is not taken whole, single steps before it.
class RecordCursor {
public:
    // Starts at record firstRecord, or at the record before it where a read cannot start there
    // (whole trailing dimensions are read at once); firstRecord() tells where it starts.
    RecordCursor(H5::DataSet dataset, H5::DataSpace fileSpace, std::vector<hsize_t> extent,
                 std::uint64_t records, H5::CompType memType, std::size_t perRead,
                 std::uint64_t firstRecord = 0);

    std::uint64_t firstRecord() const { return first_; }

    // Records in one read at most.
    std::size_t perRead() const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(perRead_, records_));
    }

    // Reads the next records into buffer, which holds perRead() of them; their number, 0 at the end.
    std::size_t next(unsigned char* buffer);

private:
    H5::DataSet dataset_;
    H5::DataSpace fileSpace_;
    std::vector<hsize_t> extent_;
    std::uint64_t records_;
    H5::CompType memType_;
    std::uint64_t perRead_;
    std::size_t level_ = 0;
    std::uint64_t inner_ = 1, run_ = 1, done_ = 0, first_ = 0;
    std::vector<hsize_t> start_, count_;
};

// One sample or context dataset, checked and ready to be read: where its values go and how.
struct DatasetSource {
    std::string path;  // for messages
    H5::DataSet dataset;
    H5::DataSpace fileSpace;
    std::vector<hsize_t> extent;
    std::uint64_t records = 0;
    H5::CompType memType;
    std::size_t recordSize = 0;
    bool converted = false;
    bool context = false;
    bool floats = false;
    std::int32_t count = 0;  // samples per record
    std::int32_t shift = 0;
    double rate = 0;
    std::string column;  // the table column its values go to
    std::size_t summary = 0;
    // Where the records lie in the file when they can be read as the file's bytes: a dataset of
    // one dimension stored in one piece, unfiltered, its records exactly in the memory layout,
    // wholly inside the file. rawFile is the descriptor HDF5 reads the file with (-1: read
    // through HDF5).
    int rawFile = -1;
    std::uint64_t rawOffset = 0;
};

// Where source's records lie in its file, when they can be read without HDF5 (see
// DatasetSource::rawFile); called for a dataset checked and kept for reading.
void findRawRecords(DatasetSource& source);

// Reads records first..first+n-1 of a source with a rawFile straight from the file: each
// record's first head bytes to heads (n * head bytes), the rest of it to values (n * (recordSize -
// head) bytes; none: left out), in one pass of the kernel's copy. Throws OrvikError when the file
// ends early or cannot be read. Any thread may call it.
void readRawRecords(const DatasetSource& source, std::uint64_t first, std::size_t n, std::size_t head,
                    unsigned char* heads, unsigned char* values);

// Where a dataset's values go, record by record.
class ValueSink {
public:
    virtual ~ValueSink() = default;
    virtual void value(const std::string& column, const SampleRow& time, float value) = 0;
    virtual void floatBlock(const std::string& column, const SampleRow& time, double rate,
                            const float* samples, std::int32_t count) = 0;
    virtual void intBlock(const std::string& column, const SampleRow& time, double rate, std::int32_t shift,
                          const std::int32_t* samples, std::int32_t count) = 0;
};

// Puts the values into a table held whole.
class SampleTableSink : public ValueSink {
public:
    explicit SampleTableSink(SampleTable& table) : table_(table) {}
    void value(const std::string& column, const SampleRow& time, float value) override {
        table_.addValue(time.seconds, time.nanoseconds, column, value);
    }
    void floatBlock(const std::string& column, const SampleRow& time, double rate, const float* samples,
                    std::int32_t count) override {
        table_.addFloatSamples(time.seconds, time.nanoseconds, column, rate, samples, count);
    }
    void intBlock(const std::string& column, const SampleRow& time, double rate, std::int32_t shift,
                  const std::int32_t* samples, std::int32_t count) override {
        table_.addScaledIntSamples(time.seconds, time.nanoseconds, column, rate, shift, samples, count);
    }

private:
    SampleTable& table_;
};

// Bytes of a record's time members, which every record starts with.
constexpr std::size_t recordHeadBytes = 12;

// A record's time stamp: seconds, and picoseconds from two 32-bit halves truncated to
// nanoseconds.
inline SampleRow recordTime(const unsigned char* rec) {
    std::uint32_t seconds, upper, lower;
    std::memcpy(&seconds, rec, 4);
    std::memcpy(&upper, rec + 4, 4);
    std::memcpy(&lower, rec + 8, 4);
    const std::uint64_t picoseconds = (std::uint64_t(upper) << 32) | lower;
    return {seconds, static_cast<std::uint32_t>(picoseconds / 1000)};
}

// Hands the values of n records of source, laid out in its memory type at records, to sink; seen
// is told the time of every record that gave values.
template <class Seen>
void decodeRecords(const DatasetSource& source, const unsigned char* records, std::size_t n, ValueSink& sink,
                   Seen seen) {
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned char* rec = records + k * source.recordSize;
        const SampleRow time = recordTime(rec);
        if (source.context) {
            std::uint32_t indicator;
            std::memcpy(&indicator, rec + 12, 4);
            if (indicator != 0x01000000U) continue;
            float value;
            std::memcpy(&value, rec + 16, 4);
            sink.value(source.column, time, value);
            seen(time);
            continue;
        }
        seen(time);
        if (source.floats) {
            sink.floatBlock(source.column, time, source.rate, reinterpret_cast<const float*>(rec + 12),
                            source.count);
        } else {
            sink.intBlock(source.column, time, source.rate, source.shift,
                          reinterpret_cast<const std::int32_t*>(rec + 12), source.count);
        }
    }
}

}  // namespace recording_read
