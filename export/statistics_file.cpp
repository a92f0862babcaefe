/*
 * Gathers statistics for each channel from blocks of rows and writes them as a CSV table or a
 * small Parquet file, one row per channel. The sink is driven in order: start() makes a builder
 * per column, write() feeds the builders the rows inside the time range, and finish() takes the
 * results and picks the writer. Both writers build the whole output in memory and hand it to the
 * device in one call at the end, so an error while compressing a page leaves the device untouched.
 */
#include "export/statistics_file.h"

#include <zstd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/orvik_error.h"
#include "common/parallel.h"
#include "export/csv_cell.h"
#include "export/float_text.h"
#include "export/parquet_footer.h"
#include "export/save_file.h"

namespace {

// Both writers use these texts. A value outside the enum ends as "analog".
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

void writeStatisticsCsv(const std::vector<StatisticsRow>& rows, QIODevice& device, bool shortestFloats) {
    std::string out =
        "channel,kind,count,min,min_time,max,max_time,mean,rms,std,p2p,first,first_time,last,last_time,rising,"
        "falling\r\n";
    // Shared by the two lambdas below; the text is copied to out before the next one overwrites
    // it.
    char text[kMaxTimeText + kMaxFloatText];
    // Narrowed to float before formatting, so mean, rms and std have fewer digits here than in the
    // Parquet file, which keeps them as doubles.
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
        // Without samples the values and times stay empty; a digital channel still gets 0 for
        // rising and falling.
        if (s.count() == 0) {
            out += digital ? ",,,,,,,,,,,,,0,0\r\n" : ",,,,,,,,,,,,,,\r\n";
            continue;
        }
        value(s.min);
        time(s.minTime);
        value(s.max);
        time(s.maxTime);
        if (digital) {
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
            // Rising and falling stay empty for a channel that is not digital, so that every line
            // has the same number of fields.
            out += ",,";
        }
        out += "\r\n";
    }
    writeAll(device, out);
}

namespace {

// One column of the statistics' Parquet file: its values PLAIN, a presence bit per row.
struct ParquetColumn {
    std::string name;
    parquet::Type type;
    bool optional = true;
    bool timestamp = false, utf8 = false;
    // A null leaves no bytes here; only its false bit in present tells a reader that a value is
    // skipped.
    std::string values;            // PLAIN bytes of the values present
    std::vector<bool> present;
    // Copies v as it lies in memory, so T must have the width of the column's type (4 bytes for
    // Float, 8 for Int64 and Double), and the bytes are in PLAIN's little-endian order on a
    // little-endian host.
    template <class T>
    void add(T v) {
        char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        values.append(bytes, sizeof v);
        present.push_back(true);
    }
    // PLAIN puts a 4-byte length before the bytes: "rms" becomes 3, 0, 0, 0, r, m, s. The call to
    // add() also sets the presence bit, so a text counts as one value.
    void addText(const std::string& text) {
        add(std::uint32_t(text.size()));
        values += text;
    }
    void addNull() { present.push_back(false); }
};

std::int64_t nanos(const SampleRow& t) { return nanosSinceEpoch(t); }

}  // namespace

