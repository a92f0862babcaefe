// What the viewer keeps of a recording too large to hold: built in one pass over its merged rows,
// a place to start reading every page of rows again (the values each column had before the
// page's first row, and that row's time), and per column a min/max pyramid: for every bucket of
// rows its first, last, smallest and largest value, buckets of 128 rows and then of 4 buckets
// each up to one. Beside it, per column the exact statistics of every page of rows
// (value_stats.h) and of every 4 pages and so on up to one: the statistics of any range are those
// of whole pages, taken from at most a few buckets per level, and of the raw values of the two
// pages at its ends.
//
// The lowest level (17 bytes per column for every 128 rows) is the bulk of the pyramid. An index
// of a recording read on demand (BaseLevel::OnDemand) builds it only for the pages a view asks
// about, from their rows (read through the page reader it is given), and keeps what it built; the
// times of its buckets are always kept. Written to file, the index is the level of 512 rows with
// the times of the lowest level and the page statistics, packed and compressed (a column without
// a value in a bucket costs a byte before compression); the levels above are made again when it
// is read.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/exact_time.h"
#include "table/chunked_vector.h"
#include "table/float_range.h"
#include "table/stream_merge.h"
#include "table/value_stats.h"

class OrderedWorkers;

class RecordingIndex {
public:
    static constexpr std::size_t pageRows = 8192;
    static constexpr std::size_t baseRows = 128;  // rows of a bucket of level 0
    static constexpr std::size_t fanout = 4;      // buckets of one level in a bucket of the next

    // What a bucket holds of one column. NaN values count in neither min nor max.
    struct Bucket {
        float first = 0, last = 0, min = 0, max = 0;
    };
    enum Flag : std::uint8_t {
        HasValue = 1,   // some row of the bucket has a value
        HasNumber = 2,  // one that is not NaN (min and max are set)
        HasNaN = 4,
    };

    // Takes one value into a bucket (and its flags); the value's row comes after every row the
    // bucket has seen.
    static void take(Bucket& bucket, std::uint8_t& flags, float v) {
        if (!(flags & HasValue)) {
            bucket.first = v;
            flags |= HasValue;
        }
        bucket.last = v;
        if (v != v) {
            flags |= HasNaN;
        } else if (!(flags & HasNumber)) {
            bucket.min = bucket.max = v;
            flags |= HasNumber;
        } else {
            bucket.min = std::min(bucket.min, v);
            bucket.max = std::max(bucket.max, v);
        }
    }
    // take for n values in a row: the same bucket, the values taken several at a time.
    static void takeRun(Bucket& bucket, std::uint8_t& flags, const float* values, std::size_t n);
    // The same, given floatRange of the values.
    static void takeRun(Bucket& bucket, std::uint8_t& flags, const float* values, std::size_t n,
                        const FloatRange& range);

    // Held: every level built in memory as the rows come. OnDemand: the lowest level's buckets made
    // per page when first asked for (setPageReader gives their rows).
    enum class BaseLevel { Held, OnDemand };
    static constexpr std::size_t basePerPage = pageRows / baseRows;  // lowest-level buckets of a page

    explicit RecordingIndex(std::vector<std::string> columns, BaseLevel base = BaseLevel::Held);
    ~RecordingIndex();
    RecordingIndex(const RecordingIndex&) = delete;
    RecordingIndex& operator=(const RecordingIndex&) = delete;

    // Building: the merged rows in order, then finish (the upper levels).
    void add(const RowBlockView& rows);
    void finish();

    const std::vector<std::string>& columns() const { return columns_; }
    std::size_t channelCount() const { return columns_.size(); }
    std::uint64_t rowCount() const { return rows_; }
    std::uint64_t valueCount(std::size_t c) const { return counts_[c]; }

    std::size_t pageCount() const { return static_cast<std::size_t>((rows_ + pageRows - 1) / pageRows); }
    // Values of each column before the first row of page p: where a read of the page starts.
    std::vector<std::uint64_t> pageStart(std::size_t p) const;
    const SampleRow& pageTime(std::size_t p) const { return pageTimes_[p]; }

