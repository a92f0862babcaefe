// Plot commands of the main window and the table view's context menu with its column commands.
#include "plot/mainwindow_plot.h"

#include <qcustomplot.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <limits>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "app/mainwindow.h"
#include "common/parallel.h"
#include "plot/plot_points.h"
#include "plot/plot_tools.h"
#include "ui_mainwindow.h"

namespace {

const char* const palette[] = {"#FFC312", "#C4E538", "#12CBC4", "#FDA7DF", "#ED4C67", "#F79F1F", "#A3CB38",
                               "#1289A7", "#D980FA", "#B53471", "#EE5A24", "#009432", "#0652DD", "#9980FA",
                               "#833471", "#EA2027", "#006266", "#1B1464", "#5758BB", "#6F1E51"};
constexpr int paletteSize = int(sizeof palette / sizeof palette[0]);

// Below this many points a graph gets circle markers. It also keeps scatter drawing off every large
// graph, which would otherwise walk all of its points on each replot.
constexpr int markerLimit = 16;

// QVector counts in int; a channel with more points fails in append, as it would in setData.
constexpr std::size_t maxGraphPoints = std::size_t(std::numeric_limits<int>::max()) / sizeof(QCPGraphData);

// QCustomPlot complains once per layer when asked to draw at zero size, as a hidden plot pane is.
// There is nothing to draw then, and the plot redraws itself as soon as it gets a size.
void replot(QCustomPlot& plot) {
    if (!plot.size().isEmpty()) plot.replot();
}

void setUpFrame(QCustomPlot& plot) {
    plot.xAxis->setLabel("Time");
    plot.legend->setVisible(true);
    QFont font = plot.legend->font();
    font.setPointSize(10);
    plot.legend->setFont(font);
    plot.legend->setWrap(8);
    // The first command moves the legend into its own cell; addElement would refuse later ones
    // anyway, but with a debug message each time.
    if (!plot.plotLayout()->hasElement(0, 1)) plot.plotLayout()->addElement(0, 1, plot.legend);
    plot.plotLayout()->setColumnStretchFactor(1, 0.001);
    plot.yAxis2->setVisible(false);
}

// Gives the graph the points exactly as setData(keys, values, false) would. Strictly increasing keys
// (the usual case: rows are in time order) are their own sorted order, so the sort is skipped and
// the vector is adopted without a copy. Equal keys (rows closer than a double resolves at large
// times) go through setData itself, so that its sort orders them as it always does.
void setGraphData(QCPGraph& graph, QVector<QCPGraphData>& points, bool strictlyIncreasing) {
    if (strictlyIncreasing) {
        graph.data()->set(points, true);
        return;
    }
    QVector<double> keys(points.size());
    QVector<double> values(points.size());
    for (int i = 0; i < points.size(); ++i) {
        keys[i] = points[i].key;
        values[i] = points[i].value;
    }
    points.clear();
    graph.setData(keys, values, false);
}

// Large graphs are written into fresh memory, and with 4 KiB pages the page faults cost more than the
// writing itself (several times more under virtualisation). Ask for huge pages for the buffer where
// the kernel grants them on request; elsewhere this does nothing.
void preferHugePages(QVector<QCPGraphData>& points) {
#ifdef __linux__
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    const std::size_t bytes = std::size_t(points.capacity()) * sizeof(QCPGraphData);
    if (bytes < 2 * hugePage) return;
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(points.data());
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(points);
#endif
}

}  // namespace

QColor plotColour(int k) {
    QColor colour;
    colour.setNamedColor(palette[k % paletteSize]);
    return colour;
}

void MainWindow::plotChannels(bool selectedOnly) {
    const QItemSelectionModel* selectionModel = ui->tableView->selectionModel();
    // Before the first import the view has no selection model: nothing is selected.
    PlotTools::Command command{
        selectedOnly, selectedOnly && selectionModel ? selectionModel->selection() : QItemSelection()};
    drawPlot(command);
    plotTools->remember(std::move(command));
}

void MainWindow::redrawLastPlot() {
    guarded(tr("Plot"), [this] {
        if (const auto& last = plotTools->lastCommand()) drawPlot(*last);
    });
}

