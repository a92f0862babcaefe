#include "export/parquet.h"

#include <zstd.h>

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/orvik_error.h"
#include "common/parallel.h"
#include "export/parquet_footer.h"
#include "export/save_file.h"
#include "import/recording.h"
#include "table/float_range.h"

namespace {

template <class T>
std::string plainBytes(T v) {
    std::string s(sizeof v, '\0');
    std::memcpy(&s[0], &v, sizeof v);
    return s;
}

void putVarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += char((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += char(v);
}

std::uint64_t zigzag(std::int64_t v) { return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63); }

// Appends n values of `width` bits (at most 64), lowest bit first, as whole bytes.
void putBits(std::string& out, const std::uint64_t* values, std::size_t n, unsigned width) {
    std::uint64_t word = 0;
    unsigned bits = 0;  // bits of word in use, below 64
    char bytes[8];
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t v = values[i];
        word |= v << bits;
        if (bits + width >= 64) {
            std::memcpy(bytes, &word, 8);
            out.append(bytes, 8);
            const unsigned used = 64 - bits;
            word = used < 64 ? v >> used : 0;
            bits = bits + width - 64;
        } else {
            bits += width;
        }
    }
    std::memcpy(bytes, &word, 8);
    out.append(bytes, (bits + 7) / 8);
}

// DELTA_BINARY_PACKED: the first value, then blocks of 128 differences (wrapping, as the format
// allows), each stored as its block's least difference and four miniblocks of 32 offsets from it,
// bit-packed at the width the miniblock needs. Regular stamps take a few bytes per block.
void encodeDeltaBinaryPacked(const std::int64_t* values, std::size_t n, std::string& out) {
    constexpr std::size_t block = 128, miniblocks = 4, mini = block / miniblocks;
    putVarint(out, block);
    putVarint(out, miniblocks);
    putVarint(out, n);
    putVarint(out, zigzag(n == 0 ? 0 : values[0]));
    std::uint64_t offsets[block];
    for (std::size_t at = 1; at < n; at += block) {
        const std::size_t count = std::min(block, n - at);
        std::int64_t least = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t delta = std::int64_t(std::uint64_t(values[at + i]) - std::uint64_t(values[at + i - 1]));
            offsets[i] = std::uint64_t(delta);
            if (i == 0 || delta < least) least = delta;
        }
        std::uint8_t widths[miniblocks] = {};
        for (std::size_t i = 0; i < block; ++i) {
            offsets[i] = i < count ? offsets[i] - std::uint64_t(least) : 0;
            const unsigned w = offsets[i] == 0 ? 0 : unsigned(64 - __builtin_clzll(offsets[i]));
            widths[i / mini] = std::uint8_t(std::max<unsigned>(widths[i / mini], w));
        }
        putVarint(out, zigzag(least));
        const std::size_t used = (count + mini - 1) / mini;
        for (std::size_t m = 0; m < miniblocks; ++m) out += char(m < used ? widths[m] : 0);
        for (std::size_t m = 0; m < used; ++m)
            if (widths[m] != 0) putBits(out, offsets + m * mini, mini, widths[m]);
    }
}

// BYTE_STREAM_SPLIT: the first bytes of every value, then the second bytes, and so on; the bytes
// of floats that change slowly then compress far better than whole values.
void encodeByteStreamSplit(const float* values, std::size_t n, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + 4 * n);
    // Four streams that alias neither each other nor the values: the loop runs on vectors.
    unsigned char* __restrict s0 = reinterpret_cast<unsigned char*>(&out[start]);
    unsigned char* __restrict s1 = s0 + n;
    unsigned char* __restrict s2 = s1 + n;
    unsigned char* __restrict s3 = s2 + n;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t w;
        std::memcpy(&w, &values[i], 4);  // little-endian: the low byte first
        s0[i] = static_cast<unsigned char>(w);
        s1[i] = static_cast<unsigned char>(w >> 8);
        s2[i] = static_cast<unsigned char>(w >> 16);
        s3[i] = static_cast<unsigned char>(w >> 24);
    }
}

