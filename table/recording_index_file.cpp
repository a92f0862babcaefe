// The index on file: a head (rows, columns, levels, each column's value count, the number of parts
// and each part's packed length), then the parts, each packed on its own (zstd) so that they are
// made and unpacked on every core:
//   - the times of the lowest level's buckets, first and last of each in turn, as differences
//     from the time before (seconds and nanoseconds apart);
//   - where each page starts, as the values of each column in the page before it;
//   - per column, the level of 512 rows: a byte of flags per bucket, then the values the flags
//     call for (none without a value, one when first, last, min and max are the same, else first
//     and last, and min and max when there is a number);
//   - per column, the statistics of every page, the times as differences from the page before.
// Every part's numbers are laid out as planes (byte k of every number together), which pack far
// better than the numbers side by side. The upper levels and the statistics of runs of pages are
// made again from these when the index is read.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/parallel.h"
#include "table/recording_index.h"

namespace {

constexpr int packLevel = 3;
// A flag kept only on file: the bucket's first, last, min and max are one value.
constexpr std::uint8_t oneValue = 8;
constexpr std::size_t statsRecordBytes = 2 * 8 + 6 * 2 + 4 * 4 + 8 * 4;

void putPlanes(std::string& out, const void* data, std::size_t n, std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + n * size);
    const auto* in = static_cast<const unsigned char*>(data);
    char* o = out.data() + at;
    for (std::size_t k = 0; k < size; ++k)
        for (std::size_t i = 0; i < n; ++i) o[k * n + i] = char(in[i * size + k]);
}

template <class T>
void putPlanes(std::string& out, const std::vector<T>& v) {
    putPlanes(out, v.data(), v.size(), sizeof(T));
}

// An array of n numbers laid out again from their byte planes, in scratch memory of the part
// being read (valid while it is).
template <class T>
struct Numbers {
    const T* data = nullptr;
    std::size_t size = 0;
    const T& operator[](std::size_t i) const { return data[i]; }
};

// An unpacked part read from the front, and scratch memory for the numbers made from it (as much
// as the part's size: each number takes the bytes it came from); false once it asks for more than
// is left.
struct Unpacked {
    const char* p;
    std::size_t left;
    char* scratch;
    std::size_t scratchLeft;

    template <class T>
    bool planes(Numbers<T>& v, std::size_t n) {
        if (n > left / sizeof(T)) return false;
        // Each array starts aligned for its numbers.
        const std::size_t pad = (alignof(T) - reinterpret_cast<std::uintptr_t>(scratch) % alignof(T)) % alignof(T);
        if (pad + n * sizeof(T) > scratchLeft) return false;
        scratch += pad;
        scratchLeft -= pad;
        auto* out = reinterpret_cast<unsigned char*>(scratch);
        for (std::size_t k = 0; k < sizeof(T); ++k) {
            const char* in = p + k * n;
            for (std::size_t i = 0; i < n; ++i) out[i * sizeof(T) + k] = static_cast<unsigned char>(in[i]);
        }
        v.data = reinterpret_cast<const T*>(scratch);
        v.size = n;
        scratch += n * sizeof(T);
        scratchLeft -= n * sizeof(T);
        p += n * sizeof(T);
        left -= n * sizeof(T);
        return true;
    }
};

// Differences of successive times, field by field (exact in both directions, whatever the
// stamps: they wrap around as unsigned numbers do).
struct TimeSteps {
    std::vector<std::uint32_t> seconds, nanoseconds;
    Numbers<std::uint32_t> secondsRead, nanosecondsRead;
    SampleRow last;
    void add(const SampleRow& t) {
        seconds.push_back(t.seconds - last.seconds);
        nanoseconds.push_back(t.nanoseconds - last.nanoseconds);
        last = t;
    }
    void put(std::string& out) const {
        putPlanes(out, seconds);
        putPlanes(out, nanoseconds);
    }
    bool get(Unpacked& in, std::size_t n) { return in.planes(secondsRead, n) && in.planes(nanosecondsRead, n); }
    SampleRow next(std::size_t i) {
        last.seconds += secondsRead[i];
        last.nanoseconds += nanosecondsRead[i];
        return last;
    }
};

