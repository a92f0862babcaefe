// Writes instrument recordings: groups with attributes, and datasets of time-stamped sample and
// context records in the instruments' packed little-endian layout, streamed through a bounded
// staging buffer so that a dataset of any length is written in constant memory.
#pragma once

#include <H5Cpp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace recwriter {

inline constexpr const char* kFloatSamplesName = "IF_MEAS_FLOAT32";
inline constexpr const char* kIntSamplesName = "IF_MEAS_INT32";
inline constexpr const char* kContextName = "IF_MEAS_INFO";
inline constexpr std::uint32_t kColdJunctionIndicator = 0x01000000;

// A record's time stamp exactly as stored: whole seconds plus a 64-bit picosecond count split into
// two 32-bit words. The picosecond count is not required to stay below one second.
struct TimeStamp {
    std::uint32_t seconds = 0;
    std::uint32_t picosecondsUpper = 0;
    std::uint32_t picosecondsLower = 0;

    static TimeStamp at(std::uint32_t seconds, std::uint64_t picoseconds);
    std::uint64_t picoseconds() const { return (std::uint64_t{picosecondsUpper} << 32) | picosecondsLower; }
    // The time stamp sampleIndex samples later at rate samples per second, rounded to the nearest
    // picosecond and normalised so that the picosecond part stays below one second. Throws
    // std::invalid_argument for a rate that is not positive and finite, std::overflow_error when
    // the seconds leave 32 bits.
    TimeStamp plusSamples(std::uint64_t sampleIndex, double rate) const;
    bool operator==(const TimeStamp& o) const {
        return seconds == o.seconds && picosecondsUpper == o.picosecondsUpper && picosecondsLower == o.picosecondsLower;
    }
    bool operator!=(const TimeStamp& o) const { return !(*this == o); }
};

enum class SampleType { Float32, Int32 };

inline const char* defaultSamplesName(SampleType t) { return t == SampleType::Float32 ? kFloatSamplesName : kIntSamplesName; }

// Packed little-endian record types: TimeSeconds, TimePicosecondsUpper, TimePicosecondsLower as
// uint32 at 0, 4, 8, then "Samples" at 12 (an array of float32 or int32 of the given dims), or
// "ContextIndicatorField" uint32 at 12 and "ContextFields" (array of uint32) at 16.
H5::CompType sampleRecordType(SampleType type, const std::vector<hsize_t>& arrayDims);
H5::CompType contextRecordType(const std::vector<hsize_t>& fieldDims);

// How a record dataset is stored. A fixed dataset has exactly `records` records and is contiguous
// unless chunkRecords is set; an extendible one starts empty, is chunked and grows as it is
// written. chunkRecords 0 picks chunks of about 256 KiB.
struct DatasetLayout {
    bool extendible = false;
    hsize_t records = 0;
    hsize_t chunkRecords = 0;

    static DatasetLayout fixed(hsize_t records, hsize_t chunkRecords = 0) { return {false, records, chunkRecords}; }
    static DatasetLayout growing(hsize_t chunkRecords = 0) { return {true, 0, chunkRecords}; }
};

// Creates (or truncates) a recording file.
H5::H5File createRecordingFile(const std::string& path);

// Scalar attributes in the types instruments use: little-endian float64 and int32, and a
// fixed-length, null-terminated ASCII string.
void writeDoubleAttribute(const H5::H5Object& object, const std::string& name, double value);
void writeIntAttribute(const H5::H5Object& object, const std::string& name, std::int32_t value);
void writeStringAttribute(const H5::H5Object& object, const std::string& name, const std::string& value);
// Any attribute: data holds the elements of space in the layout of type (no conversion).
void writeAttribute(const H5::H5Object& object, const std::string& name, const H5::DataType& type,
                    const H5::DataSpace& space, const void* data);

// Streams records of any compound type into a one-dimensional dataset. Callers fill each record
// in place, in the stored layout; full chunks go to the file as hyperslabs.
class RecordWriter {
public:
    RecordWriter(const H5::Group& parent, const std::string& name, const H5::CompType& recordType,
                 const DatasetLayout& layout);
    // Writes what is still staged unless an exception is unwinding; reports a failure on stderr
    // since a destructor cannot throw. Call finish() to see errors.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // The next record's bytes (recordSize() of them, zero-filled). Throws std::length_error past
    // the end of a fixed dataset.
    unsigned char* nextRecord();
    // Writes the staged records. Throws std::length_error when a fixed dataset got fewer records
    // than it was created with. Idempotent.
    void finish();

    std::size_t recordSize() const { return recordSize_; }
    hsize_t recordsAppended() const { return written_ + staged_; }
    const H5::DataSet& dataset() const { return dataset_; }

private:
    void flush();

    H5::DataSet dataset_;
    H5::CompType type_;
    DatasetLayout layout_;
    std::size_t recordSize_ = 0;
    hsize_t stagingRecords_ = 0;
    std::vector<unsigned char> staging_;
    hsize_t staged_ = 0;
    hsize_t written_ = 0;
    bool finished_ = false;
};

// Sample records of one channel: "IF_MEAS_FLOAT32" or "IF_MEAS_INT32" by default.
class SampleWriter {
public:
    SampleWriter(const H5::Group& channel, SampleType type, const std::vector<hsize_t>& arrayDims,
                 const DatasetLayout& layout, const std::string& name = {});
    // samplesPerRecord() values each; the overload must match the writer's sample type
    // (std::logic_error otherwise).
    void append(const TimeStamp& time, const float* samples);
    void append(const TimeStamp& time, const std::int32_t* samples);
    void finish() { records_.finish(); }

    std::size_t samplesPerRecord() const { return samplesPerRecord_; }
    const RecordWriter& records() const { return records_; }

private:
    unsigned char* start(const TimeStamp& time, SampleType type);

    SampleType type_;
    std::size_t samplesPerRecord_;
    RecordWriter records_;
};

// Context records of one channel ("IF_MEAS_INFO" by default).
class ContextWriter {
public:
    ContextWriter(const H5::Group& channel, const std::vector<hsize_t>& fieldDims, const DatasetLayout& layout,
                  const std::string& name = kContextName);
    // fieldCount() words.
    void append(const TimeStamp& time, std::uint32_t indicator, const std::uint32_t* fields);
    // A cold-junction reading: indicator 0x01000000, the float's bits in field 0, other fields 0.
    void appendColdJunction(const TimeStamp& time, float celsius);
    void finish() { records_.finish(); }

    std::size_t fieldCount() const { return fieldCount_; }
    const RecordWriter& records() const { return records_; }

private:
    std::size_t fieldCount_;
    RecordWriter records_;
};

}  // namespace recwriter
