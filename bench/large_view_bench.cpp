// The viewer on a recording larger than memory, on the offscreen platform:
//   bench_large_view [--on-demand] RECORDING.h5 [benchmark options]
// (--on-demand: opened as a recording too large to hold whatever its size)
// Reads the file once (the yardstick), opens it in the window (index and pyramid in one pass),
// Plot All, then times pan and zoom frames at several zooms and jumps of the table to far rows.
// Prints the open's time and the peak memory of the viewer and of its reader process. The index
// is cached as the viewer caches it (~/.cache/orvik): a second run opens from there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <qcustomplot.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <QEventLoop>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "app/mainwindow.h"
#include "app/sample_view.h"
#include "bench/process_memory.h"
#include "import/large_recording.h"
#include "plot/plot_pane.h"

namespace {

std::string recording;
bool onDemand = false;
std::unique_ptr<MainWindow> window;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Peak resident bytes of the reader process this one started.
std::size_t readerPeak() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "status");
        std::string line, name;
        long parent = -1;
        std::size_t peak = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line;
            if (line.rfind("PPid:", 0) == 0) parent = std::stol(line.substr(5));
            if (line.rfind("VmHWM:", 0) == 0) peak = std::stoull(line.substr(6)) * 1024;
        }
        if (parent == getpid() && name.find("orvik-read") != std::string::npos) return peak;
    }
    return 0;
}

double readOnce(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(std::size_t(4) << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
    return seconds(start);
}

void openOnce() {
    if (window) return;
    // ORVIK_BENCH_NO_READ=1: no read of the file first (it would push a cached index out of the
    // page cache before a second open is timed).
    const double read = qEnvironmentVariableIsSet("ORVIK_BENCH_NO_READ") ? 0.0 : readOnce(recording);
    window = std::make_unique<MainWindow>();
    if (onDemand) window->setLargeRecordingBytes(0);
    window->resize(1600, 1000);
    window->show();
    QEventLoop loop;
    bool succeeded = false;
    QObject::connect(window.get(), &MainWindow::importFinished, &loop, [&](bool ok) {
        succeeded = ok;
        loop.quit();
    });
    const auto start = std::chrono::steady_clock::now();
    if (window->importFile(QString::fromStdString(recording))) loop.exec();
    if (!succeeded) {
        std::fprintf(stderr, "the recording could not be opened\n");
        std::exit(1);
    }
    const double opened = seconds(start);
    const auto plotStart = std::chrono::steady_clock::now();
    window->plotChannels(false);
    window->plot().customPlot().replot();
    const double plotted = seconds(plotStart);
    const LargeRecording* large = window->largeRecording();
    std::printf("read once %.2f s; open %.2f s (%.2fx); Plot All %.3f s; rows %zu; on demand %s%s\n", read, opened,
                opened / read, plotted, large ? large->table->rowCount() : std::size_t(window->dataModel().rowCount()),
                large ? "yes" : "no", large && large->fromCache ? ", index from the cache" : "");
    std::printf("peak memory: viewer %.0f MiB, reader %.0f MiB\n", double(bench::statusBytes("VmHWM:")) / 1048576.0,
                double(readerPeak()) / 1048576.0);
    std::fflush(stdout);
}

// A frame of a drag: the time range moves by a tenth of its width, then the plot draws.
void BM_PanFrame(benchmark::State& state) {
    openOnce();
    QCustomPlot& plot = window->plot().customPlot();
    window->plotChannels(false);
    const QCPRange full = plot.xAxis->range();
    const double width = full.size() / double(state.range(0));
    double lower = full.lower + full.size() * 0.37;
    for (auto _ : state) {
        lower += width / 10;
        if (lower + width > full.upper) lower = full.lower;
        plot.xAxis->setRange(lower, lower + width);
        plot.replot();
    }
    state.counters["graphs"] = plot.graphCount();
    int points = 0;
    for (int g = 0; g < plot.graphCount(); ++g) points = std::max(points, plot.graph(g)->dataCount());
    state.counters["points_per_graph"] = points;
}

// A frame of a wheel zoom: in and out by a factor of 1.25 about the middle.
void BM_ZoomFrame(benchmark::State& state) {
    openOnce();
    QCustomPlot& plot = window->plot().customPlot();
    window->plotChannels(false);
    const QCPRange full = plot.xAxis->range();
    const double middle = full.lower + full.size() * 0.61;
    double width = full.size() / double(state.range(0));
    int step = 0;
    for (auto _ : state) {
        width = (step++ / 8) % 2 ? width * 1.25 : width / 1.25;
        plot.xAxis->setRange(middle - width / 2, middle + width / 2);
        plot.replot();
    }
}

// The table scrolled to a row far from the last one, and its cells drawn.
void BM_ScrollToRow(benchmark::State& state) {
    openOnce();
    QTableView& view = window->samples().view();
    std::mt19937 random(1);
    const int rows = window->dataModel().rowCount();
    for (auto _ : state) {
        const int row = int(random() % unsigned(rows));
        view.scrollTo(view.model()->index(row, 1), QAbstractItemView::PositionAtTop);
        view.viewport()->repaint();
    }
}

BENCHMARK(BM_PanFrame)->ArgName("zoom")->Arg(1)->Arg(100)->Arg(300)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZoomFrame)->ArgName("zoom")->Arg(1)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScrollToRow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    onDemand = argc == 3 && std::string(argv[1]) == "--on-demand";
    if (argc != 2 + onDemand) {
        std::fprintf(stderr, "usage: bench_large_view [--on-demand] RECORDING.h5 [benchmark options]\n");
        return 2;
    }
    recording = argv[1 + onDemand];
    benchmark::RunSpecifiedBenchmarks();
    window.reset();
    benchmark::Shutdown();
    return 0;
}
