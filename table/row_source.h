// The one read interface of an open recording, whatever its size: its channels, rows and cells,
// pages of rows through a small cache, and the min/max pyramid of every column. A recording too
// large to hold reads its pages on demand (through fetch: the reader process keeps the file open)
// with the index built when it was opened; a table held whole reads them from memory and builds
// its pyramid the first time it is asked for. Everything that shows or writes a recording's rows
// (the table's model, the plot, copy, the cursor readout, Export Data) reads them from here.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "table/recording_index.h"
#include "table/sample_table.h"
#include "table/stream_merge.h"

class RowSource {
public:
    // Reads at most rows rows from the place where column c has had its first start[c] values,
    // handing them over block by block. Throws OrvikError when they cannot be read.
    using Fetch = std::function<void(const std::vector<std::uint64_t>& start, std::uint64_t rows,
                                     const std::function<void(const RowBlockView&)>& use)>;

    // One page of rows: stamps, and per column presence bits and values.
    struct Page {
        std::size_t rows = 0;
        std::vector<SampleRow> times;
        std::vector<std::uint64_t> has;  // [column * words + row / 64]
        std::vector<float> values;       // [column * pageRows + row]
        std::size_t words = 0;
        // Keys of the rows as a plot last asked for them, and the origin they were counted from.
        mutable std::shared_ptr<const std::vector<double>> keyCache;
        mutable std::int64_t keyCacheOrigin = 0;
        bool hasValue(std::size_t r, std::size_t c) const { return (has[c * words + (r >> 6)] >> (r & 63)) & 1U; }
        // The page as a block of rows (its layout is a block's of pageRows rows).
        RowBlockView view() const {
            return {rows, words == 0 ? 0 : has.size() / words, RecordingIndex::pageRows, times.data(), has.data(), values.data()};
        }
        float value(std::size_t r, std::size_t c) const { return values[c * RecordingIndex::pageRows + r]; }
        std::size_t bytes() const;
    };

    // A recording read on demand: its index, and where its rows come from. cacheBytes: how much
    // the cache of pages may hold (at least a few pages are kept).
    RowSource(std::shared_ptr<const RecordingIndex> index, Fetch fetch,
              std::size_t cacheBytes = std::size_t(128) << 20);
    // A table held whole.
    explicit RowSource(SampleTable table, std::size_t cacheBytes = std::size_t(32) << 20);
    ~RowSource();

    // The pyramid (and where each page starts); a table held whole builds it now, once.
    const RecordingIndex& index() const;
    const std::vector<std::string>& channelNames() const { return names_; }
    std::size_t channelCount() const { return names_.size(); }
    std::size_t rowCount() const { return rows_; }
    std::size_t valueCount(std::size_t c) const {
        return whole_ ? whole_->valueCount(c) : static_cast<std::size_t>(index_->valueCount(c));
    }
    std::size_t pageCount() const { return (rows_ + RecordingIndex::pageRows - 1) / RecordingIndex::pageRows; }

    // The cells, read as needed (OrvikError when they cannot be).
    SampleRow row(std::size_t r) const {
        return whole_ ? whole_->row(r) : page(r / RecordingIndex::pageRows).times[r % RecordingIndex::pageRows];
    }
    bool hasValue(std::size_t r, std::size_t c) const {
        return whole_ ? whole_->hasValue(r, c)
                      : page(r / RecordingIndex::pageRows).hasValue(r % RecordingIndex::pageRows, c);
    }
    float value(std::size_t r, std::size_t c) const {
        return whole_ ? whole_->value(r, c) : page(r / RecordingIndex::pageRows).value(r % RecordingIndex::pageRows, c);
    }
    // The table itself, when it is held whole (for writers that take a whole table at once).
    const SampleTable* wholeTable() const { return whole_.get(); }

    // Every row in order, a page at a time as a block (valid during the call); progress is told the
    // fraction done, and returning false cancels (CancelledError).
    void forEachBlock(const std::function<void(const RowBlockView&)>& use,
                      const std::function<bool(double fraction)>& progress = {}) const;

    // Page p, read if it is not in the cache; valid until the next read of a page that is not.
    const Page& page(std::size_t p) const { return *pin(p); }
    // The same, kept for as long as the caller holds it (for readers on other threads).
    std::shared_ptr<const Page> pin(std::size_t p) const;
    // Reads pages first..last that are not in the cache, each run of them in one read, so that
    // they are there when asked for (as many as the cache holds).
    void prefetch(std::size_t first, std::size_t last) const;
    std::size_t cachePages() const { return capacity_; }

private:
    using Entry = std::pair<std::size_t, std::shared_ptr<Page>>;
    const std::shared_ptr<Page>* cached(std::size_t p) const;
    void readRun(std::size_t first, std::size_t last) const;

    // Page p with no values yet.
    std::shared_ptr<Page> emptyPage(std::size_t p) const;
    // Pages first, first + 1, ... of a table held whole, as many as pages holds.
    void fillFromWhole(std::size_t first, std::vector<std::shared_ptr<Page>>& pages) const;
    // Puts pages first, first + 1, ... in the cache.
    void keep(std::size_t first, std::vector<std::shared_ptr<Page>>& pages) const;

    std::shared_ptr<const SampleTable> whole_;  // a table held whole, or null
    mutable std::shared_ptr<const RecordingIndex> index_;  // of a whole table: once asked for
    mutable std::once_flag indexed_;
    std::vector<std::string> names_;
    std::size_t rows_ = 0;
    Fetch fetch_;
    std::size_t capacity_;
    mutable std::recursive_mutex mutex_;
    mutable std::list<Entry> recent_;  // most recently used first
    mutable std::unordered_map<std::size_t, std::list<Entry>::iterator> where_;
};
