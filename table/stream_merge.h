// The sample table's merge without the table: channels given as streams of samples in time
// order, merged block by block into the rows the table would hold, in the same order and with the
// same cells. Memory is that of the blocks in flight, never of the recording's length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/exact_time.h"

// A stretch of one channel's samples: time stamps strictly increasing (exact time, then seconds),
// each later than every stamp of the stretches before.
struct ChannelStretch {
    const SampleRow* times = nullptr;
    const float* values = nullptr;
    std::size_t count = 0;
};

class ChannelStream {
public:
    virtual ~ChannelStream() = default;
    // The next stretch, valid until the next call; false at the end of the channel.
    virtual bool next(ChannelStretch& stretch) = 0;
    // Whether a stretch stays valid until the call after the next (the merge then reads a
    // channel's next stretch while threads merge the one before).
    virtual bool keepsTwo() const { return false; }
    // Whether the next call may run on any thread, beside the next calls of other channels (it
    // makes no call into a library bound to one thread); the merge then reads such channels ahead
    // on its threads.
    virtual bool nextAnywhere() const { return false; }
};

// A channel whose samples came in any order, with repeats: put in time order as the table puts
// it (a stable sort, the last value at a repeated stamp kept). Holds the whole channel.
class SortedChannel : public ChannelStream {
public:
    SortedChannel() = default;
    // The samples in the order they came.
    SortedChannel(std::vector<SampleRow> times, std::vector<float> values)
        : times_(std::move(times)), values_(std::move(values)) {}
    void add(const SampleRow& time, float value);
    bool next(ChannelStretch& stretch) override;

private:
    std::vector<SampleRow> times_;
    std::vector<float> values_;
    bool sorted_ = false;
};

// Rows of the merge: their stamps, and per channel a value and whether the row has one.
struct RowBlock {
    std::vector<SampleRow> times;
    std::vector<std::vector<float>> values;       // [channel][row]; may hold more than rowCount()
    std::vector<std::vector<std::uint64_t>> has;  // [channel][row / 64], bit row % 64

    std::size_t rowCount() const { return times.size(); }
    std::size_t channelCount() const { return values.size(); }
    const SampleRow& row(std::size_t r) const { return times[r]; }
    bool hasValue(std::size_t r, std::size_t c) const { return (has[c][r >> 6] >> (r & 63)) & 1U; }
    float value(std::size_t r, std::size_t c) const { return values[c][r]; }
};

// Rows laid out flat in memory another process wrote: rows stamps, then per channel its presence
// words, then per channel its values (room for capacity rows each).
struct RowBlockView {
    std::size_t rows = 0;
    std::size_t channels = 0;
    std::size_t capacity = 0;
    const SampleRow* times = nullptr;
    const std::uint64_t* has = nullptr;  // channels x words(capacity)
    const float* values = nullptr;       // channels x capacity

    static std::size_t words(std::size_t capacity) { return (capacity + 63) / 64; }
    // Bytes of a block of capacity rows and channels columns.
    static std::size_t bytes(std::size_t capacity, std::size_t channels) {
        return capacity * sizeof(SampleRow) + channels * (words(capacity) * 8 + capacity * sizeof(float));
    }
    // Where the presence words and the values start, in bytes from the block's start.
    static std::size_t hasOffset(std::size_t capacity) { return capacity * sizeof(SampleRow); }
    static std::size_t valuesOffset(std::size_t capacity, std::size_t channels) {
        return hasOffset(capacity) + channels * words(capacity) * 8;
    }
    // The view of such a block at base.
    static RowBlockView at(const unsigned char* base, std::size_t rows, std::size_t channels, std::size_t capacity);

    std::size_t rowCount() const { return rows; }
    std::size_t channelCount() const { return channels; }
    const SampleRow& row(std::size_t r) const { return times[r]; }
    bool hasValue(std::size_t r, std::size_t c) const {
        return (has[c * words(capacity) + (r >> 6)] >> (r & 63)) & 1U;
    }
    float value(std::size_t r, std::size_t c) const { return values[c * capacity + r]; }
};

// Where a merge writes its rows: stamps, and per channel values and presence words (zero at the
// start, room for the rows asked for).
struct RowTarget {
    SampleRow* times = nullptr;
    std::vector<float*> values;
    std::vector<std::uint64_t*> has;

    // The flat layout of RowBlockView at base, presence words cleared.
    static RowTarget at(unsigned char* base, std::size_t channels, std::size_t capacity);
};

class OrderedWorkers;

// How a merge uses the machine: with more than one thread, a block's rows are merged a time window
// at a time, the window cut into parts that threads merge side by side and that are then laid end
// to end (channels whose stamps never coincide cost a match per row otherwise). The rows are the
// same either way.
struct MergeOptions {
    unsigned threads = 1;               // 0: one per core
    std::size_t parallelRows = 16384;   // the least room in a block worth a window
};

class StreamMerge {
public:
    // channels in column order. follows[c], where given and not c, names a channel whose stamps
    // channel c has exactly: c then orders nothing, its stretches need no times, and its values
    // fill the rows of the channel it follows. Throws OrvikError when a follower's values do not
    // end with its leader's.
    explicit StreamMerge(std::vector<std::unique_ptr<ChannelStream>> channels, std::vector<std::size_t> follows = {},
                         const MergeOptions& options = {});
    ~StreamMerge();

    // Fills block with the next rows, at most maxRows of them; false when none are left.
    bool next(RowBlock& block, std::size_t maxRows);
    // The same written to target; the number of rows, 0 when none are left.
    std::size_t next(const RowTarget& target, std::size_t maxRows);
    // Rows produced so far.
    std::uint64_t rows() const { return rows_; }

private:
    struct Head;
    struct Window;
    bool load(std::size_t c);
    bool refill(std::size_t c);
    void replay(std::size_t c);
    void buildTree();
    // Rows of the next time window, all of whose stamps lie in the stretches at hand, merged on
    // several threads into target from row offset, at most room of them; 0 when no window of
    // parallelRows / 2 values fits.
    std::size_t mergeWindow(const RowTarget& target, std::size_t offset, std::size_t room);

    std::vector<std::unique_ptr<ChannelStream>> channels_;
    std::vector<Head> heads_;
    std::vector<std::vector<std::size_t>> followers_;  // of each channel
    std::size_t leaves_ = 1;         // channels rounded up to a power of two
    std::vector<std::size_t> tree_;  // of losers, over the leaders' heads
    std::uint64_t rows_ = 0;
    std::vector<std::size_t> leaderOf_;  // of each channel; itself for a leader
    std::size_t parallelRows_ = 0;
    std::unique_ptr<OrderedWorkers> workers_;  // none: one thread
    std::unique_ptr<Window> window_;           // room kept from window to window
    bool readAhead_ = false;                   // every channel keeps two stretches
};
