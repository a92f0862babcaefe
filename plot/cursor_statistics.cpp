/*
 * Turns two plot keys or selected row spans into row ranges, gathers statistics over spans and
 * words the results. rowsBetweenKeys and statisticsWithin work on rows with an excluded end, while
 * the functions after them produce text. statisticsHeaders and statisticsCells must agree on the
 * order and number of columns, because the readout table places cells by position.
 */
#include "plot/cursor_statistics.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>

namespace {

QString number(double v) { return QLocale().toString(v, 'g', 6); }

QString tr(const char* text) { return QCoreApplication::translate("CursorStatistics", text); }

}  // namespace

RowRange rowsBetweenKeys(const RowSource& table, const RowKeys& keys, double a, double b) {
    if (b < a) std::swap(a, b);
    const auto beforeA = lastRowAtOrBefore(table, keys, a);
    std::size_t first = 0;
    // The row found at or before a counts only when its key is exactly a. With keys 0, 1, 2, 3, a
    // = 0.5 and b = 2 give {1, 3}, the end excluded; a = 1.2 and b = 1.8 give the empty {2, 2}.
    if (beforeA) first = keys(table.row(*beforeA)) == a ? *beforeA : *beforeA + 1;
    const auto atB = lastRowAtOrBefore(table, keys, b);
    const std::size_t end = atB ? *atB + 1 : 0;
    return {first, std::max(first, end)};
}

ValueStats statisticsWithin(const RowSource& table, std::size_t c, std::size_t first, std::size_t end,
                            const std::vector<RowSpan>* spans) {
    // Null takes every row in the range; an empty list takes none.
    if (!spans) return statisticsOver(table, c, first, end);
    ValueStats stats;
    // The first span that ends at or after first, then each up to end.
    auto span = std::lower_bound(spans->begin(), spans->end(), first,
                                 [](const RowSpan& s, std::size_t row) { return s.last < row; });
    // A span includes its last row but end is excluded, hence the + 1: with first 10 and end 20,
    // spans 5..12 and 18..30 are read as {10, 13} and {18, 20}.
    for (; span != spans->end() && span->first < end; ++span)
        stats.append(statisticsOver(table, c, std::max(first, span->first), std::min(end, span->last + 1)));
    return stats;
}

QStringList statisticsHeaders() {
    return {tr("Count"), tr("Min"), tr("Min at"), tr("Max"), tr("Max at"), tr("Mean"), tr("RMS"), tr("Std"),
            tr("Peak-peak"), tr("First"), tr("Last"), tr("Rising"), tr("Falling")};
}

QStringList statisticsCells(const ChannelStatistics& channel, const std::function<QString(double key)>& time) {
    const ValueStats& s = channel.stats;
    QStringList cells{QLocale().toString(qulonglong(s.count()))};
    // A channel without values shows a count of 0 and twelve blanks; 13 must match the length of
    // statisticsHeaders.
    if (s.count() == 0) {
        while (cells.size() < 13) cells << QString();
        return cells;
    }
    cells << number(s.min) << time(channel.minKey) << number(s.max) << time(channel.maxKey);
    if (channel.digital)
        cells << QString() << QString() << QString();
    else
        cells << number(s.average()) << number(s.rms()) << number(s.standardDeviation());
    cells << number(s.peakToPeak()) << number(s.first) << number(s.last);
    if (channel.digital)
        cells << QLocale().toString(qulonglong(s.rising)) << QLocale().toString(qulonglong(s.falling));
    else
        cells << QString() << QString();
    return cells;
}

QString selectionStatisticsText(const RowSource& table, const std::vector<std::vector<RowSpan>>& spans,
                                const std::vector<bool>& digital) {
    constexpr int shownColumns = 3;
    QStringList parts;
    int more = 0;
    for (std::size_t c = 0; c < spans.size() && c < table.channelCount(); ++c) {
        if (spans[c].empty()) continue;
        // Further columns are counted without their statistics being read: five columns with spans
        // give three texts and "2 more columns".
        if (parts.size() == shownColumns) {
            ++more;
            continue;
        }
        const ValueStats s = statisticsWithin(table, c, 0, table.rowCount(), &spans[c]);
        QString text = QString::fromStdString(table.channelNames()[c]) + ": " +
                       (s.count() == 1 ? tr("1 value") : tr("%1 values").arg(QLocale().toString(qulonglong(s.count()))));
        if (s.count() > 0) {
            text += ", " + tr("min %1, max %2").arg(number(s.min), number(s.max));
            // digital may be shorter than spans; columns past its end are worded as not digital.
            if (c < digital.size() && digital[c])
                text += ", " + tr("%1 rising, %2 falling").arg(s.rising).arg(s.falling);
            else
                text += ", " + tr("mean %1, std %2").arg(number(s.average()), number(s.standardDeviation()));
        }
        parts << text;
    }
    if (more > 0) parts << (more == 1 ? tr("1 more column") : tr("%1 more columns").arg(more));
    return parts.join(QString::fromUtf8(" \u2022 "));
}
