// The rows of a recording too large to hold, read on demand a page at a time (through fetch: the
// reader process keeps the recording open) and kept in a cache of recently used pages. Reads as
// the sample table does: the same rows, cells and channel names.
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
#include "table/stream_merge.h"

class PagedTable {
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
        float value(std::size_t r, std::size_t c) const { return values[c * RecordingIndex::pageRows + r]; }
        std::size_t bytes() const;
    };

    // cacheBytes: how much the cache of pages may hold (at least a few pages are kept).
    PagedTable(std::shared_ptr<const RecordingIndex> index, Fetch fetch,
               std::size_t cacheBytes = std::size_t(128) << 20);
    ~PagedTable();

    const RecordingIndex& index() const { return *index_; }
    const std::vector<std::string>& channelNames() const { return index_->columns(); }
    std::size_t channelCount() const { return index_->channelCount(); }
    std::size_t rowCount() const { return static_cast<std::size_t>(index_->rowCount()); }
    std::size_t valueCount(std::size_t c) const { return static_cast<std::size_t>(index_->valueCount(c)); }

    // The cells, read as needed (OrvikError when they cannot be).
    SampleRow row(std::size_t r) const { return page(r / RecordingIndex::pageRows).times[r % RecordingIndex::pageRows]; }
    bool hasValue(std::size_t r, std::size_t c) const {
        return page(r / RecordingIndex::pageRows).hasValue(r % RecordingIndex::pageRows, c);
    }
    float value(std::size_t r, std::size_t c) const {
        return page(r / RecordingIndex::pageRows).value(r % RecordingIndex::pageRows, c);
    }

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

    std::shared_ptr<const RecordingIndex> index_;
    Fetch fetch_;
    std::size_t capacity_;
    mutable std::recursive_mutex mutex_;
    mutable std::list<Entry> recent_;  // most recently used first
    mutable std::unordered_map<std::size_t, std::list<Entry>::iterator> where_;
};
