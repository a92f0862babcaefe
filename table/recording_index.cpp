/*
 * Condenses rows that arrive once, in order, into where each page starts, a pyramid of buckets and
 * a pyramid of page statistics. add makes room for a block and hands each column to addColumn,
 * which fills the bucket level the rows go into and closes a page's statistics at the page's edge.
 * finish must follow the last add, because the upper levels, and on demand the table of regions,
 * depend on the final row count. Later, fill makes a page's lowest-level buckets under a lock when
 * they are first asked for.
 */
#include "table/recording_index.h"

#include <algorithm>
#include <vector>

#include "common/orvik_error.h"
#include "common/parallel.h"
#include "table/float_range.h"

namespace {

// Takes a later bucket into one.
inline void merge(RecordingIndex::Bucket& into, std::uint8_t& flags, const RecordingIndex::Bucket& later,
                  std::uint8_t laterFlags) {
    // A later bucket without values changes nothing. One holding only NaN still moves last, and
    // first if none was set, but leaves min and max alone.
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

// On demand two levels exist from the start: level 0 keeps only times, and level 1, with 512 rows
// to a bucket, takes the values. Otherwise level 0 takes both, so levels_.back() is the level
// being built in either case.
RecordingIndex::RecordingIndex(std::vector<std::string> columns, BaseLevel base)
    : columns_(std::move(columns)), onDemand_(base == BaseLevel::OnDemand), counts_(columns_.size(), 0),
      levels_(onDemand_ ? 2 : 1), building_(columns_.size()), stats_(1), workers_(std::make_unique<OrderedWorkers>()) {
    // The level the rows are taken into: the lowest, or on demand the one above it.
    Level& built = levels_.back();
    built.buckets.resize(columns_.size());
    built.flags.resize(columns_.size());
    stats_[0].resize(columns_.size());
}

// The regions are owned through the raw pointers in regions_. Entries of pages never filled are
// null, which delete accepts.
RecordingIndex::~RecordingIndex() {
    if (regions_)
        for (std::size_t p = 0; p < pageCount(); ++p) delete regions_[p].load();
}

std::uint64_t RecordingIndex::bucketRows(std::size_t level) const {
    std::uint64_t rows = baseRows;
    for (std::size_t l = 0; l < level; ++l) rows *= fanout;
    return rows;
}

// Counts levels until one bucket covers all rows: 10000 rows need 79 buckets, then 20, 5, 2 and 1,
// which makes 5 levels. No rows still give one level.
std::size_t RecordingIndex::levelsFor(std::uint64_t rows) {
    std::size_t levels = 1;
    for (std::uint64_t b = rows / baseRows + (rows % baseRows != 0); b > 1; b = (b + fanout - 1) / fanout) ++levels;
    return levels;
}

std::vector<std::uint64_t> RecordingIndex::pageStart(std::size_t p) const {
    std::vector<std::uint64_t> start(columns_.size());
    for (std::size_t c = 0; c < start.size(); ++c) start[c] = pageStarts_[p * start.size() + c];
    return start;
}

// Blocks may start and end at any row, so a bucket or page can be continued by the next block.
// Each loop below rounds firstRow up to the next edge and adds entries only for what starts here:
// with 300 rows from row 100, the lowest level gains buckets at rows 128, 256 and 384, while
// bucket 0 exists already.
void RecordingIndex::add(const RowBlockView& rows) {
    const std::size_t n = rows.rowCount();
    if (n == 0) return;
    const std::uint64_t firstRow = rows_;
    const std::size_t columns = columns_.size();
    Level& base = levels_[0];
    // Room for the pages and buckets that start in this block; the columns fill them in.
    for (std::uint64_t g = (firstRow + pageRows - 1) / pageRows * pageRows; g < firstRow + n; g += pageRows) {
        pageTimes_.push_back(rows.row(static_cast<std::size_t>(g - firstRow)));
        // These zeros are placeholders that addColumn overwrites. pageStarts_ is shared by all
        // columns, so it must have its full size before the column jobs write to it.
        for (std::size_t c = 0; c < columns; ++c) pageStarts_.push_back(0);
    }
    for (std::uint64_t g = (firstRow + baseRows - 1) / baseRows * baseRows; g < firstRow + n; g += baseRows) {
        base.firstTimes.push_back(rows.row(static_cast<std::size_t>(g - firstRow)));
        base.lastTimes.push_back(SampleRow());
    }
    Level& built = levels_.back();
    const std::uint64_t builtRows = bucketRows(levels_.size() - 1);
    for (std::uint64_t g = (firstRow + builtRows - 1) / builtRows * builtRows; g < firstRow + n; g += builtRows)
        for (std::size_t c = 0; c < columns; ++c) {
            built.buckets[c].push_back(Bucket());
            built.flags[c].push_back(0);
        }
    // Each bucket's last time: that of its last row so far.
    for (std::uint64_t g = firstRow; g < firstRow + n;) {
        const std::uint64_t b = g / baseRows;
        const std::uint64_t end = std::min<std::uint64_t>((b + 1) * baseRows, firstRow + n);
        // A bucket that goes on in the next block has this time overwritten there.
        base.lastTimes[static_cast<std::size_t>(b)] = rows.row(static_cast<std::size_t>(end - 1 - firstRow));
        g = end;
    }
    // Each job writes only its own column's counts, buckets, flags, statistics and page starts, so
    // the jobs need no lock between them.
    workers_->run(
        columns, std::max<std::size_t>(columns, 1), [&](std::size_t c, std::size_t) { addColumn(rows, c, firstRow); },
        [](std::size_t, std::size_t) {});
    rows_ += n;
}

void RecordingIndex::takeRun(Bucket& bucket, std::uint8_t& flags, const float* values, std::size_t n) {
    takeRun(bucket, flags, values, n, floatRange(values, n));
}

void RecordingIndex::takeRun(Bucket& bucket, std::uint8_t& flags, const float* values, std::size_t n,
                             const FloatRange& range) {
    if (n == 0) return;
    if (!(flags & HasValue)) {
        bucket.first = values[0];
        flags |= HasValue;
    }
    // first and last are set even when the value is NaN, as take does; only min and max leave NaN
    // out.
    bucket.last = values[n - 1];
    if (range.nan) flags |= HasNaN;
    if (!range.any()) return;
    // The first of the run's equal extremes, as taking them one by one keeps (only a zero's
    // sign can tell equal values apart).
    const float lo = range.lo != 0 ? range.lo : values[firstEqual(values, n, range.lo)];
    const float hi = range.hi != 0 ? range.hi : values[firstEqual(values, n, range.hi)];
    if (!(flags & HasNumber)) {
        bucket.min = lo;
        bucket.max = hi;
        flags |= HasNumber;
    } else {
        // On a tie std::min and std::max return their first argument, so the earlier value stays,
        // as it does in take.
        bucket.min = std::min(bucket.min, lo);
        bucket.max = std::max(bucket.max, hi);
    }
}

// Walks the block in stretches that end at a bucket edge. Within a stretch, rows that all have
// values go in as one run and the others bit by bit, and both ways must leave the bucket and
// statistics that taking the values singly would.
void RecordingIndex::addColumn(const RowBlockView& rows, std::size_t c, std::uint64_t firstRow) {
    const std::size_t n = rows.rowCount();
    const std::size_t columns = columns_.size();
    const std::uint64_t* has = rows.has + c * RowBlockView::words(rows.capacity);
    const float* values = rows.values + c * rows.capacity;
    Level& built = levels_.back();
    const std::uint64_t builtRows = bucketRows(levels_.size() - 1);
    ChunkedVector<Bucket>& buckets = built.buckets[c];
    ChunkedVector<std::uint8_t>& flags = built.flags[c];
    std::uint64_t count = counts_[c];
    std::size_t k = 0;
    while (k < n) {
        const std::uint64_t g = firstRow + k;
        // At a page's first row, count is the number of values before it, which is what pageStart
        // later returns. The same moment closes the page before, whose statistics move to level 0;
        // row 0 has no page before it.
        if (g % pageRows == 0) {
            pageStarts_[static_cast<std::size_t>(g / pageRows) * columns + c] = count;
            if (g > 0) building_[c].takeInto(stats_[0][c]);
        }
        // The rows up to the next page or bucket edge, within this block.
        const std::size_t b = static_cast<std::size_t>(g / builtRows);
        // Page edges need no test of their own because pageRows is a multiple of both 128 and 512.
        // With firstRow 100 and 128 rows to a bucket, the first stretch ends at position 28 of the
        // block.
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>((b + 1) * builtRows - firstRow, n));
        Bucket bucket = buckets[b];
        std::uint8_t f = flags[b];
        StatsBuilder& stats = building_[c];
        // The rows with a value, found a word of presence bits at a time (a sparse column's empty
        // words cost one test each).
        while (k < end) {
            // Positions up to the end of the current presence word or the stretch: from k = 70
            // with end = 200 the span is 58 and stops at 128.
            const std::size_t span = std::min<std::size_t>(64 - (k & 63), end - k);
            std::uint64_t bits = has[k >> 6] >> (k & 63);
            // Rows that all have a value, up to the bucket's edge, taken as one run (a bucket's
            // edges need not fall on a word's: a block starts at any row).
            const std::uint64_t spanBits = span == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << span) - 1;
            // All rows of the span have values. Its mask is built separately for 64 because
            // shifting a 64-bit number by 64 is undefined.
            if ((bits & spanBits) == spanBits) {
                std::size_t run = span;
                while (k + run + 64 <= end && has[(k + run) >> 6] == ~std::uint64_t(0)) run += 64;
                // Here k + run lies on a word edge, so the last rows before end begin at bit 0 of
                // their word. If 64 or more rows remain, the loop above stopped at a word with
                // gaps and the run ends there.
                if (k + run < end && end - (k + run) < 64) {
                    const std::uint64_t restBits = (std::uint64_t(1) << (end - (k + run))) - 1;
                    if ((has[(k + run) >> 6] & restBits) == restBits) run = end - k;
                }
                // The range is worked out once and serves both the bucket and the page statistics.
                const FloatRange range = floatRange(values + k, run);
                takeRun(bucket, f, values + k, run, range);
                stats.addRun(values + k, rows.times + k, run, &range);
                count += run;
                k += run;
                continue;
            }
            // Bits past the span belong to rows of the next bucket or lie beyond the block, and
            // must not be taken here.
            if (span < 64) bits &= (std::uint64_t(1) << span) - 1;
            // Each turn takes the lowest set bit and clears it: bits 1010 give rows k+1 and k+3,
            // in row order as take requires.
            for (; bits != 0; bits &= bits - 1) {
                const std::size_t r = k + static_cast<std::size_t>(__builtin_ctzll(bits));
                take(bucket, f, values[r]);
                stats.add(values[r], rows.row(r));
                ++count;
            }
            k += span;
        }
        // The bucket and flags were worked on as local copies, so they have to be stored before
        // the next stretch, or the next block, loads them again.
        buckets[b] = bucket;
        flags[b] = f;
    }
    building_[c].settle(stats_[0][c]);
    counts_[c] = count;
}

