// The points a plot command draws for one channel: which rows a table-view selection picks in each
// channel's column, and the (time, value) pairs of those rows. Shared by the plot builder and its
// benchmarks; no widget involved.
#pragma once

#include <QItemSelection>
#include <cstddef>
#include <functional>
#include <vector>

#include "table/sample_table.h"

// Rows first..last, both included.
struct RowSpan {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const RowSpan& o) const { return first == o.first && last == o.last; }
};

// For each channel c (table column c + 1), the rows whose cell the selection contains, as sorted,
// disjoint spans with gaps between them. Ranges over the time column or outside the table count
// for nothing. Equivalent to asking selection.contains(index(row, c + 1)) for every cell, but costs
// O(R log R) for R selection ranges instead of a search per cell.
std::vector<std::vector<RowSpan>> selectedRowsByChannel(const QItemSelection& selection,
                                                        std::size_t channelCount, std::size_t rowCount);

// Plot key of a row: absolute time in seconds, computed exactly as written (no fused multiply-add
// in this project) so every build puts a point at the same key.
inline double plotKey(const SampleRow& row) {
    return double(row.nanoseconds) / 1000000000.0 + double(row.seconds);
}

// Upper bound on the points forEachPlotPoint passes for this channel, for reserving storage.
std::size_t plotPointBound(const SampleTable& table, std::size_t channel, const std::vector<RowSpan>* rows);

// Calls f(key, value) for each value of the channel in row order: every value when rows is null,
// otherwise only those in the given rows.
template <class F>
void forEachPlotPoint(const SampleTable& table, std::size_t channel, const std::vector<RowSpan>* rows,
                      F&& f) {
    if (!rows) {
        table.forEachInColumn(channel, [&](std::size_t r, float v) { f(plotKey(table.row(r)), double(v)); });
        return;
    }
    std::size_t selectedRows = 0;
    for (const RowSpan& s : *rows) selectedRows += s.last - s.first + 1;
    if (selectedRows < table.valueCount(channel)) {
        // Few selected cells: look at just those.
        for (const RowSpan& s : *rows)
            for (std::size_t r = s.first; r <= s.last; ++r)
                if (table.hasValue(r, channel)) f(plotKey(table.row(r)), double(table.value(r, channel)));
        return;
    }
    // Most of the column selected: walk the column's values and the spans side by side.
    auto span = rows->begin();
    const auto end = rows->end();
    table.forEachInColumn(channel, [&](std::size_t r, float v) {
        while (span != end && span->last < r) ++span;
        if (span != end && span->first <= r) f(plotKey(table.row(r)), double(v));
    });
}

// Runs work(i) for every i below count, spread over the machine's cores; returns when all are done.
// The first exception any of them throws is rethrown here.
void runInParallel(std::size_t count, const std::function<void(std::size_t)>& work);