// Fills the columns row by row, then encodes each as one compressed page and closes the file with
// the footer. Every column gets exactly one value or null per row, which keeps the columns equally
// long.
void writeStatisticsParquet(const std::vector<StatisticsRow>& rows, QIODevice& device) {
    using parquet::Type;
    std::vector<ParquetColumn> columns;
    // Returns an index, not a reference: a later push_back may move the columns in memory.
    const auto column = [&](const char* name, Type type, bool optional = true) {
        columns.push_back({name, type, optional, false, false, {}, {}});
        return columns.size() - 1;
    };
    // The declarators run from left to right, so this is also the column order in the file. The
    // variable std does not hide the namespace, because a name before :: is never looked up as a
    // variable.
    const std::size_t channel = column("channel", Type::ByteArray, false), kind = column("kind", Type::ByteArray, false),
                      count = column("count", Type::Int64, false), min = column("min", Type::Float),
                      minTime = column("min_time", Type::Int64), max = column("max", Type::Float),
                      maxTime = column("max_time", Type::Int64), mean = column("mean", Type::Double),
                      rms = column("rms", Type::Double), std = column("std", Type::Double),
                      p2p = column("p2p", Type::Double), first = column("first", Type::Float),
                      firstTime = column("first_time", Type::Int64), last = column("last", Type::Float),
                      lastTime = column("last_time", Type::Int64), rising = column("rising", Type::Int64),
                      falling = column("falling", Type::Int64);
    columns[channel].utf8 = columns[kind].utf8 = true;
    for (std::size_t t : {minTime, maxTime, firstTime, lastTime}) columns[t].timestamp = true;
    for (const StatisticsRow& row : rows) {
        const ValueStats& s = row.stats;
        const bool digital = row.kind == ChannelKind::Digital, any = s.count() > 0;
        columns[channel].addText(row.channel);
        columns[kind].addText(kindText(row.kind));
        columns[count].add(std::int64_t(s.count()));
        // The type of v decides how many bytes are stored, hence the casts to int64 in the calls.
        // v is computed even when it is not given, and then dropped.
        const auto value = [&](std::size_t c, auto v, bool given) { given ? columns[c].add(v) : columns[c].addNull(); };
        value(min, s.min, any);
        value(minTime, nanos(s.minTime), any);
        value(max, s.max, any);
        value(maxTime, nanos(s.maxTime), any);
        value(mean, s.average(), any && !digital);
        value(rms, s.rms(), any && !digital);
        value(std, s.standardDeviation(), any && !digital);
        value(p2p, s.peakToPeak(), any);
        value(first, s.first, any);
        value(firstTime, nanos(s.firstTime), any);
        value(last, s.last, any);
        value(lastTime, nanos(s.lastTime), any);
        // Depends on the kind alone, so a digital channel without samples has counts here, not
        // nulls.
        value(rising, std::int64_t(s.rising), digital);
        value(falling, std::int64_t(s.falling), digital);
    }

    // One row group, one page per column.
    std::string file = "PAR1";
    parquet::RowGroupMeta group;
    group.rows = std::int64_t(rows.size());
    // The group starts right after the 4-byte magic, at offset 4.
    group.fileOffset = std::int64_t(file.size());
    std::vector<parquet::SchemaColumn> schema;
    for (const ParquetColumn& c : columns) {
        std::string page;
        std::int64_t nulls = 0;
        if (c.optional) {
            // Definition levels: bit-packed groups of eight, after their length.
            std::string levels;
            // Rounded up to whole groups: 10 rows take 2 groups, and the spare bits stay 0.
            const std::size_t groups = (c.present.size() + 7) / 8;
            // The low bit marks a bit-packed run, the rest is the number of groups, written as a
            // varint of 7 bits per byte. 10 rows give 5, one byte; 512 rows give 64 groups and
            // 129, written as 0x81 0x01.
            std::uint64_t header = (std::uint64_t(groups) << 1) | 1;
            do {
                levels += char((header & 0x7f) | (header > 0x7f ? 0x80 : 0));
                header >>= 7;
            } while (header);
            std::string bits(groups, '\0');
            // The first row of a group takes the lowest bit: row 9 is bit 1 of byte 1.
            for (std::size_t i = 0; i < c.present.size(); ++i) {
                if (c.present[i])
                    bits[i / 8] = char(bits[i / 8] | (1 << (i % 8)));
                else
                    ++nulls;
            }
            levels += bits;
            // Counts the varint and the bits but not itself: 3 for 10 rows. A required column has
            // no levels, so its page starts with the values.
            const std::uint32_t n = std::uint32_t(levels.size());
            page.append(reinterpret_cast<const char*>(&n), sizeof n);
            page += levels;
        }
        page += c.values;
        // Room for the worst case, cut to the real size after compressing.
        std::string packed(ZSTD_compressBound(page.size()), '\0');
        const std::size_t size = ZSTD_compress(packed.data(), packed.size(), page.data(), page.size(), 3);
        if (ZSTD_isError(size)) throw OrvikError(std::string("a page could not be compressed: ") + ZSTD_getErrorName(size));
        packed.resize(size);
        // These sizes leave out the header itself, while the chunk's totals below include it: a
        // 20-byte header and a page of 100 bytes packed to 60 give totals of 120 and 80.
        const std::string header = parquet::dataPageHeader(std::int32_t(page.size()), std::int32_t(packed.size()),
                                                           std::int32_t(c.present.size()));
        parquet::ColumnChunkMeta meta;
        meta.type = c.type;
        meta.optional = c.optional;
        meta.name = c.name;
        meta.values = std::int64_t(c.present.size());
        meta.uncompressedBytes = std::int64_t(header.size() + page.size());
        meta.compressedBytes = std::int64_t(header.size() + packed.size());
        // Must be taken before the header is appended, as the offset points at the page header.
        meta.dataPageOffset = std::int64_t(file.size());
        meta.statistics.nullCount = nulls;
        group.columns.push_back(meta);
        file += header;
        file += packed;
        // Filled in the same loop as the group's chunks, since a reader matches the two by
        // position.
        schema.push_back({c.name, c.type, c.optional, c.timestamp, c.utf8});
    }
    const std::string footer = parquet::fileMetaData(schema, {group}, std::int64_t(rows.size()), {}, "orvik " ORVIK_VERSION);
    file += footer;
    // A reader starts from the end: the last 8 bytes hold the footer's length and the magic, and
    // the length leads back to the footer.
    const std::uint32_t n = std::uint32_t(footer.size());
    file.append(reinterpret_cast<const char*>(&n), sizeof n);
    file += "PAR1";
    writeAll(device, file);
}

