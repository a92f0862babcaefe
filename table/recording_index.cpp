#include "table/recording_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <type_traits>

#include "common/parallel.h"

namespace {

// Takes a later bucket into one.
inline void merge(RecordingIndex::Bucket& into, std::uint8_t& flags, const RecordingIndex::Bucket& later,
                  std::uint8_t laterFlags) {
    if (!(laterFlags & RecordingIndex::HasValue)) return;
    if (!(flags & RecordingIndex::HasValue)) into.first = later.first;
    into.last = later.last;
    if (laterFlags & RecordingIndex::HasNumber) {
        if (flags & RecordingIndex::HasNumber) {
            into.min = std::min(into.min, later.min);
            into.max = std::max(into.max, later.max);
        } else {
            into.min = later.min;
            into.max = later.max;
        }
    }
    flags |= laterFlags;
}

}  // namespace

RecordingIndex::RecordingIndex(std::vector<std::string> columns)
    : columns_(std::move(columns)), counts_(columns_.size(), 0), levels_(1), building_(columns_.size()),
      stats_(1), workers_(std::make_unique<OrderedWorkers>()) {
    levels_[0].buckets.resize(columns_.size());
    levels_[0].flags.resize(columns_.size());
    stats_[0].resize(columns_.size());
}

RecordingIndex::~RecordingIndex() = default;

std::uint64_t RecordingIndex::bucketRows(std::size_t level) const {
    std::uint64_t rows = baseRows;
    for (std::size_t l = 0; l < level; ++l) rows *= fanout;
    return rows;
}

std::vector<std::uint64_t> RecordingIndex::pageStart(std::size_t p) const {
    std::vector<std::uint64_t> start(columns_.size());
    for (std::size_t c = 0; c < start.size(); ++c) start[c] = pageStarts_[p * start.size() + c];
    return start;
}

void RecordingIndex::add(const RowBlockView& rows) {
    const std::size_t n = rows.rowCount();
    if (n == 0) return;
    const std::uint64_t firstRow = rows_;
    const std::size_t columns = columns_.size();
    Level& base = levels_[0];
    // Room for the pages and buckets that start in this block; the columns fill them in.
    for (std::uint64_t g = (firstRow + pageRows - 1) / pageRows * pageRows; g < firstRow + n; g += pageRows) {
        pageTimes_.push_back(rows.row(static_cast<std::size_t>(g - firstRow)));
        for (std::size_t c = 0; c < columns; ++c) pageStarts_.push_back(0);
    }
    for (std::uint64_t g = (firstRow + baseRows - 1) / baseRows * baseRows; g < firstRow + n; g += baseRows) {
        base.firstTimes.push_back(rows.row(static_cast<std::size_t>(g - firstRow)));
        base.lastTimes.push_back(SampleRow());
        for (std::size_t c = 0; c < columns; ++c) {
            base.buckets[c].push_back(Bucket());
            base.flags[c].push_back(0);
        }
    }
    // Each bucket's last time: that of its last row so far.
    for (std::uint64_t g = firstRow; g < firstRow + n;) {
        const std::uint64_t b = g / baseRows;
        const std::uint64_t end = std::min<std::uint64_t>((b + 1) * baseRows, firstRow + n);
        base.lastTimes[static_cast<std::size_t>(b)] = rows.row(static_cast<std::size_t>(end - 1 - firstRow));
        g = end;
    }
    workers_->run(
        columns, std::max<std::size_t>(columns, 1), [&](std::size_t c, std::size_t) { addColumn(rows, c, firstRow); },
        [](std::size_t, std::size_t) {});
    rows_ += n;
}

void RecordingIndex::addColumn(const RowBlockView& rows, std::size_t c, std::uint64_t firstRow) {
    const std::size_t n = rows.rowCount();
    const std::size_t columns = columns_.size();
    const std::uint64_t* has = rows.has + c * RowBlockView::words(rows.capacity);
    const float* values = rows.values + c * rows.capacity;
    Level& base = levels_[0];
    ChunkedVector<Bucket>& buckets = base.buckets[c];
    ChunkedVector<std::uint8_t>& flags = base.flags[c];
    std::uint64_t count = counts_[c];
    std::size_t k = 0;
    while (k < n) {
        const std::uint64_t g = firstRow + k;
        if (g % pageRows == 0) {
            pageStarts_[static_cast<std::size_t>(g / pageRows) * columns + c] = count;
            if (g > 0) stats_[0][c].push_back(building_[c].take());
        }
        // The rows up to the next page or bucket edge, within this block.
        const std::size_t b = static_cast<std::size_t>(g / baseRows);
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>((b + 1) * baseRows - firstRow, n));
        Bucket bucket = buckets[b];
        std::uint8_t f = flags[b];
        StatsBuilder& stats = building_[c];
        for (; k < end; ++k) {
            if (!((has[k >> 6] >> (k & 63)) & 1U)) continue;
            take(bucket, f, values[k]);
            stats.add(values[k], rows.row(k));
            ++count;
        }
        buckets[b] = bucket;
        flags[b] = f;
    }
    counts_[c] = count;
}

