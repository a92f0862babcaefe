// The points a plot command draws for one channel: which rows a table-view selection picks in each
// channel's column, and the (time, value) pairs of those rows. Shared by the plot builder and its
// benchmarks; no widget involved.
#pragma once

#include <QItemSelection>
#include <cstddef>
#include <functional>
#include <vector>

#include "table/row_span.h"
#include "table/sample_table.h"

// For each channel c (table column c + 1), the rows whose cell the selection contains, as sorted,
// disjoint spans with gaps between them. Ranges over the time column or outside the table count
// for nothing. Equivalent to asking selection.contains(index(row, c + 1)) for every cell, but costs
// O(R log R) for R selection ranges instead of a search per cell.
// window: how the view's model rows map to the table's.
std::vector<std::vector<RowSpan>> selectedRowsByChannel(const QItemSelection& selection,
                                                        std::size_t channelCount, std::size_t rowCount,
                                                        const RowWindow& window = {});

// Plot key of a row: absolute time in seconds, computed exactly as written (no fused multiply-add
// in this project) so every build puts a point at the same key.
inline double plotKey(const SampleRow& row) {
    return double(row.nanoseconds) / 1000000000.0 + double(row.seconds);
}

// Key of a row measured from origin, for plots that count time from their first point: the
// difference is taken in whole nanoseconds first, so the one rounding to double happens on a small
// number and neighbouring samples keep distinct keys at any sample rate a recording can hold.
inline double relativeKey(const SampleRow& row, const SampleRow& origin) {
    return double(nanosSinceEpoch(row) - nanosSinceEpoch(origin)) / 1000000000.0;
}

// Upper bound on the points forEachPlotPoint passes for this channel, for reserving storage.
std::size_t plotPointBound(const SampleTable& table, std::size_t channel, const std::vector<RowSpan>* rows);

// Calls f(row, value) for each value of the channel in row order: every value when rows is null,
// otherwise only those in the given rows.
template <class F>
void forEachPlotRow(const SampleTable& table, std::size_t channel, const std::vector<RowSpan>* rows, F&& f) {
    if (!rows) {
        table.forEachInColumn(channel, [&](std::size_t r, float v) { f(r, double(v)); });
        return;
    }
    std::size_t selectedRows = 0;
    for (const RowSpan& s : *rows) selectedRows += s.last - s.first + 1;
    if (selectedRows < table.valueCount(channel)) {
        // Few selected cells: look at just those.
        for (const RowSpan& s : *rows)
            for (std::size_t r = s.first; r <= s.last; ++r)
                if (table.hasValue(r, channel)) f(r, double(table.value(r, channel)));
        return;
    }
    // Most of the column selected: walk the column's values and the spans side by side.
    auto span = rows->begin();
    const auto end = rows->end();
    table.forEachInColumn(channel, [&](std::size_t r, float v) {
        while (span != end && span->last < r) ++span;
        if (span != end && span->first <= r) f(r, double(v));
    });
}

// Calls f(key, value) for each value of the channel in row order, keys as plotKey gives them.
template <class F>
void forEachPlotPoint(const SampleTable& table, std::size_t channel, const std::vector<RowSpan>* rows,
                      F&& f) {
    forEachPlotRow(table, channel, rows, [&](std::size_t r, double v) { f(plotKey(table.row(r)), v); });
}

// The earliest row a plot command draws a point from: every channel's values when selected is
// null, otherwise the rows selected per channel. Equals rowCount() when there is no point.
std::size_t firstPlottedRow(const SampleTable& table, const std::vector<std::vector<RowSpan>>* selected);
