// Exact statistics of columns over any range of rows of a recording, whatever its size: those of
// the whole pages within the range from the index's page statistics, and those of the rows at its
// two ends from the rows themselves (at most two pages read). See value_stats.h for what each
// statistic is, NaN and infinities included.
#pragma once

#include <cstddef>
#include <vector>

#include "table/row_source.h"
#include "table/value_stats.h"

// The statistics of each of columns over rows first..end-1 (end past the last row stands for the
// last row). Throws OrvikError when rows cannot be read.
std::vector<ValueStats> statisticsOver(const RowSource& source, const std::vector<std::size_t>& columns,
                                       std::size_t first, std::size_t end);

// The same for one column.
ValueStats statisticsOver(const RowSource& source, std::size_t column, std::size_t first, std::size_t end);

// The rows whose stamps lie from from to to, both included (in the rows' order): first..end-1,
// empty (first == end) when there are none.
struct RowRange {
    std::size_t first = 0, end = 0;
};
RowRange rowsBetween(const RowSource& source, const SampleRow& from, const SampleRow& to);