// One ZSTD context per thread, kept for the thread's life.
ZSTD_CCtx* compressionContext() {
    struct Context {
        ZSTD_CCtx* ctx = ZSTD_createCCtx();
        ~Context() { ZSTD_freeCCtx(ctx); }
    };
    thread_local Context context;
    if (!context.ctx) throw OrvikError("not enough memory to compress a page");
    return context.ctx;
}

// Compresses raw into out, which keeps its room between pages (no clearing of it each time);
// returns the compressed size.
std::size_t compress(const std::string& raw, std::vector<char>& out, int level) {
    const std::size_t bound = ZSTD_compressBound(raw.size());
    if (out.size() < bound) out.resize(bound);
    const std::size_t size = ZSTD_compressCCtx(compressionContext(), out.data(), out.size(), raw.data(), raw.size(), level);
    if (ZSTD_isError(size)) throw OrvikError(std::string("a page could not be compressed: ") + ZSTD_getErrorName(size));
    return size;
}

}  // namespace

struct ParquetStream::Impl {
    // A column: the page being filled and the chunk of the row group being filled, page by page.
    // Every column is filled and encoded by one task at a time, the columns side by side.
    struct Column {
        std::string name;
        bool time = false;
        bool plainTime = false;  // time_ns: INT64 without the timestamp's logical type
        // The page being filled.
        std::vector<std::int64_t> times;
        std::vector<float> values;           // the non-empty cells only
        std::vector<std::uint64_t> present;  // one bit per row of the page
        // The chunk: pages with their headers, as they go into the file.
        std::string chunk;
        std::int64_t uncompressed = 0;
        std::int64_t nulls = 0;
        bool hasMinMax = false;
        double min = 0, max = 0;  // floats widen exactly
        std::int64_t minTime = 0, maxTime = 0;
        bool usedPlain = false, usedSplit = false, usedDelta = false;
        // The float encoding the chunk keeps once a full enough page has tried both.
        enum class Choice { Open, Plain, Split } choice = Choice::Open;
        // Room kept between pages.
        std::string raw, rawSplit;
        std::vector<char> packed, packedSplit;

        void startChunk() {
            chunk.clear();
            uncompressed = 0;
            nulls = 0;
            hasMinMax = false;
            usedPlain = usedSplit = usedDelta = false;
            choice = Choice::Open;
        }
    };

    QIODevice& device;
    ParquetOptions options;
    std::vector<Column> columns;  // Time, time_ns when asked for, then the channels
    std::size_t firstChannel = 1;
    std::unique_ptr<OrderedWorkers> workers;
    std::size_t pageFill = 0;
    std::size_t groupRows = 0;
    std::int64_t rows = 0;
    std::int64_t offset = 0;  // bytes written so far
    std::vector<parquet::RowGroupMeta> groups;
    bool finished = false;

    Impl(QIODevice& d, ParquetOptions o) : device(d), options(std::move(o)) {
        options.pageRows = std::max<std::size_t>(options.pageRows, 64);
        options.rowGroupRows = std::max(options.rowGroupRows, options.pageRows);
    }

    void put(const char* data, std::size_t size) {
        writeAll(device, data, size);
        offset += std::int64_t(size);
    }
    void put(const std::string& bytes) { put(bytes.data(), bytes.size()); }

    // Rows first..last of a block to column c's page, which holds `fill` rows so far.
    template <class Rows>
    static void appendColumn(Column& column, std::size_t c, const Rows& table, std::size_t first, std::size_t last,
                             std::size_t fill) {
        if (column.time) {
            for (std::size_t r = first; r < last; ++r) column.times.push_back(nanosSinceEpoch(table.row(r)));
            return;
        }
        column.present.resize((fill + (last - first) + 63) / 64, 0);
        for (std::size_t r = first; r < last; ++r) {
            if (!table.hasValue(r, c)) continue;
            const std::size_t bit = fill + (r - first);
            column.present[bit >> 6] |= std::uint64_t(1) << (bit & 63);
            column.values.push_back(table.value(r, c));
        }
    }