void RecordingIndex::finish() {
    buildLevels();
    // A page is closed only when the next one starts, so the last page is still in its builder. It
    // must be added before buildStatsLevels reads level 0. Clearing building_ afterwards means
    // that add cannot be called again.
    for (std::size_t c = 0; c < columns_.size(); ++c)
        if (stats_[0][c].size() < pageCount()) stats_[0][c].push_back(building_[c].take());
    building_.clear();
    buildStatsLevels();
}

void RecordingIndex::buildLevels() {
    // On demand levels_ holds two levels even for a recording that needs one, such as 100 rows, so
    // the count to report is kept separately.
    levelCount_ = levelsFor(rows_);
    // On demand, the level above the lowest has its buckets and is given its times.
    if (onDemand_) buildLevel(1);
    while (levels_.size() < levelCount_) {
        levels_.emplace_back();
        buildLevel(levels_.size() - 1);
    }
    makeRegions();
}

void RecordingIndex::makeRegions() {
    if (!onDemand_) return;
    const std::size_t pages = pageCount();
    regions_ = std::make_unique<std::atomic<const Region*>[]>(pages);
    // Null marks a page whose buckets have not been made. The store is explicit because before
    // C++20 a default-constructed atomic holds no defined value.
    for (std::size_t p = 0; p < pages; ++p) regions_[p].store(nullptr);
}

