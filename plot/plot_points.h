// What a plot command draws from: which rows a table-view selection picks in each channel's
// column, and the key on the time axis of a row. No widget involved.
#pragma once

#include <QItemSelection>
#include <cstddef>
#include <functional>
#include <vector>

#include "table/row_span.h"
#include "common/exact_time.h"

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