    // The same for a block of merged rows: runs of present values are copied whole, 64 rows to a
    // presence word.
    static void appendColumn(Column& column, std::size_t c, const RowBlockView& block, std::size_t first,
                             std::size_t last, std::size_t fill) {
        if (column.time) {
            const std::size_t start = column.times.size();
            column.times.resize(start + (last - first));
            std::int64_t* to = column.times.data() + start;
            for (std::size_t r = first; r < last; ++r) *to++ = nanosSinceEpoch(block.row(r));
            return;
        }
        const std::size_t words = RowBlockView::words(block.capacity);
        column.present.resize((fill + (last - first) + 63) / 64, 0);
        const std::uint64_t* has = block.has + c * words;
        const float* values = block.values + c * block.capacity;
        for (std::size_t r = first; r < last;) {
            const std::size_t bit = r & 63;
            const std::size_t n = std::min<std::size_t>(64 - bit, last - r);
            const std::uint64_t mask = n == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << n) - 1);
            const std::uint64_t got = (has[r >> 6] >> bit) & mask;
            const std::size_t to = fill + (r - first);
            if (got == mask) {
                column.values.insert(column.values.end(), values + r, values + r + n);
            } else {
                for (std::uint64_t rest = got; rest != 0; rest &= rest - 1)
                    column.values.push_back(values[r + std::size_t(__builtin_ctzll(rest))]);
            }
            // The rows' bits at their place in the page's words.
            if (got != 0) {
                column.present[to >> 6] |= got << (to & 63);
                if ((to & 63) + n > 64) column.present[(to >> 6) + 1] |= got >> (64 - (to & 63));
            }
            r += n;
        }
    }

    // Rows first..last of every column, each column on a worker; a page that fills on the way is
    // encoded and compressed there and then. The rows stay within one row group.
    template <class Rows>
    void appendRows(const Rows& table, std::size_t first, std::size_t last) {
        const std::size_t fill = pageFill;
        const std::size_t pageRows = options.pageRows;
        workers->run(
            columns.size(), columns.size(),
            [&](std::size_t c, std::size_t) {
                Column& column = columns[c];
                std::size_t at = first, filled = fill;
                while (at < last) {
                    const std::size_t take = std::min(last - at, pageRows - filled);
                    appendColumn(column, c < firstChannel ? 0 : c - firstChannel, table, at, at + take, filled);
                    at += take;
                    filled += take;
                    if (filled == pageRows) {
                        encodePage(column, filled);
                        filled = 0;
                    }
                }
            },
            [](std::size_t, std::size_t) {});
        pageFill = (fill + (last - first)) % pageRows;
        groupRows += last - first;
    }

    template <class Rows>
    void add(const Rows& table, const std::function<void(std::size_t)>& done = {}) {
        if (finished) throw OrvikError("rows after the end of a Parquet file");
        if (table.channelCount() + firstChannel != columns.size())
            throw OrvikError("a block of rows does not match the columns");
        const std::size_t n = table.rowCount();
        // Whole tables in pieces of a page, for progress; blocks up to the end of a row group.
        const std::size_t piece = done ? options.pageRows : n;
        for (std::size_t at = 0; at < n;) {
            const std::size_t take = std::min({n - at, piece, options.rowGroupRows - groupRows});
            appendRows(table, at, at + take);
            at += take;
            if (groupRows == options.rowGroupRows) flushGroup();
            if (done) done(at);
        }
    }

    // The page filled so far (n rows) to the column's chunk: statistics, definition levels, the
    // values encoded and compressed, behind their page header.
    void encodePage(Column& column, std::size_t n) const {
        std::int32_t encoding = parquet::kEncodingPlain;
        const std::vector<char>* packed = &column.packed;
        std::size_t packedSize = 0, splitSize = 0;
        std::string& raw = column.raw;
        raw.clear();
        if (column.time) {
            encodeDeltaBinaryPacked(column.times.data(), column.times.size(), raw);
            encoding = parquet::kEncodingDeltaBinaryPacked;
            column.usedDelta = true;
            if (!column.times.empty()) {
                const auto [lo, hi] = std::minmax_element(column.times.begin(), column.times.end());
                const bool first = !column.hasMinMax;
                column.minTime = first ? *lo : std::min(column.minTime, *lo);
                column.maxTime = first ? *hi : std::max(column.maxTime, *hi);
                column.hasMinMax = true;
            }
            packedSize = compress(raw, column.packed, options.zstdLevel);
            column.times.clear();
        } else {
            // Definition levels (1: a value, 0: empty), RLE/bit-packed hybrid of width 1 after
            // their length: one run when all are alike, else groups of eight rows, a bit each.
            const std::size_t valueCount = column.values.size();
            std::string levels;
            if (valueCount == n || valueCount == 0) {
                putVarint(levels, std::uint64_t(n) << 1);
                levels += char(valueCount == n ? 1 : 0);
            } else {
                const std::size_t groups = (n + 7) / 8;
                putVarint(levels, (std::uint64_t(groups) << 1) | 1);
                const std::size_t start = levels.size();
                levels.resize(start + groups);
                for (std::size_t b = 0; b < groups; ++b)
                    levels[start + b] = char((column.present[b / 8] >> (8 * (b % 8))) & 0xff);
            }
            raw += plainBytes(std::uint32_t(levels.size()));
            raw += levels;
            column.nulls += std::int64_t(n - valueCount);
            const FloatRange range = floatRange(column.values.data(), valueCount);
            if (range.any()) {
                // Which zero is the least or the greatest does not matter: zero is written with a
                // fixed sign below.
                const float lo = range.lo, hi = range.hi;
                const bool first = !column.hasMinMax;
                column.min = first ? lo : std::min<double>(column.min, lo);
                column.max = first ? hi : std::max<double>(column.max, hi);
                column.hasMinMax = true;
            }
            // The chunk tries both encodings on its first well-filled page and keeps the smaller
            // compressed one for the pages after.
            const bool tryBoth = column.choice == Column::Choice::Open;
            if (tryBoth || column.choice == Column::Choice::Split) {
                column.rawSplit = raw;
                encodeByteStreamSplit(column.values.data(), valueCount, column.rawSplit);
                splitSize = compress(column.rawSplit, column.packedSplit, options.zstdLevel);
            }
            if (tryBoth || column.choice == Column::Choice::Plain) {
                raw.append(reinterpret_cast<const char*>(column.values.data()), valueCount * 4);
                packedSize = compress(raw, column.packed, options.zstdLevel);
            }
            const bool split = tryBoth ? splitSize < packedSize
                                       : column.choice == Column::Choice::Split;
            if (tryBoth && valueCount >= std::min<std::size_t>(n / 2 + 1, 4096))
                column.choice = split ? Column::Choice::Split : Column::Choice::Plain;
            if (split) {
                encoding = parquet::kEncodingByteStreamSplit;
                packed = &column.packedSplit;
                packedSize = splitSize;
                column.usedSplit = true;
                std::swap(raw, column.rawSplit);  // for its size below
            } else {
                column.usedPlain = true;
            }
            column.values.clear();
            column.present.clear();
        }
        const std::string header =
            parquet::dataPageHeader(std::int32_t(raw.size()), std::int32_t(packedSize), std::int32_t(n), encoding);
        column.chunk += header;
        column.chunk.append(packed->data(), packedSize);
        column.uncompressed += std::int64_t(header.size() + raw.size());
    }

    // The page being filled, when it has rows, to every column's chunk.
    void flushPage() {
        if (pageFill == 0) return;
        const std::size_t n = pageFill;
        workers->run(
            columns.size(), columns.size(), [&](std::size_t c, std::size_t) { encodePage(columns[c], n); },
            [](std::size_t, std::size_t) {});
        pageFill = 0;
    }

    void flushGroup() {
        flushPage();
        if (groupRows == 0) return;
        parquet::RowGroupMeta group;
        group.rows = std::int64_t(groupRows);
        group.fileOffset = offset;
        for (Column& column : columns) {
            parquet::ColumnChunkMeta meta;
            meta.type = column.time ? parquet::Type::Int64 : parquet::Type::Float;
            meta.optional = !column.time;
            meta.name = column.name;
            meta.values = std::int64_t(groupRows);
            meta.uncompressedBytes = column.uncompressed;
            meta.compressedBytes = std::int64_t(column.chunk.size());
            meta.dataPageOffset = offset;
            if (column.usedPlain) meta.encodings.push_back(parquet::kEncodingPlain);
            if (column.usedDelta) meta.encodings.push_back(parquet::kEncodingDeltaBinaryPacked);
            if (column.usedSplit) meta.encodings.push_back(parquet::kEncodingByteStreamSplit);
            meta.statistics.nullCount = column.nulls;
            if (column.hasMinMax) {
                meta.statistics.hasMinMax = true;
                if (column.time) {
                    meta.statistics.min = plainBytes(column.minTime);
                    meta.statistics.max = plainBytes(column.maxTime);
                } else {
                    // Zero as the least value is written -0, as the greatest +0: readers then
                    // skip no chunk that holds either.
                    const float lo = column.min == 0 ? -0.0f : float(column.min);
                    const float hi = column.max == 0 ? 0.0f : float(column.max);
                    meta.statistics.min = plainBytes(lo);
                    meta.statistics.max = plainBytes(hi);
                }
            }
            put(column.chunk);
            column.startChunk();
            group.columns.push_back(std::move(meta));
        }
        groups.push_back(std::move(group));
        rows += std::int64_t(groupRows);
        groupRows = 0;
    }
};

