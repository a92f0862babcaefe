/*
 * Hands out a table's rows as pages of fixed size, taken from a reader function with its index,
 * from a whole table in memory, or from another row source with computed columns added after its
 * own. A request looks in the cache first; missing pages are read in runs, put at the front of a
 * list ordered by last use, and the oldest dropped from its back. The mutex guards that list and
 * its map together, so the helpers that touch them rely on pin or prefetch holding it.
 */
#include "table/row_source.h"

#include <algorithm>
#include <cstring>

#include "common/orvik_error.h"

// Counts capacity rather than size, since that is the memory really held; the 8 is the width of
// one word of has.
std::size_t RowSource::Page::bytes() const {
    return times.capacity() * sizeof(SampleRow) + has.capacity() * 8 + values.capacity() * sizeof(float);
}

namespace {

// Counts a full byte per value for its has bit, so the estimate errs on the large side. A
// cacheBytes of 0 still gives 4 pages.
std::size_t pagesHeld(std::size_t channels, std::size_t cacheBytes) {
    const std::size_t pageBytes = RecordingIndex::pageRows * (sizeof(SampleRow) + channels * (sizeof(float) + 1));
    return std::max<std::size_t>(4, cacheBytes / pageBytes);
}

}  // namespace

// The names and row count are read through index_, because the parameter has been moved from by
// then; the index must not be null.
RowSource::RowSource(std::shared_ptr<const RecordingIndex> index, Fetch fetch, std::size_t cacheBytes)
    : index_(std::move(index)),
      names_(index_->columns()),
      rows_(static_cast<std::size_t>(index_->rowCount())),
      fetch_(std::move(fetch)) {
    capacity_ = pagesHeld(names_.size(), cacheBytes);
}

RowSource::RowSource(SampleTable table, std::size_t cacheBytes)
    : whole_(std::make_shared<const SampleTable>(std::move(table))),
      names_(whole_->channelNames()),
      rows_(whole_->rowCount()) {
    capacity_ = pagesHeld(names_.size(), cacheBytes);
}

// Pages here have the same numbers and rows as in the base, which lets page p be made from the
// base's page p alone.
RowSource::RowSource(std::shared_ptr<const RowSource> base, std::vector<std::shared_ptr<const ComputedColumn>> computed)
    : base_(std::move(base)),
      computed_(std::move(computed)),
      baseColumns_(base_->channelCount()),
      names_(base_->channelNames()),
      rows_(base_->rowCount()),
      capacity_(base_->cachePages()) {
    // Computed names follow the base's, so computed column k is column baseColumns_ + k.
    for (const auto& c : computed_) names_.push_back(c->name());
}

// A source laid over another returns its base's index, which does not cover the computed columns.
const RecordingIndex& RowSource::index() const {
    if (base_) return base_->index();
    std::call_once(indexed_, [this] {
        if (index_) return;
        auto built = std::make_shared<RecordingIndex>(names_);
        std::vector<std::shared_ptr<Page>> pages(1);
        for (std::size_t p = 0; p < pageCount(); ++p) {
            fillFromWhole(p, pages);
            built->add(pages[0]->view());
        }
        built->finish();
        // Set only once finished: if building throws, index_ stays empty and call_once lets the
        // next call start afresh.
        index_ = std::move(built);
    });
    return *index_;
}

void RowSource::forEachBlock(const std::function<void(const RowBlockView&)>& use,
                             const std::function<bool(double fraction)>& progress) const {
    const std::size_t pages = pageCount();
    // Runs of pages read at once, half the cache at a time.
    const std::size_t run = std::max<std::size_t>(1, capacity_ / 2);
    std::vector<std::shared_ptr<Page>> held(1);
    for (std::size_t p = 0; p < pages; ++p) {
        // With 4 pages progress sees 0, 0.25, 0.5 and 0.75, each before its page, then 1 after the
        // last; returning false at any of them throws, though earlier blocks have already been
        // used.
        if (progress && !progress(double(p) / double(pages))) throw CancelledError();
        if (whole_) {
            // Made for the block and let go: a whole table's pages need not crowd the cache.
            fillFromWhole(p, held);
            use(held[0]->view());
            continue;
        }
        if (p % run == 0) prefetch(p, std::min(pages - 1, p + run - 1));
        // The temporary pointer keeps the page alive until use returns, even if it is evicted
        // meanwhile; the view must not be kept longer. The mutex is not held during the call.
        use(pin(p)->view());
    }
    if (progress && !progress(1.0)) throw CancelledError();
}