void RecordingIndex::finish() {
    while (levels_.back().firstTimes.size() > 1) {
        levels_.emplace_back();
        buildLevel(levels_.size() - 1);
    }
    for (std::size_t c = 0; c < columns_.size(); ++c)
        if (stats_[0][c].size() < pageCount()) stats_[0][c].push_back(building_[c].take());
    building_.clear();
    buildStatsLevels();
}

std::size_t RecordingIndex::statsLevelsFor(std::uint64_t pages) {
    std::size_t levels = 1;
    for (std::uint64_t n = pages; n > 1; n = (n + fanout - 1) / fanout) ++levels;
    return levels;
}

void RecordingIndex::buildStatsLevels() {
    const std::size_t levels = statsLevelsFor(pageCount());
    const std::size_t columns = columns_.size();
    stats_.resize(levels);
    for (std::size_t level = 1; level < levels; ++level) stats_[level].resize(columns);
    workers_->run(
        columns, std::max<std::size_t>(columns, 1),
        [&](std::size_t c, std::size_t) {
            for (std::size_t level = 1; level < levels; ++level) {
                const ChunkedVector<ValueStats>& below = stats_[level - 1][c];
                for (std::size_t b = 0; b * fanout < below.size(); ++b) {
                    ValueStats s;
                    for (std::size_t k = b * fanout; k < std::min(below.size(), (b + 1) * fanout); ++k)
                        s.append(below[k]);
                    stats_[level][c].push_back(s);
                }
            }
        },
        [](std::size_t, std::size_t) {});
}

ValueStats RecordingIndex::statsOver(std::size_t level, std::size_t c, std::size_t first, std::size_t end) const {
    ValueStats s;
    // Buckets of this level up to the first that a bucket of the next level starts, the next
    // level's buckets within the range, then the rest of this level's.
    const std::size_t upFirst = (first + fanout - 1) / fanout, upEnd = end / fanout;
    if (level + 1 >= stats_.size() || upFirst >= upEnd) {
        for (std::size_t b = first; b < end; ++b) s.append(stats_[level][c][b]);
        return s;
    }
    for (std::size_t b = first; b < upFirst * fanout; ++b) s.append(stats_[level][c][b]);
    s.append(statsOver(level + 1, c, upFirst, upEnd));
    for (std::size_t b = upEnd * fanout; b < end; ++b) s.append(stats_[level][c][b]);
    return s;
}

ValueStats RecordingIndex::pageStats(std::size_t c, std::size_t first, std::size_t end) const {
    end = std::min(end, pageCount());
    if (first >= end) return ValueStats();
    return statsOver(0, c, first, end);
}

void RecordingIndex::buildLevel(std::size_t level) {
    const Level& below = levels_[level - 1];
    Level& up = levels_[level];
    const std::size_t columns = columns_.size();
    const std::size_t children = below.firstTimes.size();
    const std::size_t count = (children + fanout - 1) / fanout;
    up.buckets.resize(columns);
    up.flags.resize(columns);
    for (std::size_t b = 0; b < count; ++b) {
        up.firstTimes.push_back(below.firstTimes[b * fanout]);
        up.lastTimes.push_back(below.lastTimes[std::min(children, (b + 1) * fanout) - 1]);
    }
    workers_->run(
        columns, std::max<std::size_t>(columns, 1),
        [&](std::size_t c, std::size_t) {
            for (std::size_t b = 0; b < count; ++b) {
                Bucket bucket;
                std::uint8_t f = 0;
                for (std::size_t k = b * fanout; k < std::min(children, (b + 1) * fanout); ++k)
                    merge(bucket, f, below.buckets[c][k], below.flags[c][k]);
                up.buckets[c].push_back(bucket);
                up.flags[c].push_back(f);
            }
        },
        [](std::size_t, std::size_t) {});
}

std::size_t RecordingIndex::statsBytes() const {
    std::size_t bytes = 0;
    for (const auto& level : stats_)
        for (const auto& s : level) bytes += s.bytes();
    return bytes;
}

std::size_t RecordingIndex::memoryBytes() const {
    std::size_t bytes = pageStarts_.bytes() + pageTimes_.bytes();
    for (const Level& level : levels_) {
        bytes += level.firstTimes.bytes() + level.lastTimes.bytes();
        for (const auto& b : level.buckets) bytes += b.bytes();
        for (const auto& f : level.flags) bytes += f.bytes();
    }
    for (const auto& level : stats_)
        for (const auto& s : level) bytes += s.bytes();
    return bytes;
}

namespace {

template <class T>
bool writeVector(std::FILE* file, const ChunkedVector<T>& v) {
    const std::uint64_t n = v.size();
    if (std::fwrite(&n, sizeof n, 1, file) != 1) return false;
    bool ok = true;
    v.forEachStretch([&](const T* p, std::size_t, std::size_t count) {
        ok = ok && std::fwrite(p, sizeof(T), count, file) == count;
    });
    return ok;
}

}  // namespace

