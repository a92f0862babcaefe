// The data CSV writer: value formatting against QTextStream value by value, and whole tables
// written with one thread and with every core.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QIODevice>
#include <QTextStream>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "export/data_csv.h"
#include "export/float_text.h"
#include "table/sample_table.h"

namespace {

// Scaled 24-bit integer samples (where exact ties are common) and floats of every magnitude.
std::vector<float> mixedValues(std::size_t n) {
    // The fixed seed gives every call the same sequence, so the QTextStream and the fast benchmark
    // format identical values and their times can be compared.
    std::mt19937 rng(42);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Odd places: the signed shift keeps the top 24 bits, -8388608 to 8388607, and dividing by
        // 16777216 gives -0.5 up to just under 0.5, each exact in a float. Even places: 0 to
        // 999.999 scaled by a power of two from -20 to 19.
        if (i % 2) v[i] = float(std::int32_t(rng()) >> 8) / float(1 << 24);
        else v[i] = float(std::ldexp(double(rng() % 1000000) / 1000.0, int(rng() % 40) - 20));
    }
    return v;
}

// Swallows what is written, counting it.
class NullDevice : public QIODevice {
public:
    // QIODevice refuses writes until it is open, so the constructor opens it and a fresh device
    // can be written to at once.
    NullDevice() { open(QIODevice::WriteOnly); }
    qint64 bytes = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        // Reporting the full size as taken means the writer never sees a short write or an error.
        bytes += size;
        return size;
    }
};

void BM_FloatText_QTextStream(benchmark::State& state) {
    const std::vector<float> values = mixedValues(1 << 16);
    for (auto _ : state) {
        NullDevice device;
        QTextStream stream(&device);
        for (float v : values) stream << ',' << v;
        // QTextStream buffers its text; without the flush the last part would be missing from both
        // the time and the byte count.
        stream.flush();
        benchmark::DoNotOptimize(device.bytes);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}
BENCHMARK(BM_FloatText_QTextStream)->Unit(benchmark::kMillisecond);

void BM_FloatText_Fast(benchmark::State& state) {
    const std::vector<float> values = mixedValues(1 << 16);
    // Room for a comma and kMaxFloatText characters per value, so the loop below advances without
    // a bounds check.
    std::vector<char> out(values.size() * (kMaxFloatText + 1));
    for (auto _ : state) {
        char* p = out.data();
        for (float v : values) {
            *p++ = ',';
            // The returned pointer is the end of the text, where the next comma goes.
            p = writeFloatText(v, p);
        }
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}
BENCHMARK(BM_FloatText_Fast)->Unit(benchmark::kMillisecond);

// 16 channels sharing time stamps at 10 kS/s, 4 M values.
const SampleTable& table() {
    // Built once, on the first call, and then shared; callers fetch it before their timing loop so
    // the building is not timed.
    static const SampleTable t = [] {
        SampleTable s;
        const std::vector<float> values = mixedValues(1000);
        // A block of 1000 samples at 10 kS/s lasts 100 ms, so ten blocks fill a second and follow
        // without a gap: block 37 starts at second 3 plus 700000000 ns. 16 x 250 x 1000 makes the
        // 4 M values.
        for (int c = 0; c < 16; ++c)
            for (int block = 0; block < 250; ++block)
                s.addFloatSamples(1798000000u + std::uint32_t(block / 10), std::uint32_t(block % 10) * 100000000u,
                                  "Card 1!ch" + std::to_string(c + 1), 10000.0, values.data(), 1000);
        s.finish();
        return s;
    }();
    return t;
}

std::int64_t valueCount(const SampleTable& t) {
    std::int64_t n = 0;
    for (std::size_t c = 0; c < t.channelCount(); ++c) n += std::int64_t(t.valueCount(c));
    return n;
}

void BM_WriteDataCsv(benchmark::State& state) {
    const SampleTable& t = table();
    DataCsvOptions options;
    options.threads = int(state.range(0));
    // Each pass writes the same table, so the last pass's size times the iterations is the total.
    qint64 bytes = 0;
    for (auto _ : state) {
        NullDevice device;
        writeDataCsv(t, device, options);
        bytes = device.bytes;
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * valueCount(t));
}
// Rates use wall-clock time, since the main thread's CPU time would leave out work done on other
// threads. hardware_concurrency may return 0 when unknown, hence the lower bound of 1.
BENCHMARK(BM_WriteDataCsv)
    ->Arg(1)
    ->Arg(int(std::max(1u, std::thread::hardware_concurrency())))
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole table through a QTextStream, value by value, as a plain Qt export would write it.
void BM_WriteDataCsv_QTextStream(benchmark::State& state) {
    const SampleTable& t = table();
    qint64 bytes = 0;
    for (auto _ : state) {
        NullDevice device;
        QTextStream s(&device);
        s << "Time";
        for (const auto& name : t.channelNames()) s << "," << QString::fromStdString(name);
        s << "\r\n";
        for (std::size_t r = 0; r < t.rowCount(); ++r) {
            s << QString::fromStdString(timeText(t.row(r)));
            for (std::size_t c = 0; c < t.channelCount(); ++c) {
                s << ",";
                // A missing value leaves the cell empty but keeps its comma, so later columns stay
                // in place.
                if (t.hasValue(r, c)) s << t.value(r, c);
            }
            s << "\r\n";
        }
        s.flush();
        bytes = device.bytes;
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * valueCount(t));
}
BENCHMARK(BM_WriteDataCsv_QTextStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