// Needs p below pageCount(), or the subtraction wraps. Only times shrinks on a short last page:
// has and values keep the full stride, so column c starts at c * words and c * pageRows in every
// page.
std::shared_ptr<RowSource::Page> RowSource::emptyPage(std::size_t p) const {
    const std::size_t pageRows = RecordingIndex::pageRows;
    auto page = std::make_shared<Page>();
    page->rows = std::min(pageRows, rows_ - p * pageRows);
    page->words = (pageRows + 63) / 64;
    page->times.resize(page->rows);
    page->has.assign(names_.size() * page->words, 0);
    page->values.assign(names_.size() * pageRows, 0.0f);
    return page;
}

// Fills as many pages as the vector has slots, without touching the cache, so index() and
// forEachBlock can call it without the lock.
void RowSource::fillFromWhole(std::size_t first, std::vector<std::shared_ptr<Page>>& pages) const {
    const std::size_t pageRows = RecordingIndex::pageRows;
    const std::size_t columns = names_.size();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto page = emptyPage(first + i);
        const std::size_t from = (first + i) * pageRows;
        for (std::size_t r = 0; r < page->rows; ++r) page->times[r] = whole_->row(from + r);
        for (std::size_t c = 0; c < columns; ++c)
            for (std::size_t r = 0; r < page->rows; ++r) {
                if (!whole_->hasValue(from + r, c)) continue;
                // Row 70 of a page sets bit 6 of the column's word 1. Rows without a value keep
                // the clear bit and 0.0f from emptyPage.
                page->has[c * page->words + (r >> 6)] |= std::uint64_t(1) << (r & 63);
                page->values[c * pageRows + r] = whole_->value(from + r, c);
            }
        pages[i] = std::move(page);
    }
}

void RowSource::fillFromBase(std::size_t first, std::vector<std::shared_ptr<Page>>& pages) const {
    const std::size_t pageRows = RecordingIndex::pageRows;
    base_->prefetch(first, first + pages.size() - 1);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::size_t p = first + i;
        // Held through the loop body because rows points into this page.
        const std::shared_ptr<const Page> from = base_->pin(p);
        auto page = emptyPage(p);
        // Both pages use the same strides, so the base's columns land in place as one leading
        // stretch, with the computed ones after them.
        std::copy(from->times.begin(), from->times.end(), page->times.begin());
        std::copy(from->has.begin(), from->has.end(), page->has.begin());
        std::copy(from->values.begin(), from->values.end(), page->values.begin());
        const RowBlockView rows = from->view();
        for (std::size_t k = 0; k < computed_.size(); ++k) {
            const std::size_t c = baseColumns_ + k;
            // Each computed column is given the base's columns only, not those computed before it.
            computed_[k]->computePage(p, rows, page->values.data() + c * pageRows, page->has.data() + c * page->words);
        }
        pages[i] = std::move(page);
    }
}

RowSource::~RowSource() = default;

// The pointer returned is into the list and lasts only until that entry is evicted. Splicing moves
// the entry without invalidating the iterator stored in where_.
const std::shared_ptr<RowSource::Page>* RowSource::cached(std::size_t p) const {
    if (!recent_.empty() && recent_.front().first == p) return &recent_.front().second;
    const auto found = where_.find(p);
    if (found == where_.end()) return nullptr;
    recent_.splice(recent_.begin(), recent_, found->second);
    return &recent_.front().second;
}

// The lock stays held while reading, so threads wanting the same missing page cause one read. The
// shared pointer outlives eviction.
std::shared_ptr<const RowSource::Page> RowSource::pin(std::size_t p) const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (p >= pageCount()) throw OrvikError("a row past the end of the table was asked for");
    if (const auto* page = cached(p)) return *page;
    readRun(p, p);
    return *cached(p);
}

