/*
 * Serves pages of rows from a cache ordered by recent use: recent_ holds the pages and where_
 * finds a page's place in that list. pin and prefetch take the lock, look a page up through
 * cached, and leave missing ones to readRun, which fetches, fills, stores and then evicts. cached
 * and readRun take no lock themselves, so they must be called with mutex_ held.
 */
#include "table/paged_table.h"

#include <algorithm>
#include <cstring>

#include "common/orvik_error.h"

std::size_t PagedTable::Page::bytes() const {
    return times.capacity() * sizeof(SampleRow) + has.capacity() * 8 + values.capacity() * sizeof(float);
}

PagedTable::PagedTable(std::shared_ptr<const RecordingIndex> index, Fetch fetch, std::size_t cacheBytes)
    : index_(std::move(index)), fetch_(std::move(fetch)) {
    const std::size_t pageBytes =
        RecordingIndex::pageRows * (sizeof(SampleRow) + index_->channelCount() * (sizeof(float) + 1));
    // A page is reckoned at full length with five bytes per cell, a float and one byte that more
    // than covers its presence bit. The floor of 4 holds even when a single page exceeds
    // cacheBytes.
    capacity_ = std::max<std::size_t>(4, cacheBytes / pageBytes);
}

PagedTable::~PagedTable() = default;

const std::shared_ptr<PagedTable::Page>* PagedTable::cached(std::size_t p) const {
    if (!recent_.empty() && recent_.front().first == p) return &recent_.front().second;
    const auto found = where_.find(p);
    if (found == where_.end()) return nullptr;
    // splice relinks the list node without copying it, so the iterator kept in where_ stays valid.
    recent_.splice(recent_.begin(), recent_, found->second);
    return &recent_.front().second;
}

std::shared_ptr<const PagedTable::Page> PagedTable::pin(std::size_t p) const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (p >= index_->pageCount()) throw OrvikError("a row past the end of the table was asked for");
    if (const auto* page = cached(p)) return *page;
    readRun(p, p);
    // readRun puts the page at the front and evicts from the back, so it is still cached here.
    return *cached(p);
}

void PagedTable::prefetch(std::size_t first, std::size_t last) const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (index_->pageCount() == 0) return;
    last = std::min(last, index_->pageCount() - 1);
    if (first > last) return;
    // A range longer than the cache would push out its own first pages while the later ones are
    // read.
    last = std::min(last, first + capacity_ - 1);
    // Each run of missing pages in one read; the pages present move to the front of the cache.
    std::size_t p = first;
    while (p <= last) {
        if (cached(p)) {
            ++p;
            continue;
        }
        std::size_t end = p;
        while (end + 1 <= last && where_.find(end + 1) == where_.end()) ++end;
        readRun(p, end);
        p = end + 1;
    }
}

void PagedTable::readRun(std::size_t first, std::size_t last) const {
    const std::size_t columns = index_->channelCount();
    const std::size_t pageRows = RecordingIndex::pageRows;
    const std::uint64_t firstRow = std::uint64_t(first) * pageRows;
    const std::uint64_t endRow = std::min<std::uint64_t>(std::uint64_t(last + 1) * pageRows, index_->rowCount());
    std::vector<std::shared_ptr<Page>> pages;
    for (std::size_t p = first; p <= last; ++p) {
        auto page = std::make_shared<Page>();
        // The last page may be short: of 10000 rows, page 1 has 1808. values still gets pageRows
        // places per column, because Page::value steps by that fixed length.
        page->rows = static_cast<std::size_t>(std::min<std::uint64_t>(pageRows, index_->rowCount() - std::uint64_t(p) * pageRows));
        page->words = (pageRows + 63) / 64;
        page->times.resize(page->rows);
        page->has.assign(columns * page->words, 0);
        page->values.assign(columns * pageRows, 0.0f);
        pages.push_back(std::move(page));
    }
    std::uint64_t row = firstRow;
    fetch_(index_->pageStart(first), endRow - firstRow, [&](const RowBlockView& block) {
        if (block.rowCount() > endRow - row) throw OrvikError("the reader gave more rows than were asked for");
        for (std::size_t k = 0; k < block.rowCount(); ++k, ++row) {
            Page& page = *pages[static_cast<std::size_t>(row / pageRows - first)];
            const std::size_t r = static_cast<std::size_t>(row % pageRows);
            page.times[r] = block.row(k);
            for (std::size_t c = 0; c < columns; ++c) {
                if (!block.hasValue(k, c)) continue;
                page.has[c * page.words + (r >> 6)] |= std::uint64_t(1) << (r & 63);
                page.values[c * pageRows + r] = block.value(k, c);
            }
        }
    });
    // The pages join the cache only after the row count has been checked, so a failed or short
    // read leaves no partly filled page behind.
    if (row != endRow) throw OrvikError("the recording gave fewer rows than when it was opened");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::size_t p = first + i;
        // A second list entry for the same page would leave where_ knowing only one of them, and
        // evicting either would erase the other's key.
        if (where_.count(p)) continue;
        recent_.emplace_front(p, std::move(pages[i]));
        where_[p] = recent_.begin();
    }
    while (recent_.size() > capacity_) {
        where_.erase(recent_.back().first);
        recent_.pop_back();
    }
}
