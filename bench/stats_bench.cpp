// Statistics between two places of a recording too large to hold, as the cursor readout asks for
// them:
//   bench_stats RECORDING.h5 [benchmark options]
// Opens RECORDING on demand with an index cache folder of its own (ORVIK_BENCH_CACHE, default
// a folder under /tmp), and prints the index's size (with and without the page statistics) against
// the file's, the cache file's size, the first open's time and the time of a second open from the
// cache. Times reading the index alone from the cache file, then the statistics of every column
// over 1 s, 1 h and the whole recording, each at random places (the rows found from the times, as
// the cursors give them), and checks them once over 1 s and 10 min against a straight pass.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <functional>
#include <random>

#include "import/index_cache.h"
#include "import/large_recording.h"
#include "table/range_statistics.h"

namespace {

std::string recording;
std::string cacheFolder;
std::shared_ptr<LargeRecording> opened;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::uint64_t fileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

void openOnce() {
    if (opened) return;
    const char* set = std::getenv("ORVIK_BENCH_CACHE");
    const std::string folder = set ? set : "/tmp/orvik-stats-bench-cache";
    cacheFolder = folder;
    std::filesystem::create_directories(folder);
    std::filesystem::remove(indexCacheFile(folder, recording));
    auto start = std::chrono::steady_clock::now();
    {
        auto first = openLargeRecording(std::make_shared<ReaderProcess>(), recording, {}, defaultImportBudget(), folder);
        std::printf("first open (index built): %.2f s\n", seconds(start));
    }  // the cache is written when it goes
    start = std::chrono::steady_clock::now();
    opened = openLargeRecording(std::make_shared<ReaderProcess>(), recording, {}, defaultImportBudget(), folder);
    std::printf("second open (%s): %.3f s\n", opened->fromCache ? "from the cache" : "NOT from the cache",
                seconds(start));
    const RecordingIndex& index = *opened->index;
    const double file = double(fileBytes(recording));
    const double cache = double(fileBytes(indexCacheFile(folder, recording)));
    const double all = double(index.memoryBytes()), stats = double(index.statsBytes());
    std::printf("file %.3f GB, %zu columns, %llu rows\n", file / 1e9, index.channelCount(),
                static_cast<unsigned long long>(index.rowCount()));
    std::printf("index in memory: %.1f MB without the page statistics, %.1f MB with them (x%.3f); %.2f %% of the file\n",
                (all - stats) / 1e6, all / 1e6, all / (all - stats), 100.0 * all / file);
    std::printf("cache file: %.1f MB, %.2f %% of the file\n", cache / 1e6, 100.0 * cache / file);
}

// Statistics of every column over spans of the given length in seconds (0: the whole recording)
// at random places. warm: the pages at the two ends already read, as the cursor readout has read
// them for the values at A and B (only the statistics are timed); else the rows are found and the
// ends read within the time.
void statistics(benchmark::State& state, bool warm) {
    openOnce();
    const RowSource& source = *opened->table;
    std::vector<std::size_t> columns(source.channelCount());
    for (std::size_t c = 0; c < columns.size(); ++c) columns[c] = c;
    const std::int64_t span = state.range(0) * nanosPerSecond;
    const std::int64_t begin = nanosSinceEpoch(source.row(0)), end = nanosSinceEpoch(source.row(source.rowCount() - 1));
    std::mt19937_64 random(1);
    const auto at = [](std::int64_t n) {
        return SampleRow{std::uint32_t(n / nanosPerSecond), std::uint32_t(n % nanosPerSecond)};
    };
    std::uint64_t values = 0;
    for (auto _ : state) {
        if (warm) state.PauseTiming();
        RowRange rows{0, source.rowCount()};
        if (span > 0) {
            const std::int64_t from = begin + std::int64_t(random() % std::uint64_t(std::max<std::int64_t>(1, end - begin - span)));
            rows = rowsBetween(source, at(from), at(from + span));
        }
        if (warm && rows.end > rows.first) {
            source.pin(rows.first / RecordingIndex::pageRows);
            source.pin((rows.end - 1) / RecordingIndex::pageRows);
        }
        if (warm) state.ResumeTiming();
        const auto stats = statisticsOver(source, columns, rows.first, rows.end);
        for (const ValueStats& s : stats) values += s.count() + s.nan;
        benchmark::DoNotOptimize(stats.data());
    }
    state.counters["values_per_range"] = double(values) / double(state.iterations());
}
void BM_Statistics(benchmark::State& state) { statistics(state, false); }
void BM_StatisticsAtReadPages(benchmark::State& state) { statistics(state, true); }
// The index taken from the cache file alone (its checksum checked, its parts unpacked, the upper
// levels made), without the reader's walk of the recording that a reopen does beside it.
void BM_IndexFromTheCache(benchmark::State& state) {
    openOnce();
    const std::string key = recordingKey(recording), file = indexCacheFile(cacheFolder, recording);
    for (auto _ : state) {
        CachedHead head;
        CacheFile cached = openIndexCache(file, key, head);
        if (!cached) {
            state.SkipWithError("no cache file");
            return;
        }
        const auto index = RecordingIndex::read(cached.get(), head.columns);
        if (!index) {
            state.SkipWithError("the cache file did not read back");
            return;
        }
        benchmark::DoNotOptimize(index.get());
    }
}
BENCHMARK(BM_IndexFromTheCache)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The statistics of every column over a range at a random place against a straight two-pass
// computation over the same rows read page by page (long double sums, then the squared deviations
// from that mean): counts, min and max with their times, first and last must be equal, the mean
// and the standard deviation agree to the counters' relative differences. Fails (skips with an
// error) on any difference beyond 1e-9. Run once per range: the straight pass reads every row.
void BM_StatisticsAgainstAStraightPass(benchmark::State& state) {
    openOnce();
    const RowSource& source = *opened->table;
    const std::size_t columns = source.channelCount();
    std::vector<std::size_t> all(columns);
    for (std::size_t c = 0; c < columns; ++c) all[c] = c;
    const std::int64_t span = state.range(0) * nanosPerSecond;
    const std::int64_t begin = nanosSinceEpoch(source.row(0)), end = nanosSinceEpoch(source.row(source.rowCount() - 1));
    std::mt19937_64 random(7);
    const std::int64_t from = begin + std::int64_t(random() % std::uint64_t(std::max<std::int64_t>(1, end - begin - span)));
    const auto at = [](std::int64_t n) {
        return SampleRow{std::uint32_t(n / nanosPerSecond), std::uint32_t(n % nanosPerSecond)};
    };
    const RowRange rows = rowsBetween(source, at(from), at(from + span));
    double worstMean = 0, worstStd = 0;
    std::uint64_t values = 0;
    for (auto _ : state) {
        const auto stats = statisticsOver(source, all, rows.first, rows.end);
        state.PauseTiming();
        struct Straight {
            long double sum = 0, squares = 0;
            std::uint64_t count = 0;
            float min = 0, max = 0, first = 0, last = 0;
            SampleRow minTime, maxTime;
        };
        std::vector<Straight> straight(columns);
        // Both passes over the rows of the range, page by page.
        const auto eachValue = [&](const std::function<void(std::size_t c, float v, const SampleRow& t)>& use) {
            for (std::size_t p = rows.first / RecordingIndex::pageRows;
                 rows.end > rows.first && p <= (rows.end - 1) / RecordingIndex::pageRows; ++p) {
                const auto page = source.pin(p);
                const std::size_t base = p * RecordingIndex::pageRows;
                const std::size_t r0 = std::max(rows.first, base) - base;
                const std::size_t r1 = std::min(rows.end, base + page->rows) - base;
                for (std::size_t c = 0; c < columns; ++c)
                    for (std::size_t r = r0; r < r1; ++r)
                        if (page->hasValue(r, c) && page->value(r, c) == page->value(r, c))
                            use(c, page->value(r, c), page->times[r]);
            }
        };
        eachValue([&](std::size_t c, float v, const SampleRow& t) {
            Straight& s = straight[c];
            if (s.count == 0) {
                s.min = s.max = s.first = v;
                s.minTime = s.maxTime = t;
            }
            if (v < s.min) s.min = v, s.minTime = t;
            if (v > s.max) s.max = v, s.maxTime = t;
            s.last = v;
            s.sum += v;
            ++s.count;
        });
        eachValue([&](std::size_t c, float v, const SampleRow&) {
            Straight& s = straight[c];
            const long double d = (long double)v - s.sum / (long double)s.count;
            s.squares += d * d;
        });
        const auto relative = [](long double a, long double b) {
            const long double scale = std::max(std::fabs(a), std::fabs(b));
            return scale == 0 ? 0.0 : double(std::fabs(a - b) / scale);
        };
        for (std::size_t c = 0; c < columns; ++c) {
            const Straight& s = straight[c];
            const ValueStats& v = stats[c];
            values += s.count;
            const bool same = v.count() == s.count &&
                              (s.count == 0 || (v.min == s.min && v.max == s.max && v.minTime == s.minTime &&
                                                v.maxTime == s.maxTime && v.first == s.first && v.last == s.last));
            if (!same) {
                state.SkipWithError(("column " + source.channelNames()[c] + ": count, extremes or ends differ").c_str());
                return;
            }
            if (s.count == 0) continue;
            worstMean = std::max(worstMean, relative(v.mean, s.sum / (long double)s.count));
            worstStd = std::max(worstStd, relative(v.standardDeviation(), std::sqrt(s.squares / (long double)s.count)));
        }
        state.ResumeTiming();
    }
    state.counters["values"] = double(values) / double(state.iterations());
    state.counters["worst_mean_rel"] = worstMean;
    state.counters["worst_std_rel"] = worstStd;
    if (worstMean > 1e-9 || worstStd > 1e-9) state.SkipWithError("mean or standard deviation differ beyond 1e-9");
}
BENCHMARK(BM_StatisticsAgainstAStraightPass)->Arg(1)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Statistics)->Arg(1)->Arg(3600)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticsAtReadPages)->Arg(1)->Arg(3600)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_stats RECORDING.h5 [benchmark options]\n");
        return 2;
    }
    recording = argv[1];
    benchmark::RunSpecifiedBenchmarks();
    opened.reset();
    return 0;
}