// pageReader_ runs while filling_ is held, and that mutex is not recursive, so the reader must not
// ask this index for lowest-level buckets that are still to be made.
const RecordingIndex::Region& RecordingIndex::fill(std::size_t p) const {
    const std::lock_guard<std::mutex> lock(filling_);
    // Another thread may have made the region while this one waited for the lock.
    if (const Region* r = regions_[p].load(std::memory_order_acquire)) return *r;
    if (!pageReader_) throw OrvikError("the rows of this part of the recording cannot be read");
    const std::size_t columns = columns_.size();
    // The region stays private until it is complete. If the reader throws or gives the wrong
    // number of rows, it is freed and the page stays unfilled, so a later request tries again.
    auto region = std::make_unique<Region>();
    region->buckets.assign(columns * basePerPage, Bucket());
    region->flags.assign(columns * basePerPage, 0);
    const std::uint64_t first = std::uint64_t(p) * pageRows;
    const std::uint64_t rows = std::min<std::uint64_t>(pageRows, rows_ - first);
    std::uint64_t row = 0;  // of the page
    pageReader_(p, [&](const RowBlockView& block) {
        const std::size_t n = block.rowCount();
        if (n > rows - row) throw OrvikError("the reader gave more rows than were asked for");
        for (std::size_t c = 0; c < columns; ++c) {
            const std::uint64_t* has = block.has + c * RowBlockView::words(block.capacity);
            const float* values = block.values + c * block.capacity;
            Bucket* buckets = region->buckets.data() + c * basePerPage;
            std::uint8_t* flags = region->flags.data() + c * basePerPage;
            for (std::size_t k = 0; k < n; ++k) {
                if (!((has[k >> 6] >> (k & 63)) & 1U)) continue;
                // row counts the page's rows from earlier blocks: with 4096 of them, k = 300 falls
                // in bucket 34.
                const std::size_t b = static_cast<std::size_t>((row + k) / baseRows);
                take(buckets[b], flags[b], values[k]);
            }
        }
        row += n;
    });
    if (row != rows) throw OrvikError("the recording gave fewer rows than when it was opened");
    regionBytes_ += region->buckets.capacity() * sizeof(Bucket) + region->flags.capacity() + sizeof(Region);
    const Region* made = region.release();
    // The release store pairs with the acquire load in region, so a thread that sees the pointer
    // also sees the filled buckets. A stored region is not replaced, so references to it last as
    // long as the index.
    regions_[p].store(made, std::memory_order_release);
    return *made;
}

