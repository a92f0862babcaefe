#include "export/parquet.h"

#include <zstd.h>

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "common/orvik_error.h"
#include "common/parallel.h"
#include "export/parquet_footer.h"
#include "export/save_file.h"
#include "import/recording.h"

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

// A page as it goes into the file: header and compressed data, and what the chunk's metadata
// needs of it.
struct PageOut {
    std::string bytes;
    std::int64_t uncompressed = 0;
    std::int64_t nulls = 0;
    bool hasMinMax = false;
    double min = 0, max = 0;  // floats widen exactly; times are kept apart below
    std::int64_t minTime = 0, maxTime = 0;
};

}  // namespace

struct ParquetStream::Impl {
    // One column's part of a page.
    struct PageBuffers {
        std::vector<std::int64_t> times;
        std::vector<float> values;           // the non-empty cells only
        std::vector<std::uint64_t> present;  // one bit per row of the page
        void clear() {
            times.clear();
            values.clear();
            present.clear();
        }
    };
    struct Column {
        std::string name;
        bool time = false;
        PageBuffers filling;  // the page being filled, by the caller's thread
        PageBuffers sending;  // the page being compressed, by the compressor
        // The chunk of the row group being filled, page by page.
        std::vector<std::string> chunk;
        std::int64_t chunkBytes = 0;
        std::int64_t uncompressed = 0;
        std::int64_t nulls = 0;
        bool hasMinMax = false;
        double min = 0, max = 0;
        std::int64_t minTime = 0, maxTime = 0;
    };

    QIODevice& device;
    ParquetOptions options;
    std::vector<Column> columns;
    std::unique_ptr<OrderedWorkers> workers;
    std::vector<PageOut> pages;
    std::size_t pageFill = 0;
    std::size_t groupRows = 0;
    std::int64_t rows = 0;
    std::int64_t offset = 0;  // bytes written so far
    std::vector<parquet::RowGroupMeta> groups;
    bool finished = false;

    // Full pages go to a thread of their own, which compresses every column's on the workers and
    // adds them to the chunks while the caller fills the next page.
    std::thread compressor;
    std::mutex handing;
    std::condition_variable changed;
    bool busy = false;  // the compressor has a page
    bool stop = false;
    std::size_t sendingRows = 0;
    std::exception_ptr failure;

    Impl(QIODevice& d, ParquetOptions o) : device(d), options(std::move(o)) {
        options.pageRows = std::max<std::size_t>(options.pageRows, 64);
        options.rowGroupRows = std::max(options.rowGroupRows, options.pageRows);
    }

    ~Impl() {
        if (!compressor.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(handing);
            stop = true;
        }
        changed.notify_all();
        compressor.join();
    }

    void startCompressor() {
        compressor = std::thread([this] {
            std::unique_lock<std::mutex> lock(handing);
            for (;;) {
                changed.wait(lock, [this] { return busy || stop; });
                if (!busy) return;
                lock.unlock();
                std::exception_ptr error;
                try {
                    compressPages();
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                if (error && !failure) failure = error;
                busy = false;
                changed.notify_all();
            }
        });
    }

    // Waits until the compressor has no page; rethrows what failed there.
    void waitForCompressor() {
        std::unique_lock<std::mutex> lock(handing);
        changed.wait(lock, [this] { return !busy; });
        if (failure) std::rethrow_exception(failure);
    }

    void put(const std::string& bytes) {
        writeAll(device, bytes.data(), bytes.size());
        offset += std::int64_t(bytes.size());
    }

    template <class Rows>
    void append(const Rows& table, std::size_t first, std::size_t last) {
        PageBuffers& time = columns[0].filling;
        for (std::size_t r = first; r < last; ++r) time.times.push_back(nanosSinceEpoch(table.row(r)));
        const std::size_t channels = columns.size() - 1;
        for (std::size_t c = 0; c < channels; ++c) {
            PageBuffers& column = columns[c + 1].filling;
            column.present.resize((pageFill + (last - first) + 63) / 64, 0);
            for (std::size_t r = first; r < last; ++r) {
                if (!table.hasValue(r, c)) continue;
                const std::size_t bit = pageFill + (r - first);
                column.present[bit >> 6] |= std::uint64_t(1) << (bit & 63);
                column.values.push_back(table.value(r, c));
            }
        }
        pageFill += last - first;
        groupRows += last - first;
    }

    // The same for a block of merged rows, a column at a time: runs of present values are copied
    // whole, 64 rows to a presence word.
    void append(const RowBlockView& block, std::size_t first, std::size_t last) {
        PageBuffers& time = columns[0].filling;
        for (std::size_t r = first; r < last; ++r) time.times.push_back(nanosSinceEpoch(block.row(r)));
        const std::size_t words = RowBlockView::words(block.capacity);
        for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
            PageBuffers& column = columns[c + 1].filling;
            column.present.resize((pageFill + (last - first) + 63) / 64, 0);
            const std::uint64_t* has = block.has + c * words;
            const float* values = block.values + c * block.capacity;
            for (std::size_t r = first; r < last;) {
                const std::size_t bit = r & 63;
                const std::size_t n = std::min<std::size_t>(64 - bit, last - r);
                const std::uint64_t mask = n == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << n) - 1);
                const std::uint64_t got = (has[r >> 6] >> bit) & mask;
                const std::size_t to = pageFill + (r - first);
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
        pageFill += last - first;
        groupRows += last - first;
    }

