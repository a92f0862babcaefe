#include "plot/plot_points.h"

#include <algorithm>

std::vector<std::vector<RowSpan>> selectedRowsByChannel(const QItemSelection& selection,
                                                        std::size_t channelCount, std::size_t rowCount,
                                                        const RowWindow& window) {
    std::vector<std::vector<RowSpan>> spans(channelCount);
    if (rowCount == 0) return spans;
    for (const QItemSelectionRange& range : selection) {
        // A range holds its parent and bounds; a table model's cells all have the root as parent,
        // so an index of ours is inside a range exactly when its row and column are.
        if (!range.isValid() || range.parent().isValid()) continue;
        std::size_t top = 0, bottom = 0;
        window.map(std::size_t(range.top()), std::size_t(range.bottom()), rowCount, top, bottom);
        if (top >= rowCount) continue;
        bottom = std::min(bottom, rowCount - 1);
        const std::size_t firstColumn = std::max<std::size_t>(std::size_t(range.left()), 1);
        const std::size_t lastColumn = std::min<std::size_t>(std::size_t(range.right()), channelCount);
        for (std::size_t column = firstColumn; column <= lastColumn; ++column)
            spans[column - 1].push_back({top, bottom});
    }
    for (std::vector<RowSpan>& column : spans) mergeRowSpans(column);
    return spans;
}
