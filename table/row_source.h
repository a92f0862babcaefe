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

// A column computed from the rows of another source, page by page: its values in a page come from
// that page's rows (and what the column kept of the pages before it, when it was made), and its
// pyramid and page statistics (an index of one column over the same rows) from one pass over
// every row when it was made.
class ComputedColumn {
public:
    virtual ~ComputedColumn() = default;
    virtual const std::string& name() const = 0;
    // Its pyramid and page statistics: an index of this one column over the source's rows.
    virtual const RecordingIndex& index() const = 0;
    // Its values in page p of the source, whose rows are rows: values[r] and bit r of has (both
    // cleared by the caller) for each row where it has a value. Safe to call from any thread.
    virtual void computePage(std::size_t p, const RowBlockView& rows, float* values, std::uint64_t* has) const = 0;
};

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
    // base's rows with computed columns after base's own: its pages are base's with the computed
    // values added, made as they are asked for (as many kept as base keeps); a computed column's
    // pyramid and page statistics are its own index's (indexOf).
    RowSource(std::shared_ptr<const RowSource> base, std::vector<std::shared_ptr<const ComputedColumn>> computed);
    ~RowSource();

    // The pyramid (and where each page starts); a table held whole builds it now, once. Of a
    // source with computed columns, its base's: the rows' times and pages, and the base's columns.
    const RecordingIndex& index() const;
    // The index that holds column c's pyramid and page statistics, and c's column in it. Every
    // index of a source has the same rows, pages and buckets.
    struct ColumnIndex {
        const RecordingIndex& index;
        std::size_t column;
    };
    ColumnIndex indexOf(std::size_t c) const {
        if (!base_) return {index(), c};
        if (c < baseColumns_) return base_->indexOf(c);
        return {computed_[c - baseColumns_]->index(), 0};
    }
    // Columns computed from another source's rows, after its own (none for a recording's source).
    std::size_t computedCount() const { return computed_.size(); }
    const ComputedColumn& computed(std::size_t k) const { return *computed_[k]; }
    // The source the computed columns are computed from; null when there are none.
    const std::shared_ptr<const RowSource>& base() const { return base_; }
    const std::vector<std::string>& channelNames() const { return names_; }
    std::size_t channelCount() const { return names_.size(); }
    std::size_t rowCount() const { return rows_; }
    std::size_t valueCount(std::size_t c) const {
        if (base_) return static_cast<std::size_t>(indexOf(c).index.valueCount(indexOf(c).column));
        return whole_ ? whole_->valueCount(c) : static_cast<std::size_t>(index_->valueCount(c));
    }
    std::size_t pageCount() const { return (rows_ + RecordingIndex::pageRows - 1) / RecordingIndex::pageRows; }

    // The cells, read as needed (OrvikError when they cannot be).
    SampleRow row(std::size_t r) const {
        if (base_) return base_->row(r);
        return whole_ ? whole_->row(r) : page(r / RecordingIndex::pageRows).times[r % RecordingIndex::pageRows];
    }
    bool hasValue(std::size_t r, std::size_t c) const {
        if (base_ && c < baseColumns_) return base_->hasValue(r, c);
        return whole_ ? whole_->hasValue(r, c)
                      : page(r / RecordingIndex::pageRows).hasValue(r % RecordingIndex::pageRows, c);
    }
    float value(std::size_t r, std::size_t c) const {
        if (base_ && c < baseColumns_) return base_->value(r, c);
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

    // Pages first, first + 1, ... of base_ with the computed columns, as many as pages holds.
    void fillFromBase(std::size_t first, std::vector<std::shared_ptr<Page>>& pages) const;

    std::shared_ptr<const SampleTable> whole_;  // a table held whole, or null
    std::shared_ptr<const RowSource> base_;     // the source of the computed columns, or null
    std::vector<std::shared_ptr<const ComputedColumn>> computed_;
    std::size_t baseColumns_ = 0;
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
