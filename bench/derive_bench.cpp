// Derived columns over blocks of merged rows as the converter streams them: DerivedColumns::extend
// (the block copied with the derived column appended, muParser's bulk evaluation, sample-and-hold)
// per block of 16 channels, every row full (aligned) or one value per row (interleaved).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "derive/derived_columns.h"

namespace {

constexpr std::size_t kChannels = 16;

void BM_DeriveExtend(benchmark::State& state) {
    const std::size_t capacity = std::size_t(state.range(0));
    const bool interleaved = state.range(1) != 0;
    std::vector<unsigned char> bytes(RowBlockView::bytes(capacity, kChannels));
    const RowTarget t = RowTarget::at(bytes.data(), kChannels, capacity);
    for (std::size_t r = 0; r < capacity; ++r) {
        t.times[r] = {std::uint32_t(1767225600 + r / 10000), std::uint32_t(r % 10000 * 100000)};
        for (std::size_t c = 0; c < kChannels; ++c) {
            if (interleaved && r % kChannels != c) continue;
            t.values[c][r] = std::sin(0.001F * float(r + c));
            t.has[c][r / 64] |= std::uint64_t(1) << (r % 64);
        }
    }
    std::vector<std::string> names;
    for (std::size_t c = 0; c < kChannels; ++c) names.push_back("1!ch" + std::to_string(c + 1));
    DerivedColumns columns({parseDerivedDefinition("d=\"1!ch1\" - \"1!ch9\"")}, names);
    const RowBlockView block = RowBlockView::at(bytes.data(), capacity, kChannels, capacity);
    for (auto _ : state) benchmark::DoNotOptimize(columns.extend(block).values);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(capacity));
    state.SetLabel(interleaved ? "rows, interleaved" : "rows, aligned");
}
// Blocks of about 4 MiB, as the reader process hands them over.
BENCHMARK(BM_DeriveExtend)->Args({60000, 0})->Args({60000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
