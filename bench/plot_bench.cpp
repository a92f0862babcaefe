// Plot All on large tables, on the offscreen platform: the whole command, one replot of the full
// plot and of a zoomed-in range (what dragging and zooming cost per frame), and the literal
// keys/values/setData route for comparison.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

namespace {

std::size_t statusField(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            std::size_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

constexpr int channels = 16;

// 16 channels sampled together at 10 kS/s from a present-day time stamp: values / 16 shared rows.
SampleTable sharedTable(std::int64_t values) {
    SampleTable table;
    const std::int64_t perChannel = values / channels;
    constexpr int block = 1000;
    std::vector<float> samples(block);
    for (int c = 0; c < channels; ++c) {
        const std::string name = "Card 1!ch" + std::to_string(c + 1);
        for (std::int64_t start = 0; start < perChannel; start += block) {
            for (int i = 0; i < block; ++i)
                samples[std::size_t(i)] = float(c) + std::sin(float(start + i) * 0.001F * float(c + 1));
            const double t = double(start) / 10000.0;
            table.addFloatSamples(std::uint32_t(1798000000 + std::int64_t(t)),
                                  std::uint32_t((t - std::floor(t)) * 1e9), name, 10000.0, samples.data(),
                                  block);
        }
    }
    table.finish();
    return table;
}

// One window per table size, shown at a desktop size, kept across benchmarks (one at a time).
std::map<std::int64_t, std::unique_ptr<MainWindow>> windows;

MainWindow& windowWith(std::int64_t values) {
    auto& w = windows[values];
    if (!w) {
        windows.clear();  // one large table at a time
        auto& fresh = windows[values];
        fresh = std::make_unique<MainWindow>();
        fresh->resize(1600, 1000);
        fresh->show();
        fresh->showTable(sharedTable(values));
        return *fresh;
    }
    return *w;
}

void BM_PlotAll(benchmark::State& state) {
    MainWindow& window = windowWith(state.range(0));
    std::size_t added = 0;
    for (auto _ : state) {
        window.form()->customPlot->clearGraphs();
        const std::size_t base = statusField("VmRSS:");
        resetPeak();
        window.plotChannels(false);
        added = std::max(added, statusField("VmHWM:") - base);
    }
    state.counters["values"] = double(state.range(0));
    state.counters["peak_MB_added"] = double(added) / 1e6;
}

void BM_Replot(benchmark::State& state) {
    MainWindow& window = windowWith(state.range(0));
    QCustomPlot& plot = *window.form()->customPlot;
    window.plotChannels(false);
    const QCPRange full = plot.xAxis->range();
    const double zoom = double(state.range(1));
    plot.xAxis->setRange(full.lower, full.lower + full.size() / zoom);
    for (auto _ : state) plot.replot();
    state.counters["visible_values"] = double(state.range(0)) / zoom;
}

// The literal route: per channel a key and a value array filled row by row, then setData with the
// keys not declared sorted. For comparison only.
void BM_LiteralGraphs(benchmark::State& state) {
    MainWindow& window = windowWith(state.range(0));
    const SampleTable& table = window.dataModel().table();
    QCustomPlot plot;
    for (auto _ : state) {
        plot.clearGraphs();
        for (std::size_t c = 0; c < table.channelCount(); ++c) {
            QVector<double> keys, values;
            for (std::size_t r = 0; r < table.rowCount(); ++r) {
                if (!table.hasValue(r, c)) continue;
                keys.append(double(table.row(r).nanoseconds) / 1000000000.0 + double(table.row(r).seconds));
                values.append(double(table.value(r, c)));
            }
            plot.addGraph()->setData(keys, values, false);
        }
    }
}

BENCHMARK(BM_PlotAll)
    ->ArgName("values")
    ->Arg(4000000)
    ->Arg(16000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Replot)
    ->ArgNames({"values", "zoom"})
    ->Args({4000000, 1})
    ->Args({4000000, 100})
    ->Args({16000000, 1})
    ->Args({16000000, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_LiteralGraphs)->ArgName("values")->Arg(16000000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    windows.clear();
    benchmark::Shutdown();
    return 0;
}