// The part packed as one frame that records its length and a checksum of what it holds; empty
// when it cannot be.
std::string pack(const std::string& raw) {
    std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, packLevel)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)))
        return {};
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    const std::size_t size = ZSTD_compress2(context.get(), out.data(), out.size(), raw.data(), raw.size());
    if (ZSTD_isError(size)) return {};
    out.resize(size);
    return out;
}

bool readAt(int fd, char* out, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t got = pread(fd, out, n, at);
        if (got <= 0) return false;
        out += got;
        n -= std::size_t(got);
        at += got;
    }
    return true;
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// Buffers of the calling thread that only grow (three of them: which = 0, 1 or 2), not cleared.
// They are offered to the kernel as transparent huge pages: where page faults are dear (a virtual
// machine), touching megabytes a 4 KiB page at a time costs more than unpacking into them.
struct Unmap {
    std::size_t bytes = 0;
    void operator()(char* p) const { munmap(p, bytes); }
};
struct ThreadBuffers {
    std::unique_ptr<char, Unmap> buffer[3];
    std::size_t bytes[3] = {0, 0, 0};
};
thread_local ThreadBuffers threadBuffers;

char* threadBuffer(int which, std::size_t bytes) {
    ThreadBuffers& b = threadBuffers;
    if (b.bytes[which] < bytes) {
        constexpr std::size_t huge = std::size_t(2) << 20;
        const std::size_t rounded = (bytes + huge - 1) / huge * huge;
        b.buffer[which].reset();
        b.bytes[which] = 0;
        void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        madvise(p, rounded, MADV_HUGEPAGE);
        b.buffer[which] = std::unique_ptr<char, Unmap>(static_cast<char*>(p), Unmap{rounded});
        b.bytes[which] = rounded;
    }
    return b.buffer[which].get();
}

void releaseThreadBuffers() { threadBuffers = ThreadBuffers(); }

}  // namespace