bool RecordingIndex::write(std::FILE* file) const {
    const std::uint64_t head[3] = {rows_, columns_.size(), levels_.size()};
    if (std::fwrite(head, sizeof head, 1, file) != 1) return false;
    if (std::fwrite(counts_.data(), sizeof(std::uint64_t), counts_.size(), file) != counts_.size()) return false;
    bool ok = writeVector(file, pageStarts_) && writeVector(file, pageTimes_);
    for (const Level& level : levels_) {
        ok = ok && writeVector(file, level.firstTimes) && writeVector(file, level.lastTimes);
        for (std::size_t c = 0; c < columns_.size(); ++c)
            ok = ok && writeVector(file, level.buckets[c]) && writeVector(file, level.flags[c]);
    }
    for (const auto& level : stats_)
        for (const auto& s : level) ok = ok && writeVector(file, s);
    return ok;
}

std::unique_ptr<RecordingIndex> RecordingIndex::read(std::FILE* file, const std::vector<std::string>& columns) {
    std::uint64_t head[3];
    struct stat st {};
    if (std::fread(head, sizeof head, 1, file) != 1 || head[1] != columns.size() || fstat(fileno(file), &st) != 0)
        return nullptr;
    // The levels are those finish builds for the rows.
    std::size_t levels = 1;
    for (std::uint64_t b = head[0] / baseRows + (head[0] % baseRows != 0); b > 1; b = (b + fanout - 1) / fanout)
        ++levels;
    if (head[2] != levels) return nullptr;
    auto index = std::make_unique<RecordingIndex>(columns);
    index->rows_ = head[0];
    if (std::fread(index->counts_.data(), sizeof(std::uint64_t), columns.size(), file) != columns.size()) return nullptr;
    const long at = std::ftell(file);
    if (at < 0) return nullptr;

    // Every array's length follows from the rows: where each lies in the file is known before any
    // is read, and the arrays are read side by side. An array that would reach past the file's
    // end is refused before anything is allocated for it.
    struct Part {
        std::function<bool(int fd, off_t offset)> read;
        off_t offset;
    };
    std::vector<Part> parts;
    const std::uint64_t size = std::uint64_t(st.st_size);
    off_t offset = at;
    bool fits = true;
    const auto add = [&](auto& vector, std::uint64_t count) {
        using T = typename std::remove_reference_t<decltype(vector)>::value_type;
        const std::uint64_t left = std::uint64_t(offset) <= size ? size - std::uint64_t(offset) : 0;
        fits = fits && left >= sizeof(std::uint64_t) && count <= (left - sizeof(std::uint64_t)) / sizeof(T);
        if (!fits) return;
        parts.push_back({[&vector, count](int fd, off_t from) {
                             std::uint64_t n = 0;
                             if (pread(fd, &n, sizeof n, from) != ssize_t(sizeof n) || n != count) return false;
                             off_t p = from + off_t(sizeof n);
                             bool ok = true;
                             vector.appendWith(static_cast<std::size_t>(n), [&](T* out, std::size_t, std::size_t k) {
                                 std::size_t done = 0;
                                 while (ok && done < k * sizeof(T)) {
                                     const ssize_t got = pread(fd, reinterpret_cast<char*>(out) + done,
                                                               k * sizeof(T) - done, p + off_t(done));
                                     ok = got > 0;
                                     if (ok) done += std::size_t(got);
                                 }
                                 p += off_t(k * sizeof(T));
                             });
                             return ok;
                         },
                         offset});
        offset += off_t(sizeof(std::uint64_t) + count * sizeof(T));
    };
    const std::uint64_t pages = index->rows_ / pageRows + (index->rows_ % pageRows != 0);
    std::uint64_t pageStarts = 0;
    if (__builtin_mul_overflow(pages, std::uint64_t(columns.size()), &pageStarts)) return nullptr;
    add(index->pageStarts_, pageStarts);
    add(index->pageTimes_, pages);
    index->levels_.resize(static_cast<std::size_t>(head[2]));
    std::uint64_t buckets = index->rows_ / baseRows + (index->rows_ % baseRows != 0);
    for (Level& level : index->levels_) {
        level.buckets.resize(columns.size());
        level.flags.resize(columns.size());
        add(level.firstTimes, buckets);
        add(level.lastTimes, buckets);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            add(level.buckets[c], buckets);
            add(level.flags[c], buckets);
        }
        buckets = (buckets + fanout - 1) / fanout;
    }
    index->building_.clear();
    index->stats_.resize(statsLevelsFor(pages));
    std::uint64_t statBuckets = pages;
    for (auto& level : index->stats_) {
        level.resize(columns.size());
        for (auto& s : level) add(s, statBuckets);
        statBuckets = (statBuckets + fanout - 1) / fanout;
    }
    if (!fits) return nullptr;
    const int fd = fileno(file);
    std::vector<char> ok(parts.size(), 0);
    runInParallel(parts.size(), [&](std::size_t i) { ok[i] = parts[i].read(fd, parts[i].offset); });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return nullptr;
    if (std::fseek(file, long(offset), SEEK_SET) != 0) return nullptr;
    return index;
}
