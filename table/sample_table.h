// The time-aligned sample table: every channel's values merged into rows of distinct time stamps.
// Values are appended per channel while a recording is read; finish() merges the channels' time
// stamps into the sorted rows and lays each channel out as a column over them. Reads are constant
// time per cell and see only what the last finish() merged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/exact_time.h"
#include "table/chunked_vector.h"

// Time stamp of sample i of a block starting at (seconds, nanoseconds) at the given rate: the
// offset i / rate split into whole seconds and a fraction, both truncated, with a single carry.
inline SampleRow sampleTime(std::uint32_t seconds, std::uint32_t nanoseconds, double rate, std::int64_t i) {
    const double x = static_cast<double>(i) / rate;
    const std::int32_t whole = static_cast<std::int32_t>(x);
    const double frac = x - whole;
    auto n =
        static_cast<std::uint32_t>(static_cast<std::int64_t>(frac * 1e9 + static_cast<double>(nanoseconds)));
    auto s = static_cast<std::uint32_t>(static_cast<std::int64_t>(static_cast<double>(seconds) + x));
    if (n >= nanosPerSecond) {
        n -= static_cast<std::uint32_t>(nanosPerSecond);
        ++s;
    }
    return {s, n};
}

// sampleTime of samples 0..count-1 of a block, to out[0..count-1]: the same stamps, computed
// several at a time where the processor has the vector instructions for it.
void sampleTimes(std::uint32_t seconds, std::uint32_t nanoseconds, double rate, std::int32_t count,
                 SampleRow* out);

// Whether sampleTime gives strictly increasing stamps to samples 0..count-1 of a block. Stamps
// of a block can fail to increase only at rates above 10^8, at start nanoseconds near 2^32, or
// where a sample lies within a few microseconds before a whole second (seconds + offset then
// rounds up early); those blocks, and only those, are checked sample by sample.
bool blockStampsIncrease(std::uint32_t seconds, std::uint32_t nanoseconds, double rate, std::int32_t count);

class SampleTable {
public:
    using Progress = std::function<bool(double fraction)>;  // returns false to cancel

    SampleTable();
    ~SampleTable();
    SampleTable(SampleTable&&) noexcept;
    SampleTable& operator=(SampleTable&&) noexcept;

    // Building. The block operations throw OrvikError for a rate that is not positive and finite,
    // for sample offsets reaching 2^31 seconds and for a shift outside 0..30; a count of zero or
    // less stores nothing.
    void addValue(std::uint32_t seconds, std::uint32_t nanoseconds, const std::string& channel, float value);
    void addFloatSamples(std::uint32_t seconds, std::uint32_t nanoseconds, const std::string& channel,
                         double rate, const float* samples, std::int32_t count);
    void addScaledIntSamples(std::uint32_t seconds, std::uint32_t nanoseconds, const std::string& channel,
                             double rate, std::int32_t shift, const std::int32_t* samples,
                             std::int32_t count);
    void clear();

    // What the block operations refuse, for those that merge without a table: a rate that is not
    // positive and finite, offsets reaching 2^31 seconds, a shift outside 0..30 (OrvikError).
    static void checkBlock(double rate, std::int32_t count);
    static void checkShift(std::int32_t shift);

    // Merges everything added so far into rows and columns. Throws CancelledError when
    // progress returns false; the table is then empty.
    void finish(const Progress& progress = {});

    // Reading (after finish). Channels are in natural order; rows in time order.
    const std::vector<std::string>& channelNames() const { return channelNames_; }
    std::size_t channelCount() const { return channelNames_.size(); }
    std::size_t rowCount() const { return rows_.size(); }
    const SampleRow& row(std::size_t r) const { return rows_[r]; }
    bool hasValue(std::size_t r, std::size_t c) const;
    float value(std::size_t r, std::size_t c) const;  // only where hasValue
    std::size_t valueCount(std::size_t c) const;      // values of channel c

    // Calls f(row, value) for every value of channel c, in row order.
    void forEachInColumn(std::size_t c, const std::function<void(std::size_t, float)>& f) const;

    struct Channel;
    struct Timebase;

private:
    friend struct TableImage;
    Channel& channelFor(const std::string& name);
    // The steps of finish().
    std::vector<std::unique_ptr<Channel>> gatherChannels();
    void placeInNaturalOrder(std::vector<std::unique_ptr<Channel>> work);
    void assignTimebases();
    void mergeTimebases(const Progress& progress);
    void indexPresence();

    std::vector<std::string> channelNames_;
    ChunkedVector<SampleRow> rows_;
    std::vector<std::unique_ptr<Channel>> channels_;  // finished: in channelNames_ order
    std::vector<std::unique_ptr<Timebase>> timebases_;
    std::vector<int> columnTimebase_;

    // Build state: channels in order of first appearance.
    std::vector<std::unique_ptr<Channel>> pending_;
    std::unordered_map<std::string, std::size_t> pendingIndex_;
    std::size_t lastPending_ = 0;
};