bool RecordingIndex::write(std::FILE* file) const {
    const std::size_t columns = columns_.size();
    const std::size_t parts = 2 + 2 * columns;
    const std::size_t pages = pageCount();
    // The level of 512 rows (an index of one bucket has only the lowest level, whose one bucket
    // is that of the level above).
    const Level& fine = levels_.size() > 1 ? levels_[1] : levels_[0];
    const auto raw = [&](std::size_t part, std::string& out) {
        if (part == 0) {
            const Level& base = levels_[0];
            TimeSteps steps;
            for (std::size_t b = 0; b < base.firstTimes.size(); ++b) {
                steps.add(base.firstTimes[b]);
                steps.add(base.lastTimes[b]);
            }
            steps.put(out);
            return true;
        }
        if (part == 1) {
            std::vector<std::uint16_t> counts;
            for (std::size_t c = 0; c < columns; ++c)
                for (std::size_t p = 1; p < pages; ++p) {
                    const std::uint64_t n = pageStarts_[p * columns + c] - pageStarts_[(p - 1) * columns + c];
                    if (n > pageRows) return false;
                    counts.push_back(std::uint16_t(n));
                }
            putPlanes(out, counts);
            return true;
        }
        if (part < 2 + columns) {
            const std::size_t c = part - 2;
            const std::size_t n = fine.flags.empty() ? 0 : fine.flags[c].size();
            std::vector<float> ones, firsts, lasts, mins, maxs;
            out.resize(n);
            for (std::size_t b = 0; b < n; ++b) {
                const Bucket& x = fine.buckets[c][b];
                std::uint8_t f = fine.flags[c][b];
                if (f & HasValue) {
                    const float expected = (f & HasNumber) ? x.first : 0.0f;
                    if (std::memcmp(&x.first, &x.last, 4) == 0 && std::memcmp(&x.min, &expected, 4) == 0 &&
                        std::memcmp(&x.max, &expected, 4) == 0) {
                        f |= oneValue;
                        ones.push_back(x.first);
                    } else {
                        firsts.push_back(x.first);
                        lasts.push_back(x.last);
                        if (f & HasNumber) {
                            mins.push_back(x.min);
                            maxs.push_back(x.max);
                        }
                    }
                }
                out[b] = char(f);
            }
            putPlanes(out, ones);
            putPlanes(out, firsts);
            putPlanes(out, lasts);
            putPlanes(out, mins);
            putPlanes(out, maxs);
            return true;
        }
        const std::size_t c = part - 2 - columns;
        const ChunkedVector<ValueStats>& stats = stats_[0][c];
        std::vector<double> means, m2s;
        std::vector<std::uint16_t> counts[6];
        std::vector<float> values[4];
        TimeSteps times[4];
        for (std::size_t p = 0; p < stats.size(); ++p) {
            const ValueStats& s = stats[p];
            means.push_back(s.mean);
            m2s.push_back(s.m2);
            const std::uint64_t n[6] = {s.finite, s.positiveInfinite, s.negativeInfinite, s.nan, s.rising, s.falling};
            for (int k = 0; k < 6; ++k) {
                if (n[k] > pageRows) return false;
                counts[k].push_back(std::uint16_t(n[k]));
            }
            const float v[4] = {s.min, s.max, s.first, s.last};
            for (int k = 0; k < 4; ++k) values[k].push_back(v[k]);
            const SampleRow t[4] = {s.minTime, s.maxTime, s.firstTime, s.lastTime};
            for (int k = 0; k < 4; ++k) times[k].add(t[k]);
            if (s.reserved[0] || s.reserved[1]) return false;
        }
        putPlanes(out, means);
        putPlanes(out, m2s);
        for (const auto& n : counts) putPlanes(out, n);
        for (const auto& v : values) putPlanes(out, v);
        for (const auto& t : times) t.put(out);
        return true;
    };
    std::vector<std::string> packed(parts);
    std::vector<char> ok(parts, 0);
    runInParallel(parts, [&](std::size_t part) {
        std::string bytes;
        if (!raw(part, bytes)) return;
        packed[part] = pack(bytes);
        ok[part] = !packed[part].empty();
    });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return false;

    std::vector<std::uint64_t> head = {rows_, columns, levelCount_};
    head.insert(head.end(), counts_.begin(), counts_.end());
    head.push_back(parts);
    for (const std::string& p : packed) head.push_back(p.size());
    if (std::fwrite(head.data(), sizeof(std::uint64_t), head.size(), file) != head.size()) return false;
    for (const std::string& p : packed)
        if (std::fwrite(p.data(), 1, p.size(), file) != p.size()) return false;
    return true;
}

