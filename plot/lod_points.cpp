#include "plot/lod_points.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "plot/plot_points.h"

double RowKeys::operator()(const SampleRow& row) const {
    return origin ? relativeKey(row, *origin) : plotKey(row);
}

std::int64_t PixelColumns::of(double key) const {
    const auto clampTo = [](double x, int n) {
        if (!(x >= 0)) return std::int64_t(0);
        return std::min<std::int64_t>(static_cast<std::int64_t>(x), n - 1);
    };
    const double all = allUpper > allLower ? (allUpper - allLower) / outside : 1.0;
    if (key < lower) return clampTo((key - allLower) / all, outside);
    if (key <= upper) return outside + clampTo((key - lower) / visibleWidth(), width);
    return std::int64_t(outside) + width + clampTo((key - allLower) / all, outside);
}

namespace {

using Index = RecordingIndex;

enum class Cover { None, Part, Whole };

// How much of rows first..last the spans take in.
Cover coverOf(const std::vector<RowSpan>* spans, std::size_t first, std::size_t last) {
    if (!spans) return Cover::Whole;
    const auto at = std::lower_bound(spans->begin(), spans->end(), first,
                                     [](const RowSpan& s, std::size_t row) { return s.last < row; });
    if (at == spans->end() || at->first > last) return Cover::None;
    return at->first <= first && at->last >= last ? Cover::Whole : Cover::Part;
}

bool inSpans(const std::vector<RowSpan>* spans, std::size_t row) {
    return coverOf(spans, row, row) == Cover::Whole;
}

// Rows of bucket b of a level.
std::size_t firstRowOf(const Index& index, std::size_t level, std::size_t b) {
    return static_cast<std::size_t>(index.bucketRows(level) * b);
}
std::size_t lastRowOf(const Index& index, std::size_t level, std::size_t b) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(index.bucketRows(level) * (b + 1), index.rowCount()) - 1);
}

// Per pixel column: first, smallest, largest and last value, given in row order.
class ColumnPoints {
public:
    // exact: every value a point of its own, none summed up.
    ColumnPoints(std::vector<LodPoint>& out, bool exact) : out_(out), exact_(exact) {}

    void value(std::int64_t column, double key, float v) {
        if (exact_) {
            out_.push_back({key, double(v)});
            return;
        }
        Index::Bucket bucket;
        std::uint8_t flags = 0;
        Index::take(bucket, flags, v);
        node(column, key, key, bucket, flags, 1);
    }
    // A bucket of values (or of a count of them) whose first and last have the keys given.
    void node(std::int64_t column, double firstKey, double lastKey, const Index::Bucket& bucket, std::uint8_t flags,
              int values) {
        if (open_ && column != column_) flush();
        if (!open_) {
            open_ = true;
            column_ = column;
            firstKey_ = firstKey;
            first_ = bucket.first;
            number_ = false;
            nan_ = false;
            values_ = 0;
        }
        lastKey_ = lastKey;
        last_ = bucket.last;
        if (flags & Index::HasNumber) {
            min_ = number_ ? std::min(min_, bucket.min) : bucket.min;
            max_ = number_ ? std::max(max_, bucket.max) : bucket.max;
            number_ = true;
        }
        nan_ = nan_ || (flags & Index::HasNaN);
        values_ += values;
    }
    void flush() {
        if (!open_) return;
        open_ = false;
        out_.push_back({firstKey_, double(first_)});
        if (values_ == 1) return;
        const double middle = firstKey_ + (lastKey_ - firstKey_) / 2;
        if (number_) {
            out_.push_back({middle, double(min_)});
            if (max_ != min_) out_.push_back({middle, double(max_)});
        }
        if (nan_) out_.push_back({middle, std::numeric_limits<double>::quiet_NaN()});
        out_.push_back({lastKey_, double(last_)});
    }

private:
    std::vector<LodPoint>& out_;
    bool exact_;
    bool open_ = false;
    std::int64_t column_ = 0;
    double firstKey_ = 0, lastKey_ = 0;
    float first_ = 0, last_ = 0, min_ = 0, max_ = 0;
    bool number_ = false, nan_ = false;
    int values_ = 0;
};

