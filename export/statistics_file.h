// The statistics of each channel of a recording as a file, one row per channel: CSV (lines ending
// in CR LF, as the data CSV's), or Parquet with the same columns:
//
//   channel,kind,count,min,min_time,max,max_time,mean,rms,std,p2p,first,first_time,last,last_time,rising,falling
//
// kind is "analog", "cold junction" or "digital"; count the values that are not NaN; values as the
// data CSV writes them (six significant digits, or the shortest text that reads back the same),
// times as its Time column. A digital channel has rising and falling (steps up and down from one
// value to the next) and no mean, rms or std; the others the reverse. Cells of statistics a
// channel has no values for are empty. In Parquet, channel and kind are UTF-8 strings, count,
// rising and falling INT64, min, max, first and last FLOAT (the values' own type), mean, rms, std
// and p2p DOUBLE, the times TIMESTAMP(UTC, NANOS), and NULL stands for an empty cell. See table/value_stats.h for NaN and infinities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/table_sink.h"
#include "import/channel_kind.h"
#include "table/value_stats.h"

class QIODevice;

struct StatisticsRow {
    std::string channel;
    ChannelKind kind = ChannelKind::Analog;
    ValueStats stats;
};

void writeStatisticsCsv(const std::vector<StatisticsRow>& rows, QIODevice& device, bool shortestFloats = false);
void writeStatisticsParquet(const std::vector<StatisticsRow>& rows, QIODevice& device);

// Rows in, the statistics of each column over the rows whose stamps lie from `from` to `to`
// seconds after the first row's (both included; unset: from the first row, to the last) out at
// finish. Memory holds a group of values per column, whatever the number of rows.
class StatisticsSink : public TableSink {
public:
    struct Range {
        std::optional<double> from, to;  // seconds after the first row
    };
    // parquet: the file as Parquet, else as CSV (shortestFloats choosing its values' digits).
    StatisticsSink(QIODevice& device, std::vector<ChannelKind> kinds, Range range, bool shortestFloats,
                   bool parquet = false);
    void start(const std::vector<std::string>& columns) override;
    void write(const RowBlockView& rows) override;
    void finish() override;

private:
    QIODevice& device_;
    std::vector<ChannelKind> kinds_;
    Range range_;
    bool shortest_;
    bool parquet_;
    std::vector<std::string> columns_;
    std::vector<StatsBuilder> builders_;
    bool started_ = false;
    std::int64_t fromNanos_ = 0, toNanos_ = 0;
};