    // Hands the rows of page p to use (one block or several, in order); throws when they cannot be
    // read. Called for a page whose lowest-level buckets are asked for the first time.
    using PageReader = std::function<void(std::size_t p, const std::function<void(const RowBlockView&)>& use)>;
    void setPageReader(PageReader reader) { pageReader_ = std::move(reader); }
    // Whether the lowest-level buckets of page p are in memory (asking for them reads no rows).
    bool baseHeld(std::size_t p) const {
        return !onDemand_ || regions_[p].load(std::memory_order_acquire) != nullptr;
    }

    std::size_t levels() const { return levelCount_; }
    std::uint64_t bucketRows(std::size_t level) const;
    std::size_t bucketCount(std::size_t level) const { return levels_[level].firstTimes.size(); }
    // Times of the bucket's first and last rows.
    const SampleRow& firstTime(std::size_t level, std::size_t b) const { return levels_[level].firstTimes[b]; }
    const SampleRow& lastTime(std::size_t level, std::size_t b) const { return levels_[level].lastTimes[b]; }
    // Of the lowest level of an index built on demand, these read the bucket's page first when it
    // has not been read (OrvikError when it cannot be).
    const Bucket& bucket(std::size_t level, std::size_t c, std::size_t b) const {
        if (level == 0 && onDemand_) return region(b / basePerPage).buckets[c * basePerPage + b % basePerPage];
        return levels_[level].buckets[c][b];
    }
    std::uint8_t flags(std::size_t level, std::size_t c, std::size_t b) const {
        if (level == 0 && onDemand_) return region(b / basePerPage).flags[c * basePerPage + b % basePerPage];
        return levels_[level].flags[c][b];
    }

    // The statistics of column c over pages first..end-1.
    ValueStats pageStats(std::size_t c, std::size_t first, std::size_t end) const;
    // Levels of page statistics (those of single pages first, then of 4 pages, and so on).
    std::size_t statsLevels() const { return stats_.size(); }

    // Bytes held, and of those the page statistics'.
    std::size_t memoryBytes() const;
    std::size_t statsBytes() const;

    // The finished index to file (for this machine's byte order), and back as an index whose
    // lowest level is made on demand: read returns null when the file is short, does not hold an
    // index of these columns, or gives lengths that do not fit in it or in what its parts unpack
    // to (checked before anything is allocated for them). The file is left at the index's end.
    bool write(std::FILE* file) const;
    static std::unique_ptr<RecordingIndex> read(std::FILE* file, const std::vector<std::string>& columns);

private:
    struct Level {
        ChunkedVector<SampleRow> firstTimes, lastTimes;
        std::vector<ChunkedVector<Bucket>> buckets;     // [column][bucket]
        std::vector<ChunkedVector<std::uint8_t>> flags;  // [column][bucket]
    };
    // The lowest-level buckets of one page, [column * basePerPage + bucket].
    struct Region {
        std::vector<Bucket> buckets;
        std::vector<std::uint8_t> flags;
    };
    const Region& region(std::size_t p) const {
        const Region* r = regions_[p].load(std::memory_order_acquire);
        return r ? *r : fill(p);
    }
    const Region& fill(std::size_t p) const;
    void makeRegions();
    void addColumn(const RowBlockView& rows, std::size_t c, std::uint64_t firstRow);
    // Level from the one below: its times, and its buckets unless they are there already.
    void buildLevel(std::size_t level);
    void buildLevels();
    static std::size_t levelsFor(std::uint64_t rows);
    void buildStatsLevels();
    ValueStats statsOver(std::size_t level, std::size_t c, std::size_t first, std::size_t end) const;
    static std::size_t statsLevelsFor(std::uint64_t pages);

    std::vector<std::string> columns_;
    bool onDemand_ = false;
    std::size_t levelCount_ = 1;
    std::uint64_t rows_ = 0;
    std::vector<std::uint64_t> counts_;          // values so far, per column
    ChunkedVector<std::uint64_t> pageStarts_;    // [page * columns + column]
    ChunkedVector<SampleRow> pageTimes_;
    std::vector<Level> levels_;
    std::vector<StatsBuilder> building_;  // per column: the page under way
    std::vector<std::vector<ChunkedVector<ValueStats>>> stats_;  // [level][column][bucket]
    std::unique_ptr<OrderedWorkers> workers_;
    PageReader pageReader_;
    std::unique_ptr<std::atomic<const Region*>[]> regions_;  // [page], of an index built on demand
    mutable std::mutex filling_;
    mutable std::atomic<std::size_t> regionBytes_{0};
};
