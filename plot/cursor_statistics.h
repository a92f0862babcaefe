// The statistics the cursor readout shows between cursors A and B, and the status line of a
// table selection: each channel's exact statistics over the rows between two plot keys (or the
// selected rows), and their texts. No widget involved.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <vector>

#include "plot/lod_points.h"
#include "table/range_statistics.h"

// The rows whose keys lie from a to b (either order), both included.
RowRange rowsBetweenKeys(const RowSource& table, const RowKeys& keys, double a, double b);

// The statistics of column c over rows first..end-1, only the rows of spans where given (sorted
// and disjoint).
ValueStats statisticsWithin(const RowSource& table, std::size_t c, std::size_t first, std::size_t end,
                            const std::vector<RowSpan>* spans);

// One shown channel's line of the readout's statistics.
struct ChannelStatistics {
    QString name;
    QColor colour;
    bool digital = false;
    ValueStats stats;
    double minKey = 0, maxKey = 0;  // where min and max are first reached
};

// Headers of the statistics table, and a channel's cells under them: count, min, at, max, at,
// mean, RMS, std, peak-to-peak, first, last, rising, falling (empty where the statistic does not
// apply or there is no value). time gives a key's text.
QStringList statisticsHeaders();
QStringList statisticsCells(const ChannelStatistics& channel, const std::function<QString(double key)>& time);

// The status line of a selection in the table: per column with selected values, its name and
// statistics ("ch1: 120 values, min 0.1, max 3, mean 1.2, std 0.5"), at most a few columns and
// a count of the rest; empty when no value is selected.
QString selectionStatisticsText(const RowSource& table, const std::vector<std::vector<RowSpan>>& spans,
                                const std::vector<bool>& digital);
