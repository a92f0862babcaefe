// The points that draw one column of a recording as drawing all of its values would: per pixel
// column its first, smallest, largest and last value, taken from the recording's min/max pyramid
// where a bucket lies within one pixel column and from the rows themselves where one does not (a
// deep zoom, a pause in the recording, the edge of a selection). At most about four points per
// pixel column, whatever the number of values; a column of few values gets every one of them. No
// widget involved.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "table/row_source.h"
#include "table/row_span.h"

// A row's key on the plot: absolute seconds, or seconds from an origin (plot_points.h).
struct RowKeys {
    std::optional<SampleRow> origin;
    double operator()(const SampleRow& row) const;
};

// The pixel columns of a plot: the visible key range split into width columns, and keys outside it
// into outside columns spread over the whole key range (so that the graph still spans all of its
// data, for a fit or a pan).
struct PixelColumns {
    double lower = 0, upper = 1;  // visible keys
    int width = 1;
    double allLower = 0, allUpper = 1;  // every key
    int outside = 1;

    // Column of a key: increasing with the key.
    std::int64_t of(double key) const;
    // Where a column lies: 0 before the visible keys, 1 among them, 2 after them.
    int region(std::int64_t column) const { return column < outside ? 0 : column < std::int64_t(outside) + width ? 1 : 2; }
    // Key width of a visible column.
    double visibleWidth() const { return (upper - lower) / width; }
};

struct LodPoint {
    double key;
    double value;
};

// A table of at most this many rows per pixel column is drawn from all of its values, each a point
// of its own: no more points than their summary would have.
constexpr std::size_t exactPointsPerColumn = 4;

// The points of column c over the rows in spans (every row when spans is null; spans sorted and
// disjoint, as selectedRowsByChannel gives them). Rows it needs are read through table, all of
// them at once before the points are taken.
std::vector<LodPoint> lodPoints(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans,
                                const RowKeys& keys, const PixelColumns& columns);

// The same for a view within the whole range, given whole, the points lodPoints gave for every
// key (visible range = whole range): only the rows about the view are walked, elsewhere whole's
// points stand.
std::vector<LodPoint> lodViewPoints(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans,
                                    const RowKeys& keys, const PixelColumns& columns,
                                    const std::vector<LodPoint>& whole);

// whole's points with keys before from and after to, and between them inside's points from from
// to to.
std::vector<LodPoint> spliced(const std::vector<LodPoint>& whole, const std::vector<LodPoint>& inside, double from,
                              double to);

// The first row of the spans where column c has a value; none when it has none there.
std::optional<std::size_t> firstValueRow(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans);

// The last such row.
std::optional<std::size_t> lastValueRow(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans);

// The value of column c at its last row at or before row within the spans; none when there is none.
std::optional<float> lastValueAtOrBefore(const RowSource& table, std::size_t c, const std::vector<RowSpan>* spans,
                                         std::size_t row);

// The row of that value: column c's last row with a value at or before row within the spans.
std::optional<std::size_t> lastValueRowAtOrBefore(const RowSource& table, std::size_t c,
                                                  const std::vector<RowSpan>* spans, std::size_t row);

// The last row whose key is at most key; none when every row's key is larger.
std::optional<std::size_t> lastRowAtOrBefore(const RowSource& table, const RowKeys& keys, double key);
