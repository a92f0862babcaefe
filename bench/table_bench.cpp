// Building and finishing the sample table with the import's call pattern, and reading cells.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "table/sample_table.h"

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

}  // namespace

BENCHMARK_MAIN();
