// The plot pane: Plot All and Plot Selected draw the table's channels against time.
#include "plot/plot_pane.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSplitter>
#include <limits>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "common/parallel.h"
#include "plot/plot_points.h"
#include "table/dataset_model.h"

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

PlotPane::PlotPane(QCustomPlot& plot, QSplitter& split, QList<int> sizes, QMenu& plotMenu,
                   const DataSetModel& model, std::function<void(const std::function<void()>&)> guard)
    : QObject(&plot),
      plot_(plot),
      split_(split),
      sizes_(std::move(sizes)),
      model_(model),
      guard_(std::move(guard)) {
    tools_ = new PlotTools(*this, plotMenu, plot_, [this] { redrawLast(); });
    stack_ = plotMenu.addAction(QCoreApplication::translate("MainWindow", "Stack by Kind"));
    stack_->setObjectName("actionStack_by_Kind");
    stack_->setCheckable(true);
    connect(stack_, &QAction::toggled, this, [this] {
        if (plot_.isVisible()) redrawLast();
    });
}

std::vector<QCPAxisRect*> PlotPane::panels() const {
    std::vector<QCPAxisRect*> all{plot_.axisRect()};
    all.insert(all.end(), extraPanels_.begin(), extraPanels_.end());
    return all;
}

void PlotPane::removePanels() {
    for (QCPAxisRect* panel : extraPanels_) plot_.plotLayout()->remove(panel);
    extraPanels_.clear();
    plot_.plotLayout()->simplify();
    if (margins_) {
        plot_.axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, nullptr);
        delete margins_;
        margins_ = nullptr;
    }
}

void PlotPane::plot(bool selectedOnly, const QItemSelection& selection) {
    PlotTools::Command command{selectedOnly, selectedOnly ? selection : QItemSelection()};
    draw(command);
    tools_->remember(std::move(command));
}

void PlotPane::forget() {
    tools_->forget();
}

void PlotPane::redrawLast() {
    guard_([this] {
        if (const auto& last = tools_->lastCommand()) draw(*last);
    });
}

void PlotPane::draw(const PlotTools::Command& command) {
    const bool selectedOnly = command.selectedOnly;
    QCustomPlot& plot = plot_;
    plot.clearGraphs();
    removePanels();
    replot(plot);
    setUpFrame(plot);
    if (!plot.isVisible()) {
        // A pane hidden since the window was laid out has zero height, and showing it would make
        // QCustomPlot draw at that size (warning once per layer). Give it the height the splitter is
        // about to give it.
        if (plot.height() == 0) plot.resize(plot.width(), sizes_.value(0));
        plot.setVisible(true);
        split_.setSizes(sizes_);
    }

    const SampleTable& table = model_.table();
    const std::size_t channels = table.channelCount();
    std::vector<std::vector<RowSpan>> selected;
    if (selectedOnly) selected = selectedRowsByChannel(command.selection, channels, table.rowCount());

    // Keys counted from the first plotted time stamp are taken from the exact time stamps, not
    // from absolute keys, which have lost the nanoseconds already.
    const bool fromStart = tools_->timeAxisMode() != TimeAxisMode::AbsoluteSeconds;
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

    // Stacked, each kind that has points gets a panel, in the order analog, cold junction,
    // digital; the first of them is the plot's own axis rectangle.
    const auto kindOf = [this](std::size_t c) { return c < kinds_.size() ? kinds_[c] : ChannelKind::Analog; };
    std::vector<QCPAxisRect*> panelOfKind(3, nullptr);
    std::vector<bool> panelHasGraph(3, false);
    if (stack_->isChecked()) {
        bool present[3] = {false, false, false};
        for (std::size_t c = 0; c < channels; ++c)
            if (!collected[c].points.isEmpty()) present[int(kindOf(c))] = true;
        bool ownTaken = false;  // by the first kind present
        for (int k = 0; k < 3; ++k) {
            if (!present[k]) continue;
            if (!ownTaken) {
                panelOfKind[k] = plot.axisRect();
                ownTaken = true;
                continue;
            }
            auto* panel = new QCPAxisRect(&plot);
            plot.plotLayout()->addElement(plot.plotLayout()->rowCount(), 0, panel);
            panel->axis(QCPAxis::atBottom)->setTicker(plot.xAxis->ticker());
            QCPAxis* keys = panel->axis(QCPAxis::atBottom);
            connect(plot.xAxis, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), keys,
                    QOverload<const QCPRange&>::of(&QCPAxis::setRange));
            connect(keys, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), plot.xAxis,
                    QOverload<const QCPRange&>::of(&QCPAxis::setRange));
            extraPanels_.push_back(panel);
            panelOfKind[k] = panel;
        }
        if (!extraPanels_.empty()) {
            margins_ = new QCPMarginGroup(&plot);
            plot.axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, margins_);
            for (QCPAxisRect* panel : extraPanels_) panel->setMarginGroup(QCP::msLeft | QCP::msRight, margins_);
        }
    }

    int graphsMade = 0;
    for (std::size_t c = 0; c < channels; ++c) {
        QVector<QCPGraphData>& points = collected[c].points;
        if (points.isEmpty()) continue;

        QCPAxisRect* panel = panelOfKind[int(kindOf(c))];
        QCPGraph* graph = panel && panel != plot.axisRect()
                              ? plot.addGraph(panel->axis(QCPAxis::atBottom), panel->axis(QCPAxis::atLeft))
                              : plot.addGraph();
        const QColor colour = plotColour(graphsMade);
        graph->setPen(QPen(colour));
        graph->setName(QString::fromStdString(table.channelNames()[c]));
        graph->addToLegend();
        if (points.size() < markerLimit)
            graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, colour, colour, 6));
        setGraphData(*graph, points, collected[c].strictlyIncreasing);
        if (stack_->isChecked()) {
            // A panel's values fit its own graphs; the time axis takes in every panel's.
            const int k = int(kindOf(c));
            graph->rescaleValueAxis(panelHasGraph[k]);
            panelHasGraph[k] = true;
            bool found = false;
            const QCPRange keys = graph->getKeyRange(found);
            if (found)
                plot.xAxis->setRange(graphsMade == 0 ? keys
                                                     : QCPRange(std::min(plot.xAxis->range().lower, keys.lower),
                                                                std::max(plot.xAxis->range().upper, keys.upper)));
        } else {
            graph->rescaleAxes(graphsMade > 0);
        }
        ++graphsMade;
    }
    // The time axis may have kept its range from before: the panels take it now.
    for (QCPAxisRect* panel : extraPanels_) panel->axis(QCPAxis::atBottom)->setRange(plot.xAxis->range());

    tools_->plotted(fromStart && graphsMade > 0 ? std::optional<SampleRow>(origin) : std::nullopt);
    plot.setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectPlottables);
    replot(plot);
}
