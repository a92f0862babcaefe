// The Parquet writer alone: blocks of merged rows, as the reader hands them over, to a device that
// swallows the bytes, with one thread and with every core; and the file's size against the plain
// floats and time stamps it holds. 16 channels sharing time stamps at 10 kS/s, a 24-bit
// converter's readings of slow signals with noise, 16 M values.
#include <benchmark/benchmark.h>

#include <QIODevice>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "export/parquet.h"
#include "table/stream_merge.h"

namespace {

class NullDevice : public QIODevice {
public:
    NullDevice() { open(QIODevice::WriteOnly); }
    qint64 bytes = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        bytes += size;
        return size;
    }
};

constexpr std::size_t kChannels = 16, kBlockRows = 50000, kBlocks = 20;

// The blocks' memory in the reader's layout, every cell present.
struct Blocks {
    std::vector<std::vector<unsigned char>> memory;
    std::vector<RowBlockView> views;
    Blocks() {
        std::mt19937 rng(5);
        std::uint64_t row = 0;
        for (std::size_t b = 0; b < kBlocks; ++b) {
            std::vector<unsigned char> m(RowBlockView::bytes(kBlockRows, kChannels));
            RowTarget target = RowTarget::at(m.data(), kChannels, kBlockRows);
            for (std::size_t r = 0; r < kBlockRows; ++r, ++row) {
                target.times[r] = SampleRow{std::uint32_t(1767225600 + row / 10000), std::uint32_t(row % 10000) * 100000};
                for (std::size_t c = 0; c < kChannels; ++c) {
                    const double v = std::sin(1e-3 * double(row) * double(c + 1)) + 1e-4 * double(rng() % 1000);
                    target.values[c][r] = float(std::round(v * (1 << 23)) / (1 << 23));
                    target.has[c][r >> 6] |= std::uint64_t(1) << (r & 63);
                }
            }
            views.push_back(RowBlockView::at(m.data(), kBlockRows, kChannels, kBlockRows));
            memory.push_back(std::move(m));
        }
    }
};

void BM_ParquetStream(benchmark::State& state) {
    static const Blocks blocks;
    std::vector<std::string> names;
    for (std::size_t c = 0; c < kChannels; ++c) names.push_back("ch" + std::to_string(c + 1));
    ParquetOptions options;
    options.threads = int(state.range(0));
    qint64 bytes = 0;
    for (auto _ : state) {
        NullDevice device;
        ParquetStream stream(names, device, options);
        for (const RowBlockView& block : blocks.views) stream.write(block);
        stream.finish();
        bytes = device.bytes;
    }
    const double plain = double(kBlocks * kBlockRows) * (8 + 4 * kChannels);
    state.counters["size_of_plain"] = double(bytes) / plain;
    state.SetItemsProcessed(state.iterations() * std::int64_t(kBlocks * kBlockRows * kChannels));
}
BENCHMARK(BM_ParquetStream)
    ->Arg(1)
    ->Arg(int(std::max(1u, std::thread::hardware_concurrency())))
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