void MainWindow::drawPlot(const PlotTools::Command& command) {
    const bool selectedOnly = command.selectedOnly;
    QCustomPlot& plot = *ui->customPlot;
    plot.clearGraphs();
    replot(plot);
    setUpFrame(plot);
    if (!plot.isVisible()) {
        // A pane hidden since the window was laid out has zero height, and showing it would make
        // QCustomPlot draw at that size (warning once per layer). Give it the height the splitter is
        // about to give it.
        if (plot.height() == 0) plot.resize(plot.width(), kSplitFirst);
        plot.setVisible(true);
        ui->rightSplit->setSizes({kSplitFirst, kSplitSecond});
    }

    const SampleTable& table = model.table();
    const std::size_t channels = table.channelCount();
    std::vector<std::vector<RowSpan>> selected;
    if (selectedOnly) selected = selectedRowsByChannel(command.selection, channels, table.rowCount());

    // Keys counted from the first plotted time stamp are taken from the exact time stamps, not
    // from absolute keys, which have lost the nanoseconds already.
    const bool fromStart = plotTools->timeAxisMode() != TimeAxisMode::AbsoluteSeconds;
    const std::size_t originRow = fromStart ? firstPlottedRow(table, selectedOnly ? &selected : nullptr) : 0;
    const SampleRow origin = originRow < table.rowCount() ? table.row(originRow) : SampleRow();

    // Collecting the points is most of the work on a large table (mostly first writes to fresh
    // memory), and the channels are independent: collect them on all cores, then make the graphs
    // here in channel order.
    struct Collected {
        QVector<QCPGraphData> points;
        bool strictlyIncreasing = true;
    };
    std::vector<Collected> collected(channels);
    runInParallel(channels, [&](std::size_t c) {
        const std::vector<RowSpan>* rows = selectedOnly ? &selected[c] : nullptr;
        Collected& out = collected[c];
        out.points.reserve(int(std::min<std::size_t>(plotPointBound(table, c, rows), maxGraphPoints)));
        preferHugePages(out.points);
        double lastKey = -std::numeric_limits<double>::infinity();
        const auto add = [&](double key, double value) {
            out.strictlyIncreasing = out.strictlyIncreasing && key > lastKey;
            lastKey = key;
            out.points.append(QCPGraphData(key, value));
        };
        if (fromStart)
            forEachPlotRow(table, c, rows,
                           [&](std::size_t r, double v) { add(relativeKey(table.row(r), origin), v); });
        else
            forEachPlotPoint(table, c, rows, add);
    });

    int graphsMade = 0;
    for (std::size_t c = 0; c < channels; ++c) {
        QVector<QCPGraphData>& points = collected[c].points;
        if (points.isEmpty()) continue;

        QCPGraph* graph = plot.addGraph();
        const QColor colour = plotColour(graphsMade);
        graph->setPen(QPen(colour));
        graph->setName(QString::fromStdString(table.channelNames()[c]));
        graph->addToLegend();
        if (points.size() < markerLimit)
            graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, colour, colour, 6));
        setGraphData(*graph, points, collected[c].strictlyIncreasing);
        graph->rescaleAxes(graphsMade > 0);
        ++graphsMade;
    }

    plotTools->plotted(fromStart && graphsMade > 0 ? std::optional<SampleRow>(origin) : std::nullopt);
    plot.setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectPlottables);
    replot(plot);
}

// Plotting allocates in proportion to the table: a failure is reported, not thrown into the event
// loop.
void MainWindow::on_actionPlot_All_triggered() {
    guarded(tr("Plot All"), [this] { plotChannels(false); });
}

void MainWindow::on_actionPlot_Selected_triggered() {
    guarded(tr("Plot Selected"), [this] { plotChannels(true); });
}

void MainWindow::showTable(SampleTable&& table) {
    ui->tableView->setModel(nullptr);
    plotTools->forget();
    model.setTable(std::move(table));
    ui->tableView->setModel(&model);
}

bool tableViewCovers(const QWidget& tableView, const QPoint& globalPos) {
    const QRect onScreen(tableView.mapToGlobal(QPoint(0, 0)), tableView.geometry().size());
    return onScreen.contains(globalPos);
}

TableMenu::TableMenu() = default;
TableMenu::TableMenu(TableMenu&&) noexcept = default;
TableMenu::~TableMenu() {
    menu.reset();
    actions.clear();
}

TableMenu buildTableMenu(MainWindow* window) {
    TableMenu m;
    m.menu = std::make_unique<QMenu>(window);
    const auto add = [&](const char* text, const char* slot) {
        m.actions.push_back(std::make_unique<QAction>(QString(text), window));
        QAction* action = m.actions.back().get();
        QObject::connect(action, SIGNAL(triggered()), window, slot);
        m.menu->addAction(action);
    };
    add("Hide Selected Columns", SLOT(hideColumns()));
    add("Unhide All Columns", SLOT(unhideColumns()));
    m.menu->addSeparator();
    add("Plot Selected Points", SLOT(on_actionPlot_Selected_triggered()));
    add("Plot All Points", SLOT(on_actionPlot_All_triggered()));
    return m;
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    if (!tableViewCovers(*ui->tableView, event->globalPos())) return;
    TableMenu menu = buildTableMenu(this);
    menu.menu->exec(event->globalPos());
}

void MainWindow::hideColumns() {
    const QItemSelectionModel* selectionModel = ui->tableView->selectionModel();
    if (!selectionModel) return;
    for (const QModelIndex& column : selectionModel->selectedColumns(0))
        ui->tableView->setColumnHidden(column.column(), true);
}

void MainWindow::unhideColumns() {
    const int channels = int(model.channelNames().size());
    for (int c = 0; c <= channels; ++c) ui->tableView->setColumnHidden(c, false);
}
