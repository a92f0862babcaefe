/*
 * Gathers statistics for each channel from blocks of rows and writes them as a CSV table, one line
 * per channel. The sink is driven in order: start() makes a builder per column, write() feeds the
 * builders the rows inside the time range, and finish() turns the builders into rows for
 * writeStatisticsCsv(). Nothing reaches the device before finish().
 */
#include "export/statistics_csv.h"

#include <cmath>
#include <limits>

#include "common/orvik_error.h"
#include "common/parallel.h"
#include "export/csv_cell.h"
#include "export/float_text.h"
#include "export/save_file.h"

namespace {

// The switch has no default, so a compiler can warn about a kind left out; a value outside the
// enum ends as "analog".
const char* kindText(ChannelKind kind) {
    switch (kind) {
    case ChannelKind::ColdJunction:
        return "cold junction";
    case ChannelKind::Digital:
        return "digital";
    case ChannelKind::Analog:
        break;
    }
    return "analog";
}

}  // namespace

// Fields are appended in the order of the header, so a change to one needs the same change to the
// other.
void writeStatisticsCsv(const std::vector<StatisticsRow>& rows, QIODevice& device, bool shortestFloats) {
    std::string out =
        "channel,kind,count,min,min_time,max,max_time,mean,rms,std,p2p,first,first_time,last,last_time,rising,"
        "falling\r\n";
    char text[kMaxTimeText + kMaxFloatText];
    // Narrowed to float before formatting, so mean, rms and std are written with float precision
    // too.
    const auto value = [&](double v) {
        out += ',';
        const float f = float(v);
        out.append(text, shortestFloats ? writeShortestFloatText(f, text) : writeFloatText(f, text));
    };
    const auto time = [&](const SampleRow& t) {
        out += ',';
        out.append(text, writeTimeText(t, text));
    };
    const auto count = [&](std::uint64_t n) {
        out += ',';
        out += std::to_string(n);
    };
    for (const StatisticsRow& row : rows) {
        const ValueStats& s = row.stats;
        const bool digital = row.kind == ChannelKind::Digital;
        appendCsvCell(out, row.channel);
        out += ',';
        out += kindText(row.kind);
        count(s.count());
        if (s.count() == 0) {
            // Without samples the values and times stay empty instead of showing a misleading 0; a
            // digital channel still gets 0 for rising and falling.
            out += digital ? ",,,,,,,,,,,,,0,0\r\n" : ",,,,,,,,,,,,,,\r\n";
            continue;
        }
        value(s.min);
        time(s.minTime);
        value(s.max);
        time(s.maxTime);
        if (digital) {
            // Leaves mean, rms and std empty; the commas keep the later fields under their
            // headings.
            out += ",,,";
        } else {
            value(s.average());
            value(s.rms());
            value(s.standardDeviation());
        }
        value(s.peakToPeak());
        value(s.first);
        time(s.firstTime);
        value(s.last);
        time(s.lastTime);
        if (digital) {
            count(s.rising);
            count(s.falling);
        } else {
            out += ",,";
        }
        out += "\r\n";
    }
    writeAll(device, out);
}

StatisticsSink::StatisticsSink(QIODevice& device, std::vector<ChannelKind> kinds, Range range, bool shortestFloats)
    : device_(device), kinds_(std::move(kinds)), range_(range), shortest_(shortestFloats) {}

void StatisticsSink::start(const std::vector<std::string>& columns) {
    columns_ = columns;
    builders_.assign(columns.size(), StatsBuilder());
    // Channels beyond the given kinds count as analog, and finish() can index kinds_ by column.
    kinds_.resize(columns.size(), ChannelKind::Analog);
}

void StatisticsSink::write(const RowBlockView& rows) {
    if (rows.channelCount() != columns_.size()) throw OrvikError("a block of rows does not match the columns");
    if (rows.rowCount() == 0) return;
    if (!started_) {
        // The range in nanoseconds since 1970, from the first row's stamp.
        started_ = true;
        // The range counts from the first row received, even if that row falls outside it: a from
        // of 2.5 becomes origin + 2500000000.
        const std::int64_t origin = nanosSinceEpoch(rows.row(0));
        const auto at = [&](const std::optional<double>& seconds, std::int64_t otherwise) {
            if (!seconds) return otherwise;
            const double n = std::floor(*seconds * 1e9 + 0.5);
            // Casting a double beyond the range of int64 is undefined, so huge offsets become the
            // extreme values before the cast.
            if (n >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
            if (n <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
            return origin + std::int64_t(n);
        };
        fromNanos_ = at(range_.from, std::numeric_limits<std::int64_t>::min());
        toNanos_ = at(range_.to, std::numeric_limits<std::int64_t>::max());
    }
    // The rows within the range: the stamps increase, so they are one stretch of the block.
    std::size_t first = 0, end = rows.rowCount();
    while (first < end && nanosSinceEpoch(rows.row(first)) < fromNanos_) ++first;
    while (end > first && nanosSinceEpoch(rows.row(end - 1)) > toNanos_) --end;
    if (first == end) return;
    // Each task touches only the builder of its own column, so the builders need no lock.
    runInParallel(columns_.size(), [&](std::size_t c) {
        StatsBuilder& builder = builders_[c];
        for (std::size_t r = first; r < end; ++r)
            if (rows.hasValue(r, c)) builder.add(rows.value(r, c), rows.row(r));
    });
}

void StatisticsSink::finish() {
    std::vector<StatisticsRow> rows(columns_.size());
    for (std::size_t c = 0; c < columns_.size(); ++c) rows[c] = {columns_[c], kinds_[c], builders_[c].take()};
    writeStatisticsCsv(rows, device_, shortest_);
}
