/*
 * Splits a range of rows into a head, whole pages and a tail, so that only the rows at the two
 * ends are read and the index answers for the rest. statisticsOver gathers the ends with addRows
 * and joins the three parts in row order. rowsBetween turns a span of stamps into such a range by
 * two binary searches, first over page start times and then within one page.
 */
#include "table/range_statistics.h"

#include <algorithm>

namespace {

// Adds the raw values of rows first..end-1 (within one page) of each column to builders.
void addRows(const RowSource& source, const std::vector<std::size_t>& columns, std::size_t first, std::size_t end,
             std::vector<StatsBuilder>& builders) {
    if (first >= end) return;
    const std::size_t pageRows = RecordingIndex::pageRows;
    const auto page = source.pin(first / pageRows);
    const std::size_t from = first % pageRows, to = from + (end - first);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::size_t c = columns[i];
        StatsBuilder& builder = builders[i];
        for (std::size_t r = from; r < to; ++r)
            if (page->hasValue(r, c)) builder.add(page->value(r, c), page->times[r]);
    }
}

}  // namespace

std::vector<ValueStats> statisticsOver(const RowSource& source, const std::vector<std::size_t>& columns,
                                       std::size_t first, std::size_t end) {
    std::vector<ValueStats> stats(columns.size());
    end = std::min(end, source.rowCount());
    // An empty range still gives one default entry per column, which the single-column overload
    // relies on when it calls front.
    if (first >= end) return stats;
    const std::size_t pageRows = RecordingIndex::pageRows;
    // Whole pages firstPage..endPage-1; the rows before and after them are read.
    const std::size_t firstPage = (first + pageRows - 1) / pageRows;
    // A short last page counts as whole when the range reaches the last row, since its statistics
    // cover just those rows. With 20000 rows, 100..19999 takes pages 1 and 2 from the index and
    // reads only rows 100..8191.
    const std::size_t endPage = end == source.rowCount() ? source.pageCount() : end / pageRows;
    std::vector<StatsBuilder> builders(columns.size());
    // No whole page lies inside: rows 100..199 give firstPage 1 and endPage 0. Such a range
    // touches at most two pages, and each turn of the loop handles the part within one of them.
    if (firstPage >= endPage) {
        source.prefetch(first / pageRows, (end - 1) / pageRows);
        for (std::size_t r = first; r < end; r = (r / pageRows + 1) * pageRows)
            addRows(source, columns, r, std::min(end, (r / pageRows + 1) * pageRows), builders);
        for (std::size_t i = 0; i < columns.size(); ++i) stats[i] = builders[i].take();
        return stats;
    }
    const std::size_t headEnd = firstPage * pageRows, tailStart = std::max(headEnd, endPage * pageRows);
    if (first < headEnd) source.prefetch(first / pageRows, first / pageRows);
    if (tailStart < end) source.prefetch(tailStart / pageRows, tailStart / pageRows);
    addRows(source, columns, first, headEnd, builders);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // The parts are appended in row order: head, whole pages, tail. The head is taken out here
        // because the same builders gather the tail afterwards.
        stats[i] = builders[i].take();
        const RowSource::ColumnIndex at = source.indexOf(columns[i]);
        stats[i].append(at.index.pageStats(at.column, firstPage, endPage));
    }
    addRows(source, columns, tailStart, end, builders);
    for (std::size_t i = 0; i < columns.size(); ++i) stats[i].append(builders[i].take());
    return stats;
}

ValueStats statisticsOver(const RowSource& source, std::size_t column, std::size_t first, std::size_t end) {
    return statisticsOver(source, std::vector<std::size_t>{column}, first, end).front();
}

RowRange rowsBetween(const RowSource& source, const SampleRow& from, const SampleRow& to) {
    const RecordingIndex& index = source.index();
    const std::size_t pageRows = RecordingIndex::pageRows;
    const std::size_t rows = source.rowCount();
    // The first row whose stamp is not before t: the page by the index, then the row in it.
    const auto firstNotBefore = [&](const SampleRow& t, bool after) {
        // With after set, rows equal to t also count as before it, so the search ends at the first
        // row later than t. That makes the end of the range exclusive while rows stamped exactly
        // to are included.
        const auto before = [&](const SampleRow& row) { return after ? !rowBefore(t, row) : rowBefore(row, t); };
        std::size_t lo = 0, hi = index.pageCount();  // pages lo..hi-1 start before t
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (before(index.pageTime(mid)))
                lo = mid + 1;
            else
                hi = mid;
        }
        // No page starts before t, so the answer is the very first row.
        if (lo == 0) return std::size_t(0);
        // Page lo-1 starts before t and page lo does not, so the answer lies in page lo-1 or is
        // the row just past it, which z allows for.
        std::size_t a = (lo - 1) * pageRows, z = std::min(lo * pageRows, rows);
        while (a < z) {
            const std::size_t mid = a + (z - a) / 2;
            if (before(source.row(mid)))
                a = mid + 1;
            else
                z = mid;
        }
        return a;
    };
    if (rowBefore(to, from)) return {};
    const std::size_t first = firstNotBefore(from, false);
    const std::size_t end = firstNotBefore(to, true);
    return {first, std::max(first, end)};
}