    template <class Rows>
    void add(const Rows& table, const std::function<void(std::size_t)>& done = {}) {
        if (finished) throw OrvikError("rows after the end of a Parquet file");
        if (table.channelCount() + 1 != columns.size()) throw OrvikError("a block of rows does not match the columns");
        const std::size_t n = table.rowCount();
        for (std::size_t at = 0; at < n;) {
            const std::size_t take =
                std::min({n - at, options.pageRows - pageFill, options.rowGroupRows - groupRows});
            append(table, at, at + take);
            at += take;
            if (pageFill == options.pageRows || groupRows == options.rowGroupRows) flushPage();
            if (groupRows == options.rowGroupRows) flushGroup();
            if (done) done(at);
        }
    }

    void encode(const Column& owner, std::size_t n, PageOut& out) const {
        const PageBuffers& column = owner.sending;
        std::string raw;
        out = PageOut();
        if (owner.time) {
            raw.assign(reinterpret_cast<const char*>(column.times.data()), column.times.size() * 8);
            if (!column.times.empty()) {
                const auto [lo, hi] = std::minmax_element(column.times.begin(), column.times.end());
                out.hasMinMax = true;
                out.minTime = *lo;
                out.maxTime = *hi;
            }
        } else {
            // Definition levels (1: a value, 0: empty), RLE/bit-packed hybrid of width 1 after
            // their length: one run when all are alike, else groups of eight rows, a bit each.
            std::string levels;
            const std::size_t valueCount = column.values.size();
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
            raw.reserve(4 + levels.size() + valueCount * 4);
            raw += plainBytes(std::uint32_t(levels.size()));
            raw += levels;
            raw.append(reinterpret_cast<const char*>(column.values.data()), valueCount * 4);
            out.nulls = std::int64_t(n - valueCount);
            for (float v : column.values) {
                if (std::isnan(v)) continue;
                if (!out.hasMinMax) {
                    out.min = out.max = v;
                    out.hasMinMax = true;
                } else {
                    out.min = std::min<double>(out.min, v);
                    out.max = std::max<double>(out.max, v);
                }
            }
        }
        // Compressed behind room for the header, which needs the compressed size first.
        constexpr std::size_t room = 64;
        out.bytes.resize(room + ZSTD_compressBound(raw.size()));
        const std::size_t size = ZSTD_compressCCtx(compressionContext(), &out.bytes[room], out.bytes.size() - room,
                                                   raw.data(), raw.size(), options.zstdLevel);
        if (ZSTD_isError(size)) throw OrvikError(std::string("a page could not be compressed: ") + ZSTD_getErrorName(size));
        const std::string header = parquet::dataPageHeader(std::int32_t(raw.size()), std::int32_t(size), std::int32_t(n));
        if (header.size() > room) throw OrvikError("a page header is longer than expected");
        std::memcpy(&out.bytes[room - header.size()], header.data(), header.size());
        out.bytes.erase(0, room - header.size());
        out.bytes.resize(header.size() + size);
        out.uncompressed = std::int64_t(header.size() + raw.size());
    }

    // Hands the page being filled to the compressor, once it is done with the one before.
    void flushPage() {
        if (pageFill == 0) return;
        if (!compressor.joinable()) startCompressor();
        waitForCompressor();
        for (Column& column : columns) {
            std::swap(column.filling, column.sending);
            column.filling.clear();
        }
        {
            const std::lock_guard<std::mutex> lock(handing);
            sendingRows = pageFill;
            busy = true;
        }
        changed.notify_all();
        pageFill = 0;
    }

    // On the compressor: every column's page compressed on the workers and added to its chunk.
    void compressPages() {
        pages.resize(columns.size());
        workers->run(
            columns.size(), columns.size(),
            [&](std::size_t c, std::size_t) { encode(columns[c], sendingRows, pages[c]); },
            [&](std::size_t c, std::size_t) {
                Column& column = columns[c];
                PageOut& page = pages[c];
                column.chunkBytes += std::int64_t(page.bytes.size());
                column.chunk.push_back(std::move(page.bytes));
                column.uncompressed += page.uncompressed;
                column.nulls += page.nulls;
                if (page.hasMinMax) {
                    const bool first = !column.hasMinMax;
                    column.min = first ? page.min : std::min(column.min, page.min);
                    column.max = first ? page.max : std::max(column.max, page.max);
                    column.minTime = first ? page.minTime : std::min(column.minTime, page.minTime);
                    column.maxTime = first ? page.maxTime : std::max(column.maxTime, page.maxTime);
                    column.hasMinMax = true;
                }
                page.bytes = std::string();
            });
    }

    void flushGroup() {
        flushPage();
        if (groupRows == 0) return;
        waitForCompressor();  // the chunks are complete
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
            meta.compressedBytes = column.chunkBytes;
            meta.dataPageOffset = offset;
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
            for (const std::string& page : column.chunk) put(page);
            column.chunk.clear();
            column.chunkBytes = 0;
            column.uncompressed = 0;
            column.nulls = 0;
            column.hasMinMax = false;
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
        schema.push_back({c.name, c.time ? parquet::Type::Int64 : parquet::Type::Float, !c.time, c.time});
    const std::string footer = parquet::fileMetaData(schema, d_->groups, d_->rows, d_->options.metadata, "orvik");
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