void RowSource::prefetch(std::size_t first, std::size_t last) const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (pageCount() == 0) return;
    last = std::min(last, pageCount() - 1);
    if (first > last) return;
    // A longer run would push out its own first pages: from page 10 with a capacity of 8, it stops
    // at 17.
    last = std::min(last, first + capacity_ - 1);
    // Each run of missing pages in one read; the pages present move to the front of the cache.
    std::size_t p = first;
    while (p <= last) {
        if (cached(p)) {
            ++p;
            continue;
        }
        // For pages 3 to 7 with 5 present, this reads 3 to 4, then 6 to 7. Page 5 is looked up
        // again in between, as the first read may have evicted it.
        std::size_t end = p;
        while (end + 1 <= last && where_.find(end + 1) == where_.end()) ++end;
        readRun(p, end);
        p = end + 1;
    }
}

// Pages are kept only when the whole run is filled, so a read that throws adds none of them to the
// cache.
void RowSource::readRun(std::size_t first, std::size_t last) const {
    const std::size_t columns = names_.size();
    const std::size_t pageRows = RecordingIndex::pageRows;
    std::vector<std::shared_ptr<Page>> pages(last - first + 1);
    if (whole_ || base_) {
        if (whole_)
            fillFromWhole(first, pages);
        else
            fillFromBase(first, pages);
        keep(first, pages);
        return;
    }
    const std::uint64_t firstRow = std::uint64_t(first) * pageRows;
    const std::uint64_t endRow = std::min<std::uint64_t>(std::uint64_t(last + 1) * pageRows, rows_);
    for (std::size_t p = first; p <= last; ++p) pages[p - first] = emptyPage(p);
    std::uint64_t row = firstRow;
    fetch_(index_->pageStart(first), endRow - firstRow, [&](const RowBlockView& block) {
        // Checked before copying, since a surplus row would index past the end of pages.
        if (block.rowCount() > endRow - row) throw OrvikError("the reader gave more rows than were asked for");
        const std::size_t blockWords = RowBlockView::words(block.capacity);
        // Column by column, the block's rows that fall in one page at a time.
        for (std::size_t k = 0; k < block.rowCount();) {
            // Blocks need not line up with pages: row counts table rows across blocks, and one
            // block may be split over several pages.
            Page& page = *pages[static_cast<std::size_t>(row / pageRows - first)];
            const std::size_t r0 = static_cast<std::size_t>(row % pageRows);
            const std::size_t n = std::min(block.rowCount() - k, pageRows - r0);
            std::copy(block.times + k, block.times + k + n, page.times.begin() + std::ptrdiff_t(r0));
            for (std::size_t c = 0; c < columns; ++c) {
                const std::uint64_t* bits = block.has + c * blockWords;
                std::uint64_t* to = page.has.data() + c * page.words;
                // The values without one are never read: copied as they are, with the rest.
                std::memcpy(page.values.data() + c * pageRows + r0, block.values + c * block.capacity + k,
                            n * sizeof(float));
                if (r0 % 64 == 0 && k % 64 == 0) {
                    const std::size_t words = (n + 63) / 64;
                    for (std::size_t w = 0; w < words; ++w) to[r0 / 64 + w] = bits[k / 64 + w];
                    // Clears bits of rows beyond this stretch, which later bits are only OR-ed
                    // onto. With n = 70, two words are copied and the second keeps its low 6 bits.
                    if (n % 64 != 0) to[r0 / 64 + words - 1] &= (std::uint64_t(1) << (n % 64)) - 1;
                } else {
                    for (std::size_t i = 0; i < n; ++i)
                        if ((bits[(k + i) >> 6] >> ((k + i) & 63)) & 1U)
                            to[(r0 + i) >> 6] |= std::uint64_t(1) << ((r0 + i) & 63);
                }
            }
            k += n;
            row += n;
        }
    });
    if (row != endRow) throw OrvikError("the recording gave fewer rows than when it was opened");
    keep(first, pages);
}

void RowSource::keep(std::size_t first, std::vector<std::shared_ptr<Page>>& pages) const {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::size_t p = first + i;
        // A page already present stays and the new copy is dropped, so that where_ and recent_
        // keep one entry per page.
        if (where_.count(p)) continue;
        recent_.emplace_front(p, std::move(pages[i]));
        where_[p] = recent_.begin();
    }
    while (recent_.size() > capacity_) {
        where_.erase(recent_.back().first);
        recent_.pop_back();
    }
}