ParquetStream::ParquetStream(const std::vector<std::string>& columns, QIODevice& device, ParquetOptions options)
    : d_(std::make_unique<Impl>(device, std::move(options))) {
    d_->workers = std::make_unique<OrderedWorkers>(unsigned(std::max(0, d_->options.threads)));
    Impl::Column time;
    time.name = "Time";
    time.time = true;
    d_->columns.push_back(std::move(time));
    if (d_->options.timeNanosColumn) {
        Impl::Column nanos;
        nanos.name = "time_ns";
        nanos.time = true;
        nanos.plainTime = true;
        d_->columns.push_back(std::move(nanos));
        d_->firstChannel = 2;
    }
    for (const std::string& name : columns) {
        Impl::Column column;
        column.name = name;
        d_->columns.push_back(std::move(column));
    }
    d_->put("PAR1");
}

ParquetStream::~ParquetStream() = default;

void ParquetStream::write(const RowBlockView& rows) {
    d_->add(rows);
}

void ParquetStream::write(const SampleTable& table) {
    const std::size_t total = table.rowCount();
    const auto report = [&](std::size_t done) {
        if (d_->options.progress && !d_->options.progress(total == 0 ? 1.0 : double(done) / double(total)))
            throw CancelledError();
    };
    d_->add(table, report);
    report(total);
}

