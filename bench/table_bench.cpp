// Building and finishing the sample table with the import's call pattern, reading cells, and the
// streaming merge of channels held in memory (one thread and a window on every core).
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "table/sample_table.h"
#include "table/stream_merge.h"

namespace {


// 16 channels x samplesPerChannel, blocks of 1,000 samples per call, channel after channel. With
// interleave, channel k runs at a rate a little off 10 kS/s, so almost no two channels share a stamp.
void build(SampleTable& table, std::int64_t samplesPerChannel, bool interleave) {
    constexpr int channels = 16;
    constexpr int block = 1000;
    std::vector<float> samples(block);
    for (int i = 0; i < block; ++i) samples[static_cast<std::size_t>(i)] = std::sin(i * 0.01F);
    for (int c = 0; c < channels; ++c) {
        const std::string name = "Card 1!ch" + std::to_string(c + 1);
        const double rate = interleave ? 10000.0 + 0.37 * (c + 1) : 10000.0;
        for (std::int64_t start = 0; start < samplesPerChannel; start += block) {
            const double t = static_cast<double>(start) / rate;
            const auto s = static_cast<std::uint32_t>(1798000000 + static_cast<std::int64_t>(t));
            const auto ns = static_cast<std::uint32_t>((t - std::floor(t)) * 1e9);
            table.addFloatSamples(s, ns, name, rate, samples.data(), block);
        }
    }
}

void BM_BuildAndFinish(benchmark::State& state) {
    const std::int64_t perChannel = state.range(0);
    const bool interleave = state.range(1) != 0;
    std::size_t peak = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        peak = bench::peakAdded([&] {
            SampleTable table;
            build(table, perChannel, interleave);
            table.finish();
            rows = table.rowCount();
            benchmark::DoNotOptimize(table.rowCount());
        });
    }
    const double values = 16.0 * static_cast<double>(perChannel);
    // Seconds per value, shown by the library with an SI prefix (n = nanoseconds).
    state.counters["time_per_value"] =
        benchmark::Counter(values, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peak_bytes_per_value"] = static_cast<double>(peak) / values;
    state.counters["budget_bytes_per_value"] = (6.0 * values + 8.0 * static_cast<double>(rows)) / values;
}
BENCHMARK(BM_BuildAndFinish)
    ->ArgNames({"per_channel", "interleave"})
    ->Args({250000, 0})
    ->Args({1000000, 0})
    ->Args({250000, 1})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_RandomCell(benchmark::State& state) {
    SampleTable table;
    build(table, 250000, state.range(0) != 0);
    table.finish();
    std::mt19937 rng(1);
    const std::size_t rows = table.rowCount();
    float sum = 0;
    for (auto _ : state) {
        const std::size_t r = rng() % rows;
        const std::size_t c = rng() % 16;
        if (table.hasValue(r, c)) sum += table.value(r, c);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RandomCell)->ArgNames({"interleave"})->Arg(0)->Arg(1);

// A channel in memory handed out in stretches of 64 Ki values, as the reader's reads of 256 KiB give.
class MemoryChannel : public ChannelStream {
public:
    MemoryChannel(const std::vector<SampleRow>& times, const std::vector<float>& values) : times_(times), values_(values) {}
    bool next(ChannelStretch& stretch) override {
        if (at_ >= values_.size()) return false;
        const std::size_t n = std::min<std::size_t>(values_.size() - at_, 65536);
        stretch = {times_.data() + at_, values_.data() + at_, n};
        at_ += n;
        return true;
    }

private:
    const std::vector<SampleRow>& times_;
    const std::vector<float>& values_;
    std::size_t at_ = 0;
};

// 16 channels x 1 M values merged into blocks of 56 Ki rows (the reader's 4 MiB block of 16
// columns). interleave: every channel off the others' stamps, a row per value; else all share them.
void BM_StreamMerge(benchmark::State& state) {
    constexpr std::size_t channels = 16, perChannel = 1000000, blockRows = 56000;
    const bool interleave = state.range(0) != 0;
    MergeOptions options;
    options.threads = unsigned(state.range(1));
    std::vector<std::vector<SampleRow>> times(channels);
    std::vector<std::vector<float>> values(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        const double rate = interleave ? 10000.0 + 0.37 * double(c + 1) : 10000.0;
        for (std::size_t i = 0; i < perChannel; ++i) {
            times[c].push_back(sampleTime(1798000000, interleave ? std::uint32_t(c) : 0, rate, std::int64_t(i)));
            values[c].push_back(float(i));
        }
    }
    std::uint64_t rows = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<ChannelStream>> streams;
        for (std::size_t c = 0; c < channels; ++c) streams.push_back(std::make_unique<MemoryChannel>(times[c], values[c]));
        StreamMerge merge(std::move(streams), {}, options);
        RowBlock block;
        while (merge.next(block, blockRows)) benchmark::DoNotOptimize(block.times.data());
        rows = merge.rows();
    }
    state.counters["rows"] = double(rows);
    state.counters["time_per_value"] = benchmark::Counter(double(channels * perChannel),
                                                          benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamMerge)
    ->ArgNames({"interleave", "threads"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
