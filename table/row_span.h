// Stretches of table rows, as a selection picks them out of one column.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The rows a view's model shows of a table longer than a view can hold: model row r is table row
// start + r. A range over every row of the window (a whole column selected) stands for every row
// of the table. windowRows 0: model rows are table rows.
struct RowWindow {
    std::size_t start = 0;
    std::size_t windowRows = 0;
    // Table rows of model rows top..bottom.
    void map(std::size_t top, std::size_t bottom, std::size_t tableRows, std::size_t& first, std::size_t& last) const {
        if (windowRows == 0) {
            first = top;
            last = bottom;
        } else if (top == 0 && bottom + 1 >= windowRows) {
            first = 0;
            last = tableRows == 0 ? 0 : tableRows - 1;
        } else {
            first = start + top;
            last = start + bottom;
        }
    }
};

// Rows first..last, both included.
struct RowSpan {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const RowSpan& o) const { return first == o.first && last == o.last; }
};

// Sorts spans and joins those that overlap or touch, leaving disjoint spans with gaps between them.
inline void mergeRowSpans(std::vector<RowSpan>& spans) {
    if (spans.size() < 2) return;
    std::sort(spans.begin(), spans.end(), [](const RowSpan& a, const RowSpan& b) { return a.first < b.first; });
    std::size_t out = 0;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first <= spans[out].last + 1)
            spans[out].last = std::max(spans[out].last, spans[i].last);
        else
            spans[++out] = spans[i];
    }
    spans.resize(out + 1);
}
