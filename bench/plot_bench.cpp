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
#include "bench/process_memory.h"
#include "bench/shared_table.h"
#include "plot/plot_tools.h"
#include "ui_mainwindow.h"

namespace {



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
        added = std::max(added, bench::peakAdded([&] { window.plotChannels(false); }));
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
    const RowSource& table = *window.dataModel().source();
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

// One mouse move with the cursor readout on: the event as the plot gets it, the binary searches,
// the readout text and the redraw of the cursor layer; with repaint set, also the paint of the
// plot widget that follows on screen. The cursor sweeps the plot so every move lands elsewhere.
void BM_CursorMove(benchmark::State& state) {
    MainWindow& window = windowWith(state.range(0));
    QCustomPlot& plot = *window.form()->customPlot;
    window.plotChannels(false);
    plot.replot();
    window.plot().tools().cursorAction().setChecked(true);
    const bool repaint = state.range(1) != 0;
    if (state.range(2) != 0) {
        const QRect area = plot.axisRect()->rect();
        const QPoint at(area.left() + area.width() / 3, area.center().y());
        QMouseEvent press(QEvent::MouseButtonPress, at, plot.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, plot.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&plot, &press);
        QApplication::sendEvent(&plot, &release);
    }
    const QRect area = plot.axisRect()->rect();
    int x = area.left();
    for (auto _ : state) {
        x = x + 7 > area.right() ? area.left() : x + 7;
        const QPoint at(x, area.center().y());
        QMouseEvent move(QEvent::MouseMove, at, plot.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &move);
        if (repaint) plot.repaint();
    }
    window.plot().tools().cursorAction().setChecked(false);
    state.counters["graphs"] = plot.graphCount();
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
BENCHMARK(BM_CursorMove)
    ->ArgNames({"values", "repaint", "two_cursors"})
    ->Args({16000000, 0, 0})
    ->Args({16000000, 0, 1})
    ->Args({16000000, 1, 0})
    ->Args({16000000, 1, 1})
    ->Unit(benchmark::kMillisecond);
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