// Walks the pyramid of column c from the top, in row order: a bucket that lies within one pixel
// column (or, at the lowest level, within a column's width) is taken whole, any other is taken
// bucket by bucket below it, and at the lowest level row by row. Without points, it only notes the
// pages whose rows it would read.
class Walk {
public:
    // ends: the first and last rows with a value, whose buckets are always taken row by row, so
    // that the graph starts and ends at the exact keys of its first and last values.
    // exact: every value taken row by row, no bucket whole.
    Walk(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans, const RowKeys& keys,
         const PixelColumns& columns, std::pair<std::size_t, std::size_t> ends, bool exact, ColumnPoints* points,
         std::set<std::size_t>* pages)
        : table_(table), index_(table.indexOf(c).index), c_(c), ic_(table.indexOf(c).column), spans_(spans), keys_(keys),
          columns_(columns), ends_(ends),
          exact_(exact), points_(points), pages_(pages) {}

    void run() {
        if (index_.rowCount() == 0) return;
        const std::size_t top = index_.levels() - 1;
        for (std::size_t b = 0; b < index_.bucketCount(top); ++b) visit(top, b);
    }

private:
    void visit(std::size_t level, std::size_t b) {
        const std::uint8_t flags = index_.flags(level, ic_, b);
        if (!(flags & Index::HasValue)) return;
        const std::size_t first = firstRowOf(index_, level, b), last = lastRowOf(index_, level, b);
        const Cover cover = coverOf(spans_, first, last);
        if (cover == Cover::None) return;
        const bool end = (first <= ends_.first && ends_.first <= last) || (first <= ends_.second && ends_.second <= last);
        if (cover == Cover::Whole && !end && !exact_) {
            const double firstKey = keys_(index_.firstTime(level, b));
            const double lastKey = keys_(index_.lastTime(level, b));
            const std::int64_t from = columns_.of(firstKey), to = columns_.of(lastKey);
            // At the two lowest levels a bucket may reach into the next column (its extremes then
            // drawn one column early); across the edge of the visible keys only when it is no
            // wider than a column, so that zoomed in further the values just outside the edges are
            // the graph's first beyond them. (A bucket of 512 rows at the edge of a column of
            // thousands is drawn whole, and the lowest level, made from the rows on demand, is
            // only needed when a column holds fewer than about 512 rows.)
            const bool narrow = lastKey - firstKey <= columns_.visibleWidth();
            const bool near = narrow || (to - from == 1 && columns_.region(from) == columns_.region(to));
            if (from == to || (level <= 1 && near)) {
                if (points_) points_->node(from, firstKey, lastKey, index_.bucket(level, ic_, b), flags, 2);
                return;
            }
        }
        if (level > 0) {
            // Buckets of the lowest level that are not in memory yet are made from their page's
            // rows: the page is read with the others.
            if (level == 1 && !points_ && !index_.baseHeld(first / Index::pageRows)) {
                pages_->insert(first / Index::pageRows);
                return;
            }
            const std::size_t below = index_.bucketCount(level - 1);
            for (std::size_t k = b * Index::fanout; k < std::min(below, (b + 1) * Index::fanout); ++k)
                visit(level - 1, k);
            return;
        }
        // The rows themselves.
        if (!points_) {
            pages_->insert(first / Index::pageRows);
            return;
        }
        // The buckets of a page come one after another: its page and keys are taken once for
        // them all, not under the table's and the keys' locks for each (which the walks of other
        // columns, on other threads, wait for too).
        if (!pinned_ || pinnedIndex_ != first / Index::pageRows) {
            pinnedIndex_ = first / Index::pageRows;
            pinned_ = table_.pin(pinnedIndex_);
            keyed_ = keysOf(*pinned_);
        }
        const RowSource::Page& page = *pinned_;
        const std::vector<double>& keys = *keyed_;
        const std::size_t base = first - first % Index::pageRows;
        if (cover == Cover::Part || exact_) {
            for (std::size_t row = first; row <= last; ++row) {
                const std::size_t r = row - base;
                if (!page.hasValue(r, c_) || !inSpans(spans_, row)) continue;
                points_->value(columns_.of(keys[r]), keys[r], page.value(r, c_));
            }
            return;
        }
        // A pixel column's rows at a time: found by a search on the keys, which only grow.
        std::size_t r = first - base;
        const std::size_t z = last - base;
        while (r <= z) {
            const std::int64_t column = columns_.of(keys[r]);
            std::size_t lo = r, hi = z;
            while (lo < hi) {
                const std::size_t mid = lo + (hi - lo + 1) / 2;
                if (columns_.of(keys[mid]) == column)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            takeRows(page, keys, column, r, lo);
            r = lo + 1;
        }
    }

    // The values of rows a..b of a page, all in one pixel column.
    void takeRows(const RowSource::Page& page, const std::vector<double>& keys, std::int64_t column, std::size_t a,
                  std::size_t b) {
        const float* values = page.values.data() + c_ * Index::pageRows;
        const std::uint64_t* has = page.has.data() + c_ * page.words;
        Index::Bucket bucket;
        std::uint8_t flags = 0;
        std::size_t firstRow = 0, lastRow = 0;
        int count = 0;
        for (std::size_t r = a; r <= b; ++r) {
            if (!((has[r >> 6] >> (r & 63)) & 1U)) continue;
            if (count++ == 0) firstRow = r;
            lastRow = r;
            Index::take(bucket, flags, values[r]);
        }
        if (count > 0)
            points_->node(column, keys[firstRow], keys[lastRow], bucket, flags, count);
    }

    // Every row's key of a page, worked out once for the keys in use (other columns may be drawn
    // on other threads: each holds the keys it was given).
    std::shared_ptr<const std::vector<double>> keysOf(const RowSource::Page& page) {
        static std::mutex keysMutex;
        const std::lock_guard<std::mutex> lock(keysMutex);
        const std::int64_t origin = keys_.origin ? nanosSinceEpoch(*keys_.origin) : std::numeric_limits<std::int64_t>::min();
        if (!page.keyCache || page.keyCacheOrigin != origin) {
            auto keys = std::make_shared<std::vector<double>>(page.rows);
            for (std::size_t r = 0; r < page.rows; ++r) (*keys)[r] = keys_(page.times[r]);
            page.keyCache = std::move(keys);
            page.keyCacheOrigin = origin;
        }
        return page.keyCache;
    }

    const RowSource& table_;
    const Index& index_;
    std::size_t c_;
    std::size_t ic_;  // c's column in index_
    const std::vector<RowSpan>* spans_;
    const RowKeys& keys_;
    const PixelColumns& columns_;
    std::pair<std::size_t, std::size_t> ends_;
    bool exact_;
    ColumnPoints* points_;
    std::set<std::size_t>* pages_;
    std::shared_ptr<const RowSource::Page> pinned_;  // the page of the rows last walked, and its keys
    std::size_t pinnedIndex_ = 0;
    std::shared_ptr<const std::vector<double>> keyed_;
};

// The points of a column; with exactEnds, the buckets of its first and last values are taken row
// by row.
std::vector<LodPoint> pointsOf(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans,
                               const RowKeys& keys, const PixelColumns& columns, bool exactEnds) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::pair<std::size_t, std::size_t> ends{none, none};
    if (exactEnds) {
        const std::optional<std::size_t> first = firstValueRow(table, c, spans);
        if (!first) return {};
        ends = {*first, *lastValueRow(table, c, spans)};
    }
    // A table of few rows is drawn from every value: as cheap (no more points than the summary,
    // no more rows read than it has), and its points are its samples.
    const bool exact = table.rowCount() <= exactPointsPerColumn * std::size_t(columns.width + columns.outside);
    std::set<std::size_t> pages;
    Walk(table, c, spans, keys, columns, ends, exact, nullptr, &pages).run();
    // Runs of pages in one read each; more than the cache holds are read as they come.
    if (!pages.empty() && pages.size() <= table.cachePages()) {
        std::size_t runFirst = *pages.begin(), runLast = runFirst;
        for (std::size_t p : pages) {
            if (p > runLast + 1) {
                table.prefetch(runFirst, runLast);
                runFirst = p;
            }
            runLast = p;
        }
        table.prefetch(runFirst, runLast);
    }
    std::vector<LodPoint> out;
    ColumnPoints points(out, exact);
    Walk(table, c, spans, keys, columns, ends, exact, &points, nullptr).run();
    points.flush();
    return out;
}

}  // namespace