std::unique_ptr<RecordingIndex> RecordingIndex::read(std::FILE* file, const std::vector<std::string>& columnNames) {
    const std::size_t columns = columnNames.size();
    std::uint64_t head[3];
    struct stat st {};
    if (std::fread(head, sizeof head, 1, file) != 1 || head[1] != columns || fstat(fileno(file), &st) != 0)
        return nullptr;
    const std::uint64_t rows = head[0];
    if (head[2] != levelsFor(rows)) return nullptr;
    std::vector<std::uint64_t> counts(columns);
    if (std::fread(counts.data(), sizeof(std::uint64_t), columns, file) != columns) return nullptr;
    for (std::uint64_t n : counts)
        if (n > rows) return nullptr;
    std::uint64_t parts = 0;
    if (std::fread(&parts, sizeof parts, 1, file) != 1 || parts != 2 + 2 * std::uint64_t(columns)) return nullptr;
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(parts));
    if (std::fread(sizes.data(), sizeof(std::uint64_t), sizes.size(), file) != sizes.size()) return nullptr;
    const long at = std::ftell(file);
    if (at < 0 || std::uint64_t(at) > std::uint64_t(st.st_size)) return nullptr;
    std::uint64_t left = std::uint64_t(st.st_size) - std::uint64_t(at);
    std::vector<off_t> offsets;
    for (std::uint64_t size : sizes) {
        if (size > left) return nullptr;
        offsets.push_back(off_t(std::uint64_t(st.st_size) - left));
        left -= size;
    }
    const off_t end = off_t(std::uint64_t(st.st_size) - left);

    // What each part unpacks to: exactly, or (the buckets) within bounds; known from the rows.
    const std::uint64_t baseBuckets = ceilDiv(rows, baseRows), fineBuckets = ceilDiv(rows, baseRows * fanout);
    const std::uint64_t pages = ceilDiv(rows, pageRows);
    std::uint64_t startsBytes = 0;
    if (__builtin_mul_overflow(pages > 0 ? pages - 1 : 0, 2 * std::uint64_t(columns), &startsBytes)) return nullptr;
    const auto fits = [&](std::size_t part, unsigned long long size) {
        if (part == 0) return size == 16 * baseBuckets;
        if (part == 1) return size == startsBytes;
        if (part < 2 + columns) return size >= fineBuckets && size - fineBuckets <= 16 * fineBuckets && size % 4 == fineBuckets % 4;
        return size == statsRecordBytes * pages;
    };

    auto index = std::make_unique<RecordingIndex>(columnNames, BaseLevel::OnDemand);
    index->rows_ = rows;
    index->counts_ = counts;
    index->building_.clear();
    RecordingIndex& x = *index;
    const int fd = fileno(file);
    // Each thread reads and unpacks its parts into buffers of its own that it keeps for its next
    // part: fresh buffers for every part would cost their page faults again every time.
    const auto unpackPart = [&](std::size_t part) {
        const std::size_t packedBytes = static_cast<std::size_t>(sizes[part]);
        char* packed = threadBuffer(0, packedBytes);
        if (!readAt(fd, packed, packedBytes, offsets[part])) return false;
        const unsigned long long size = ZSTD_getFrameContentSize(packed, packedBytes);
        if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || !fits(part, size)) return false;
        char* raw = threadBuffer(1, static_cast<std::size_t>(size));
        const std::size_t got = ZSTD_decompress(raw, static_cast<std::size_t>(size), packed, packedBytes);
        if (ZSTD_isError(got) || got != size) return false;
        // Room for the numbers, with what aligning each array of them may take.
        const std::size_t room = static_cast<std::size_t>(size) + 64 * 8;
        Unpacked in{raw, static_cast<std::size_t>(size), threadBuffer(2, room), room};
        if (part == 0) {
            TimeSteps steps;
            if (!steps.get(in, static_cast<std::size_t>(2 * baseBuckets))) return false;
            Level& base = x.levels_[0];
            const std::size_t n = static_cast<std::size_t>(baseBuckets);
            base.firstTimes.appendWith(n, [](SampleRow*, std::size_t, std::size_t) {});
            base.lastTimes.appendWith(n, [](SampleRow*, std::size_t, std::size_t) {});
            for (std::size_t b = 0; b < n; ++b) {
                base.firstTimes[b] = steps.next(2 * b);
                base.lastTimes[b] = steps.next(2 * b + 1);
                if (b % basePerPage == 0) x.pageTimes_.push_back(base.firstTimes[b]);
            }
            return true;
        }
        if (part == 1) {
            Numbers<std::uint16_t> n;
            if (!in.planes(n, static_cast<std::size_t>(startsBytes / 2))) return false;
            const std::size_t p = static_cast<std::size_t>(pages);
            x.pageStarts_.appendWith(p * columns, [](std::uint64_t* out, std::size_t, std::size_t k) {
                std::fill(out, out + k, std::uint64_t(0));
            });
            // Sums of the counts, column by column, none past the column's values.
            for (std::size_t c = 0; c < columns; ++c) {
                std::uint64_t start = 0;
                for (std::size_t page = 1; page < p; ++page) {
                    const std::uint16_t d = n[c * (p - 1) + page - 1];
                    if (d > pageRows) return false;
                    start += d;
                    x.pageStarts_[page * columns + c] = start;
                }
                if (start > counts[c]) return false;
            }
            return true;
        }
        if (part < 2 + columns) {
            const std::size_t c = part - 2;
            const std::size_t n = static_cast<std::size_t>(fineBuckets);
            const auto* flags = reinterpret_cast<const std::uint8_t*>(in.p);
            std::size_t ones = 0, pairs = 0, numbers = 0;
            for (std::size_t b = 0; b < n; ++b) {
                const std::uint8_t f = flags[b];
                if (f & ~std::uint8_t(HasValue | HasNumber | HasNaN | oneValue)) return false;
                if ((f & (HasNumber | HasNaN | oneValue)) && !(f & HasValue)) return false;
                if (!(f & HasValue)) continue;
                if (f & oneValue) {
                    ++ones;
                } else {
                    ++pairs;
                    numbers += (f & HasNumber) != 0;
                }
            }
            in.p += n;
            in.left -= n;
            if (in.left != 4 * (ones + 2 * pairs + 2 * numbers)) return false;
            Numbers<float> one, firsts, lasts, mins, maxs;
            if (!in.planes(one, ones) || !in.planes(firsts, pairs) || !in.planes(lasts, pairs) ||
                !in.planes(mins, numbers) || !in.planes(maxs, numbers))
                return false;
            Level& level = x.levels_[1];
            std::size_t o = 0, q = 0, m = 0;
            level.buckets[c].appendWith(n, [&](Bucket* out, std::size_t from, std::size_t k) {
                for (std::size_t b = from; b < from + k; ++b) {
                    const std::uint8_t f = flags[b];
                    Bucket bucket;
                    if (f & oneValue) {
                        bucket.first = bucket.last = one[o++];
                        if (f & HasNumber) bucket.min = bucket.max = bucket.first;
                    } else if (f & HasValue) {
                        bucket.first = firsts[q];
                        bucket.last = lasts[q++];
                        if (f & HasNumber) {
                            bucket.min = mins[m];
                            bucket.max = maxs[m++];
                        }
                    }
                    out[b - from] = bucket;
                }
            });
            level.flags[c].appendWith(n, [&](std::uint8_t* out, std::size_t from, std::size_t k) {
                for (std::size_t b = from; b < from + k; ++b) out[b - from] = std::uint8_t(flags[b] & ~oneValue);
            });
            return true;
        }
        const std::size_t c = part - 2 - columns;
        const std::size_t p = static_cast<std::size_t>(pages);
        Numbers<double> means, m2s;
        Numbers<std::uint16_t> n[6];
        Numbers<float> values[4];
        TimeSteps times[4];
        bool ok = in.planes(means, p) && in.planes(m2s, p);
        for (auto& v : n) ok = ok && in.planes(v, p);
        for (auto& v : values) ok = ok && in.planes(v, p);
        for (auto& t : times) ok = ok && t.get(in, p);
        if (!ok) return false;
        x.stats_[0][c].appendWith(p, [&](ValueStats* out, std::size_t from, std::size_t count) {
            for (std::size_t k = from; k < from + count; ++k) {
                ValueStats s;
                s.mean = means[k];
                s.m2 = m2s[k];
                s.finite = n[0][k];
                s.positiveInfinite = n[1][k];
                s.negativeInfinite = n[2][k];
                s.nan = n[3][k];
                s.rising = n[4][k];
                s.falling = n[5][k];
                s.min = values[0][k];
                s.max = values[1][k];
                s.first = values[2][k];
                s.last = values[3][k];
                s.minTime = times[0].next(k);
                s.maxTime = times[1].next(k);
                s.firstTime = times[2].next(k);
                s.lastTime = times[3].next(k);
                out[k - from] = s;
            }
        });
        return true;
    };
    std::vector<char> ok(sizes.size(), 0);
    runInParallel(sizes.size(), [&](std::size_t part) { ok[part] = unpackPart(part); });
    releaseThreadBuffers();
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return nullptr;
    index->buildLevels();
    index->buildStatsLevels();
    if (std::fseek(file, long(end), SEEK_SET) != 0) return nullptr;
    return index;
}