void ParquetStream::finish() {
    if (d_->finished) return;
    d_->flushGroup();
    std::vector<parquet::SchemaColumn> schema;
    for (const Impl::Column& c : d_->columns)
        schema.push_back({c.name, c.time ? parquet::Type::Int64 : parquet::Type::Float, !c.time, c.time && !c.plainTime, false});
    const std::string footer =
        parquet::fileMetaData(schema, d_->groups, d_->rows, d_->options.metadata, "orvik " ORVIK_VERSION);
    d_->put(footer);
    d_->put(plainBytes(std::uint32_t(footer.size())));
    d_->put("PAR1");
    d_->finished = true;
}

void writeDataParquet(const SampleTable& table, QIODevice& device, const ParquetOptions& options) {
    ParquetStream stream(table.channelNames(), device, options);
    stream.write(table);
    stream.finish();
}

std::vector<std::pair<std::string, std::string>> parquetMetadata(const RecordingContents& contents) {
    QJsonArray groups;
    for (const GroupAttributes& group : contents.attributes) {
        QJsonObject attributes;
        for (const AttributeText& a : group.attributes)
            attributes.insert(QString::fromStdString(a.name),
                              a.error ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromStdString(a.text)));
        QJsonObject entry;
        entry.insert("path", QString::fromStdString(group.path));
        entry.insert("attributes", attributes);
        groups.append(entry);
    }
    QJsonObject root;
    root.insert("groups", groups);
    return {{"orvik.attributes", QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString()}};
}
