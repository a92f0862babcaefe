/*
 * Turns a view selection into tab-separated text in two passes. The first maps each selected range
 * to table rows and collects row spans per column, then pools the spans of the shown columns into
 * one list of rows. The second walks those rows in order and writes a field per shown column, left
 * empty where that column's own spans miss the row.
 */
#include "table/selection_text.h"

#include <algorithm>

#include "common/orvik_error.h"
#include "table/row_span.h"

namespace {

void appendCell(QString& out, const QString& cell) {
    if (!cell.contains(QLatin1Char('\t')) && !cell.contains(QLatin1Char('\n')) &&
        !cell.contains(QLatin1Char('\r')) && !cell.contains(QLatin1Char('"'))) {
        out += cell;
        return;
    }
    out += QLatin1Char('"');
    // Doubling inner quotes lets a reader tell them from the closing one: a"b is written as
    // "a""b".
    out += QString(cell).replace(QLatin1String("\""), QLatin1String("\"\""));
    out += QLatin1Char('"');
}

QString textOf(const RowSource& table, const QItemSelection& selection, const std::function<bool(int column)>& columnShown,
               const QLocale& locale, const std::function<bool(double fraction)>& progress,
               const RowWindow& window) {
    const std::size_t rows = table.rowCount();
    // Column 0 is the time, so column c shows channel c - 1.
    const std::size_t columns = table.channelCount() + 1;
    std::vector<std::vector<RowSpan>> byColumn(columns);
    for (const QItemSelectionRange& range : selection) {
        // With no rows, the rows - 1 below would wrap around to a huge value.
        if (!range.isValid() || range.parent().isValid() || rows == 0) continue;
        std::size_t top = 0, bottom = 0;
        window.map(std::size_t(range.top()), std::size_t(range.bottom()), rows, top, bottom);
        if (top >= rows) continue;
        bottom = std::min(bottom, rows - 1);
        const std::size_t right = std::min(std::size_t(range.right()), columns - 1);
        for (std::size_t c = std::size_t(range.left()); c <= right; ++c) byColumn[c].push_back({top, bottom});
    }
    std::vector<std::size_t> shown;
    std::vector<RowSpan> allRows;
    for (std::size_t c = 0; c < columns; ++c) {
        // Hidden columns drop out before allRows is filled, so a row selected only in them gets no
        // line.
        if (byColumn[c].empty() || !columnShown(int(c))) continue;
        mergeRowSpans(byColumn[c]);
        shown.push_back(c);
        allRows.insert(allRows.end(), byColumn[c].begin(), byColumn[c].end());
    }
    if (shown.empty()) return {};
    // Spans of different columns may overlap; each row must come up once and in ascending order,
    // for the cursors and for total.
    mergeRowSpans(allRows);

    QString out;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        if (k) out += QLatin1Char('\t');
        appendCell(out, shown[k] == 0 ? QStringLiteral("Time")
                                      : QString::fromStdString(table.channelNames()[shown[k] - 1]));
    }
    out += QLatin1Char('\n');
    // One cursor per column into its spans: rows only grow, so each moves forward only.
    std::vector<std::size_t> at(shown.size(), 0);
    std::size_t total = 0, done = 0;
    for (const RowSpan& span : allRows) total += span.last - span.first + 1;
    for (const RowSpan& span : allRows) {
        for (std::size_t r = span.first; r <= span.last; ++r, ++done) {
            // Called at row 0 and then every 4096 rows, always with a fraction below 1.
            if (progress && done % 4096 == 0 && !progress(double(done) / double(total))) throw CancelledError();
            for (std::size_t k = 0; k < shown.size(); ++k) {
                if (k) out += QLatin1Char('\t');
                const std::size_t c = shown[k];
                const std::vector<RowSpan>& spans = byColumn[c];
                while (at[k] < spans.size() && spans[at[k]].last < r) ++at[k];
                // The tab is already written, so skipping leaves an empty field: with spans 2-4
                // and 8-9, row 6 stops at the second span, and 8 > 6.
                if (at[k] == spans.size() || spans[at[k]].first > r) continue;
                if (c == 0)
                    out += QString::fromStdString(timeText(table.row(r)));
                else if (table.hasValue(r, c - 1))
                    out += locale.toString(table.value(r, c - 1));
            }
            out += QLatin1Char('\n');
        }
    }
    return out;
}

}  // namespace

QString selectionText(const RowSource& table, const QItemSelection& selection,
                      const std::function<bool(int column)>& columnShown, const QLocale& locale,
                      const std::function<bool(double fraction)>& progress, const RowWindow& window) {
    return textOf(table, selection, columnShown, locale, progress, window);
}