StatisticsSink::StatisticsSink(QIODevice& device, std::vector<ChannelKind> kinds, Range range, bool shortestFloats,
                               bool parquet)
    : device_(device), kinds_(std::move(kinds)), range_(range), shortest_(shortestFloats), parquet_(parquet) {}

void StatisticsSink::start(const std::vector<std::string>& columns) {
    columns_ = columns;
    builders_.assign(columns.size(), StatsBuilder());
    // Channels beyond the given kinds count as analog, and surplus kinds are dropped.
    kinds_.resize(columns.size(), ChannelKind::Analog);
}

void StatisticsSink::write(const RowBlockView& rows) {
    if (rows.channelCount() != columns_.size()) throw OrvikError("a block of rows does not match the columns");
    if (rows.rowCount() == 0) return;
    if (!started_) {
        // The range in nanoseconds since 1970, from the first row's stamp.
        started_ = true;
        // An empty block has returned above, so row 0 exists. It sets the origin even if it falls
        // outside the range.
        const std::int64_t origin = nanosSinceEpoch(rows.row(0));
        const auto at = [&](const std::optional<double>& seconds, std::int64_t otherwise) {
            if (!seconds) return otherwise;
            // Rounds to the nearest nanosecond; a bound of 0.25 s becomes origin + 250000000.
            const double n = std::floor(*seconds * 1e9 + 0.5);
            if (n >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
            if (n <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
            return origin + std::int64_t(n);
        };
        // A bound not given becomes the extreme value and cuts nothing off. Both bounds are
        // inclusive: for stamps 10, 20, 30, 40 and a range of 20 to 30, first is 1 and end is 3.
        fromNanos_ = at(range_.from, std::numeric_limits<std::int64_t>::min());
        toNanos_ = at(range_.to, std::numeric_limits<std::int64_t>::max());
    }
    // The rows within the range: the stamps increase, so they are one stretch of the block.
    std::size_t first = 0, end = rows.rowCount();
    while (first < end && nanosSinceEpoch(rows.row(first)) < fromNanos_) ++first;
    while (end > first && nanosSinceEpoch(rows.row(end - 1)) > toNanos_) --end;
    if (first == end) return;
    // Parallel by column, not by row: each task has its builder to itself and adds its rows in
    // time order.
    runInParallel(columns_.size(), [&](std::size_t c) {
        StatsBuilder& builder = builders_[c];
        for (std::size_t r = first; r < end; ++r)
            if (rows.hasValue(r, c)) builder.add(rows.value(r, c), rows.row(r));
    });
}

void StatisticsSink::finish() {
    std::vector<StatisticsRow> rows(columns_.size());
    for (std::size_t c = 0; c < columns_.size(); ++c) rows[c] = {columns_[c], kinds_[c], builders_[c].take()};
    // The choice of float text applies to CSV only; Parquet stores the binary values.
    if (parquet_)
        writeStatisticsParquet(rows, device_);
    else
        writeStatisticsCsv(rows, device_, shortest_);
}
