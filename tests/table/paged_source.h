// A table held whole as the index of a recording read on demand sees it: its rows in the flat
// blocks the reader hands over, its index built from them, and its pages read back from it.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "common/orvik_error.h"
#include "table/row_source.h"
#include "table/recording_index.h"
#include "table/sample_table.h"

// Rows first..first+n-1 of table in the flat layout the reader hands over.
struct FlatBlock {
    std::vector<std::uint64_t> storage;
    RowBlockView view;
    FlatBlock(const SampleTable& table, std::size_t first, std::size_t n) {
        const std::size_t channels = table.channelCount();
        storage.assign(RowBlockView::bytes(n, channels) / 8 + 1, 0);
        auto* base = reinterpret_cast<unsigned char*>(storage.data());
        const RowTarget target = RowTarget::at(base, channels, n);
        for (std::size_t k = 0; k < n; ++k) {
            target.times[k] = table.row(first + k);
            for (std::size_t c = 0; c < channels; ++c) {
                if (!table.hasValue(first + k, c)) continue;
                target.values[c][k] = table.value(first + k, c);
                target.has[c][k >> 6] |= std::uint64_t(1) << (k & 63);
            }
        }
        view = RowBlockView::at(base, n, channels, n);
    }
};

inline std::shared_ptr<RecordingIndex> indexOf(const SampleTable& table, std::size_t blockRows,
                                               RecordingIndex::BaseLevel base = RecordingIndex::BaseLevel::Held) {
    auto index = std::make_shared<RecordingIndex>(table.channelNames(), base);
    for (std::size_t r = 0; r < table.rowCount(); r += blockRows) {
        FlatBlock block(table, r, std::min(blockRows, table.rowCount() - r));
        index->add(block.view);
    }
    index->finish();
    return index;
}

// Reads from the table itself, counting the reads.
inline RowSource::Fetch fetchFrom(const SampleTable& table, const RecordingIndex& index, int& reads) {
    return [&table, &index, &reads](const std::vector<std::uint64_t>& start, std::uint64_t rows,
                                    const std::function<void(const RowBlockView&)>& use) {
        ++reads;
        std::size_t first = table.rowCount();
        for (std::size_t p = 0; p < index.pageCount(); ++p)
            if (index.pageStart(p) == start) first = p * RecordingIndex::pageRows;
        if (first == table.rowCount()) throw OrvikError("no such place");
        for (std::size_t r = first; r < std::min<std::size_t>(first + rows, table.rowCount()); r += 5000) {
            FlatBlock block(table, r, std::min<std::size_t>({5000, first + rows - r, table.rowCount() - r}));
            use(block.view);
        }
    };
}


// The rows of page p of table, for an index whose lowest level is made on demand; counts the pages
// asked for.
inline RecordingIndex::PageReader pagesOf(const SampleTable& table, int& reads) {
    return [&table, &reads](std::size_t p, const std::function<void(const RowBlockView&)>& use) {
        ++reads;
        const std::size_t first = p * RecordingIndex::pageRows;
        FlatBlock block(table, first, std::min(RecordingIndex::pageRows, table.rowCount() - first));
        use(block.view);
    };
}

// The table as a recording read on demand shows it: its index built from blocks of blockRows,
// its pages read from it, and an index built on demand given its lowest level from those pages.
inline std::shared_ptr<RowSource> pagedSource(const SampleTable& table, std::size_t blockRows,
                                              RecordingIndex::BaseLevel base, int& reads) {
    auto index = indexOf(table, blockRows, base);
    auto source = std::make_shared<RowSource>(index, fetchFrom(table, *index, reads));
    index->setPageReader([weak = std::weak_ptr<RowSource>(source)](
                             std::size_t p, const std::function<void(const RowBlockView&)>& use) {
        use(weak.lock()->pin(p)->view());
    });
    return source;
}
