// The analysis window's frames: a pan and a zoom step of 16 channels in 3 panels (what a drag or
// a wheel turn costs: new points for the view, autoscaled value axes, one replot), and adding a
// channel to a panel. On a table held whole of 16 channels at 10 kS/s, or on a recording:
//   bench_analysis [--on-demand] [RECORDING.h5] [benchmark options]
// (--on-demand: the recording is read on demand whatever its size, as a large one is).
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "analysis/analysis_window.h"
#include "app/mainwindow.h"
#include "bench/process_memory.h"
#include "bench/shared_table.h"
#include "common/user_dialogs.h"
#include "plot/plot_navigation.h"

namespace {

constexpr int channels = 16;
std::string recordingPath;
bool onDemand = false;

struct Session {
    std::unique_ptr<MainWindow> main;  // the import, for a recording file
    std::unique_ptr<UserDialogs> dialogs;
    std::shared_ptr<const OpenRecording> recording;
    std::unique_ptr<AnalysisWindow> window;
};
std::unique_ptr<Session> session;
std::int64_t sessionValues = -1;

// 16 channels in 3 panels (6, 5, 5) of a window at 1366 x 768.
AnalysisWindow& windowWith(std::int64_t values) {
    if (session && sessionValues == values) return *session->window;
    session.reset();
    session = std::make_unique<Session>();
    sessionValues = values;
    if (!recordingPath.empty()) {
        session->main = std::make_unique<MainWindow>();
        if (onDemand) session->main->setLargeRecordingBytes(0);
        bool done = false;
        QObject::connect(session->main.get(), &MainWindow::importFinished, [&](bool) { done = true; });
        session->main->openRecording(QString::fromStdString(recordingPath));
        while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        session->recording = std::shared_ptr<const OpenRecording>(session->main->recording(), [](const OpenRecording*) {});
    } else {
        auto recording = std::make_shared<OpenRecording>();
        recording->path = "bench.h5";
        recording->rows = std::make_shared<RowSource>(sharedTable(values));
        session->recording = recording;
    }
    session->window = std::make_unique<AnalysisWindow>(session->recording, session->dialogs);
    AnalysisWindow& w = *session->window;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.resize(1366, 768);
    w.show();
    QApplication::processEvents();
    const auto& all = w.channelModel().channels();
    QStringList names;
    for (std::size_t c = 0; c < all.size() && c < std::size_t(channels); ++c) names << all[c].name;
    w.addChannels(0, names.mid(0, 6));
    w.addChannels(w.addPanel(), names.mid(6, 5));
    w.addChannels(w.addPanel(), names.mid(11, 5));
    w.plot().replot();
    return w;
}

// One pan step of a fiftieth of the view, at a zoom of the whole recording / zoom.
void BM_AnalysisPan(benchmark::State& state) {
    AnalysisWindow& w = windowWith(state.range(0));
    QCustomPlot& plot = w.plot();
    w.navigation().fitAll();
    const QCPRange all = plot.xAxis->range();
    const double span = all.size() / double(state.range(1));
    double lower = all.lower + (all.size() - span) / 2;
    plot.xAxis->setRange(lower, lower + span);
    plot.replot();
    int step = 0;
    for (auto _ : state) {
        const double shift = span / 50 * ((step++ / 20) % 2 ? -1 : 1);
        lower += shift;
        plot.xAxis->setRange(lower, lower + span);
        plot.replot();
    }
    state.counters["graphs"] = plot.graphCount();
    state.counters["panels"] = w.panelCount();
}

// One wheel step in and out about the middle, from a zoom of the whole recording / zoom.
void BM_AnalysisZoom(benchmark::State& state) {
    AnalysisWindow& w = windowWith(state.range(0));
    QCustomPlot& plot = w.plot();
    w.navigation().fitAll();
    const QCPRange all = plot.xAxis->range();
    plot.xAxis->setRange(all.center() - all.size() / state.range(1) / 2, all.center() + all.size() / state.range(1) / 2);
    int step = 0;
    for (auto _ : state) {
        plot.xAxis->scaleRange((step++ / 4) % 2 ? 1.25 : 0.8);
        plot.replot();
    }
}

// Adding a channel to a panel until it is drawn (the panels are made again, the new channel's
// points taken), at the whole recording.
void BM_AnalysisAddChannel(benchmark::State& state) {
    AnalysisWindow& w = windowWith(state.range(0));
    w.navigation().fitAll();
    const QString name = w.channelModel().channels().back().name;
    std::size_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int t = 0; t < int(w.panel(2).traces.size()); ++t)
            if (w.panel(2).traces[std::size_t(t)].name == name) w.removeTrace(2, t);
        state.ResumeTiming();
        added = std::max(added, bench::peakAdded([&] {
            w.addChannels(2, {name});
            w.plot().replot();
        }));
    }
    state.counters["peak_MB_added"] = double(added) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int first = 1;
    if (argc > first && std::strcmp(argv[first], "--on-demand") == 0) onDemand = true, ++first;
    if (argc > first && argv[first][0] != '-') recordingPath = argv[first++];
    for (int i = first; i < argc; ++i) argv[i - first + 1] = argv[i];
    argc -= first - 1;
    const std::vector<std::int64_t> sizes = recordingPath.empty() ? std::vector<std::int64_t>{4000000, 16000000}
                                                                   : std::vector<std::int64_t>{0};
    for (const std::int64_t values : sizes) {
        for (const int zoom : {1, 10, 1000}) {
            benchmark::RegisterBenchmark("BM_AnalysisPan", BM_AnalysisPan)
                ->Args({values, zoom})->ArgNames({"values", "zoom"})->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_AnalysisZoom", BM_AnalysisZoom)
                ->Args({values, zoom})->ArgNames({"values", "zoom"})->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("BM_AnalysisAddChannel", BM_AnalysisAddChannel)
            ->Args({values})->ArgNames({"values"})->Unit(benchmark::kMillisecond)->Iterations(5);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    session.reset();
    benchmark::Shutdown();
    return 0;
}