std::vector<LodPoint> lodPoints(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans,
                                const RowKeys& keys, const PixelColumns& columns) {
    return pointsOf(table, c, spans, keys, columns, true);
}

std::vector<LodPoint> lodViewPoints(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans,
                                    const RowKeys& keys, const PixelColumns& columns,
                                    const std::vector<LodPoint>& whole) {
    const RecordingIndex& index = table.index();
    const std::size_t buckets = index.bucketCount(0);
    if (buckets == 0 || whole.empty()) return lodPoints(table, c, spans, keys, columns);
    // The buckets of the lowest level that reach the view, and one more on each side: the rows
    // about the view, whose values just outside it are the graph's first beyond its edges.
    std::size_t lo = 0, hi = buckets;  // first bucket whose last key reaches lower
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (keys(index.lastTime(0, mid)) < columns.lower)
            lo = mid + 1;
        else
            hi = mid;
    }
    const std::size_t first = lo > 0 ? lo - 1 : 0;
    lo = first;
    hi = buckets;  // first bucket that starts past upper
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (keys(index.firstTime(0, mid)) <= columns.upper)
            lo = mid + 1;
        else
            hi = mid;
    }
    const std::size_t last = std::min(buckets - 1, lo);
    if (first == 0 && last == buckets - 1) return lodPoints(table, c, spans, keys, columns);
    // Whole buckets of the level above the lowest: the walk then needs none of the lowest level's
    // at the span's edges (made from the rows of their pages when it is not held).
    const std::size_t up = RecordingIndex::fanout;
    const RowSpan near{first / up * up * RecordingIndex::baseRows,
                       std::min<std::size_t>((last / up + 1) * up * RecordingIndex::baseRows, table.rowCount()) - 1};
    std::vector<RowSpan> rows;
    if (!spans) {
        rows.push_back(near);
    } else {
        for (const RowSpan& s : *spans)
            if (s.last >= near.first && s.first <= near.last)
                rows.push_back({std::max(s.first, near.first), std::min(s.last, near.last)});
    }
    // The graph's own first and last values are among whole's points.
    std::vector<LodPoint> view =
        rows.empty() ? std::vector<LodPoint>() : pointsOf(table, c, &rows, keys, columns, false);
    // Elsewhere the points of the whole range stand: the view is drawn from its own points, and
    // a fit or a pan still finds the graph's extent.
    return spliced(whole, view, view.empty() ? columns.lower : view.front().key,
                   view.empty() ? columns.upper : view.back().key);
}