// 10 pages are joined into 3 buckets and then 1, which makes 3 levels.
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
    // One job per column, and within it the levels go from the bottom up, since each is made from
    // the one below. The last bucket of a level may join fewer than 4.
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
    // The range holds no complete bucket of the next level, or there is no next level: pages 5..6
    // give upFirst 2 and upEnd 1.
    if (level + 1 >= stats_.size() || upFirst >= upEnd) {
        for (std::size_t b = first; b < end; ++b) s.append(stats_[level][c][b]);
        return s;
    }
    // The three parts must be appended in page order. Pages 1..10 become 1..3 singly, then bucket
    // 1 of the next level for 4..7, then 8..10 singly.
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
    for (std::size_t b = 0; b < count; ++b) {
        up.firstTimes.push_back(below.firstTimes[b * fanout]);
        // The last bucket may have fewer than 4 children: with 6, bucket 1 ends with child 5.
        up.lastTimes.push_back(below.lastTimes[std::min(children, (b + 1) * fanout) - 1]);
    }
    // On demand, add has already filled the buckets of level 1, so only the times were missing.
    if (up.buckets.size() == columns && (columns == 0 || up.buckets[0].size() == count)) return;
    up.buckets.clear();
    up.flags.clear();
    up.buckets.resize(columns);
    up.flags.resize(columns);
    workers_->run(
        columns, std::max<std::size_t>(columns, 1),
        [&](std::size_t c, std::size_t) {
            const ChunkedVector<Bucket>& buckets = below.buckets[c];
            const ChunkedVector<std::uint8_t>& flags = below.flags[c];
            std::vector<std::uint8_t> upFlags(count);
            // The buckets are written straight into the storage appendWith hands out, in stretches
            // that begin at bucket from, hence the offset b - from. The flags gather in upFlags
            // meanwhile, so they can be appended only after this call.
            up.buckets[c].appendWith(count, [&](Bucket* out, std::size_t from, std::size_t n) {
                for (std::size_t b = from; b < from + n; ++b) {
                    Bucket bucket;
                    std::uint8_t f = 0;
                    for (std::size_t k = b * fanout; k < std::min(children, (b + 1) * fanout); ++k)
                        merge(bucket, f, buckets[k], flags[k]);
                    out[b - from] = bucket;
                    upFlags[b] = f;
                }
            });
            up.flags[c].append(upFlags.data(), count);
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
    // regionBytes_ grows as fill makes regions, so the total of an index built on demand can rise
    // while it is being viewed.
    std::size_t bytes = pageStarts_.bytes() + pageTimes_.bytes() + regionBytes_.load();
    for (const Level& level : levels_) {
        bytes += level.firstTimes.bytes() + level.lastTimes.bytes();
        for (const auto& b : level.buckets) bytes += b.bytes();
        for (const auto& f : level.flags) bytes += f.bytes();
    }
    for (const auto& level : stats_)
        for (const auto& s : level) bytes += s.bytes();
    return bytes;
}

