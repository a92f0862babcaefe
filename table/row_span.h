// Stretches of table rows, as a selection picks them out of one column.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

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