std::vector<LodPoint> spliced(const std::vector<LodPoint>& whole, const std::vector<LodPoint>& inside, double from,
                              double to) {
    std::vector<LodPoint> out;
    for (const LodPoint& p : whole)
        if (p.key < from) out.push_back(p);
    for (const LodPoint& p : inside)
        if (p.key >= from && p.key <= to) out.push_back(p);
    for (const LodPoint& p : whole)
        if (p.key > to) out.push_back(p);
    return out;
}

namespace {

// Searches the buckets of column c in row order (or backwards) for the first row with a value
// within the spans and within rows lo..hi.
class Search {
public:
    Search(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans, std::size_t lo, std::size_t hi,
           bool backwards)
        : table_(table), index_(table.indexOf(c).index), c_(c), ic_(table.indexOf(c).column), spans_(spans), lo_(lo),
          hi_(hi), backwards_(backwards) {}

    std::optional<std::size_t> run() {
        if (index_.rowCount() == 0 || lo_ > hi_) return std::nullopt;
        const std::size_t top = index_.levels() - 1;
        return visitRange(top, 0, index_.bucketCount(top));
    }

private:
    std::optional<std::size_t> visitRange(std::size_t level, std::size_t from, std::size_t to) {
        for (std::size_t i = 0; i < to - from; ++i) {
            const std::size_t b = backwards_ ? to - 1 - i : from + i;
            if (auto row = visit(level, b)) return row;
        }
        return std::nullopt;
    }

    std::optional<std::size_t> visit(std::size_t level, std::size_t b) {
        if (!(index_.flags(level, ic_, b) & Index::HasValue)) return std::nullopt;
        const std::size_t first = firstRowOf(index_, level, b), last = lastRowOf(index_, level, b);
        if (last < lo_ || first > hi_) return std::nullopt;
        if (coverOf(spans_, first, last) == Cover::None) return std::nullopt;
        if (level > 0) {
            const std::size_t below = index_.bucketCount(level - 1);
            return visitRange(level - 1, b * Index::fanout, std::min(below, (b + 1) * Index::fanout));
        }
        // Cell by cell: a table held whole answers from memory, without making its page.
        const std::size_t a = std::max(first, lo_), z = std::min(last, hi_);
        for (std::size_t i = 0; i <= z - a; ++i) {
            const std::size_t row = backwards_ ? z - i : a + i;
            if (table_.hasValue(row, c_) && inSpans(spans_, row)) return row;
        }
        return std::nullopt;
    }

    const RowSource& table_;
    const Index& index_;
    std::size_t c_;
    std::size_t ic_;  // c's column in index_
    const std::vector<RowSpan>* spans_;
    std::size_t lo_, hi_;
    bool backwards_;
};

}  // namespace

std::optional<std::size_t> firstValueRow(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans) {
    if (table.rowCount() == 0) return std::nullopt;
    return Search(table, c, spans, 0, table.rowCount() - 1, false).run();
}

std::optional<std::size_t> lastValueRow(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans) {
    if (table.rowCount() == 0) return std::nullopt;
    return Search(table, c, spans, 0, table.rowCount() - 1, true).run();
}

std::optional<float> lastValueAtOrBefore(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans,
                                         std::size_t row) {
    const auto found = lastValueRowAtOrBefore(table, c, spans, row);
    if (!found) return std::nullopt;
    return table.value(*found, c);
}

std::optional<std::size_t> lastValueRowAtOrBefore(const RowSource& table, std::size_t c,
                                                  const std::vector<RowSpan>* spans, std::size_t row) {
    if (table.rowCount() == 0) return std::nullopt;
    return Search(table, c, spans, 0, std::min(row, table.rowCount() - 1), true).run();
}

std::optional<std::size_t> lastRowAtOrBefore(const RowSource& table, const RowKeys& keys, double key) {
    const RecordingIndex& index = table.index();
    const std::size_t pages = index.pageCount();
    if (pages == 0 || keys(index.pageTime(0)) > key) return std::nullopt;
    // The last page whose first row's key is at most key, then the last such row in it.
    std::size_t lo = 0, hi = pages - 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (keys(index.pageTime(mid)) <= key)
            lo = mid;
        else
            hi = mid - 1;
    }
    std::size_t a = lo * RecordingIndex::pageRows;
    std::size_t z = std::min(a + RecordingIndex::pageRows, table.rowCount()) - 1;
    while (a < z) {
        const std::size_t mid = a + (z - a + 1) / 2;
        if (keys(table.row(mid)) <= key)
            a = mid;
        else
            z = mid - 1;
    }
    return a;
}
