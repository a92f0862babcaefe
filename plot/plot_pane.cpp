// The plot pane: Plot All and Plot Selected draw the table's channels against time.
#include "plot/plot_pane.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSplitter>
#include <limits>

#include "common/orvik_error.h"
#include "common/parallel.h"
#include "plot/lod_points.h"
#include "plot/plot_cursor.h"
#include "plot/plot_navigation.h"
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
void setGraphData(QCPGraph& graph, QVector<QCPGraphData>& points) {
    bool strictlyIncreasing = true;
    for (int i = 1; i < points.size() && strictlyIncreasing; ++i)
        strictlyIncreasing = points[i - 1].key < points[i].key;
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

QVector<QCPGraphData> graphPoints(const std::vector<LodPoint>& points) {
    QVector<QCPGraphData> out(int(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) out[int(i)] = QCPGraphData(points[i].key, points[i].value);
    return out;
}

}  // namespace

// A plot: what each graph draws, and the range and width its points were taken for.
struct PlotPane::Lod {
    std::shared_ptr<RowSource> table;
    std::vector<std::vector<RowSpan>> spans;  // per channel; empty: every row
    // Per channel, the first and last rows it draws (the table's row count for none).
    std::vector<std::pair<std::size_t, std::size_t>> ends;
    bool selectedOnly = false;
    RowKeys keys;
    std::vector<std::size_t> channelOfGraph;
    double allLower = 0, allUpper = 0;
    // Each graph's points over every key at twice the width they were taken for, and at eight
    // times (taken when first needed).
    std::vector<std::vector<LodPoint>> whole, fine;
    int wholeWidth = -1, fineWidth = -1;

    QCPRange drawnRange;
    int drawnWidth = -1;

    const std::vector<RowSpan>* spansOf(std::size_t c) const { return selectedOnly ? &spans[c] : nullptr; }
    PixelColumns columns(const QCPRange& range, int width) const {
        return PixelColumns{range.lower, range.upper, std::max(width, 1), allLower, allUpper, std::max(width, 1)};
    }
    // Every graph's points over every key in columns columns.
    std::vector<std::vector<LodPoint>> pointsOverAll(int columns) const {
        const PixelColumns all = this->columns(QCPRange(allLower, allUpper), columns);
        std::vector<std::vector<LodPoint>> out(channelOfGraph.size());
        runInParallel(out.size(), [&](std::size_t g) {
            const std::size_t c = channelOfGraph[g];
            out[g] = lodPoints(*table, c, spansOf(c), keys, all);
        });
        return out;
    }
};

PlotPane::~PlotPane() = default;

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
    connect(&plot_, &QCustomPlot::beforeReplot, this, &PlotPane::refreshLevelOfDetail);
}

void PlotPane::refreshLevelOfDetail() {
    if (!lod_ || plot_.graphCount() != int(lod_->channelOfGraph.size())) return;
    const QCPRange range = plot_.xAxis->range();
    const int width = plot_.axisRect()->width();
    if (range == lod_->drawnRange && width == lod_->drawnWidth) return;
    lod_->drawnRange = range;
    lod_->drawnWidth = width;
    try {
        Lod& lod = *lod_;
        // Twice the columns of the plot over every key: any view of at least half the keys has
        // columns no narrower than these and draws from them; eight times, for a view of at least
        // an eighth, drawn from them about the view.
        const double keys = lod.allUpper - lod.allLower;
        if (lod.wholeWidth != width) {
            lod.whole = lod.pointsOverAll(2 * width);
            lod.wholeWidth = width;
            lod.fine.clear();
            lod.fineWidth = -1;
        }
        const bool all = range.size() * 2 >= keys;
        const bool fine = !all && range.size() * 8 >= keys;
        if (fine && lod.fineWidth != width) {
            lod.fine = lod.pointsOverAll(8 * width);
            lod.fineWidth = width;
        }
        const PixelColumns columns = lod.columns(range, width);
        // The graphs are independent: their points are taken on all cores.
        std::vector<QVector<QCPGraphData>> points(lod.channelOfGraph.size());
        runInParallel(points.size(), [&](std::size_t g) {
            const std::size_t c = lod.channelOfGraph[g];
            const std::vector<LodPoint>& whole = lod.whole[g];
            if (all) {
                points[g] = graphPoints(whole);
            } else if (fine) {
                // The fine points to a column beyond either edge, the coarse ones elsewhere.
                points[g] = graphPoints(spliced(whole, lod.fine[g], range.lower - columns.visibleWidth(),
                                                range.upper + columns.visibleWidth()));
            } else {
                points[g] = graphPoints(lodViewPoints(*lod.table, c, lod.spansOf(c), lod.keys, columns, whole));
            }
        });
        for (int g = 0; g < plot_.graphCount(); ++g) setGraphData(*plot_.graph(g), points[std::size_t(g)]);
    } catch (const OrvikError& e) {
        // Inside a replot: told once the replot is over, and the plot keeps what it drew.
        const QString message = QString::fromStdString(e.message());
        lod_.reset();
        tools_->cursor().setValueSource({});
        QMetaObject::invokeMethod(
            this, [this, message] { guard_([message] { throw OrvikError(message.toStdString()); }); },
            Qt::QueuedConnection);
    }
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
    PlotTools::Command command{selectedOnly, selectedOnly ? selection : QItemSelection(), model_.window()};
    draw(command);
    tools_->remember(std::move(command));
}

void PlotPane::forget() {
    tools_->forget();
    lod_.reset();
    tools_->cursor().setValueSource({});
}

void PlotPane::redrawLast() {
    guard_([this] {
        const auto& last = tools_->lastCommand();
        if (!last) return;
        // The same command makes the same graphs in the same order, stacked or not, on any time
        // axis: the ones hidden from the legend stay hidden.
        std::vector<bool> shown(std::size_t(plot_.graphCount()));
        for (int g = 0; g < plot_.graphCount(); ++g) shown[std::size_t(g)] = plot_.graph(g)->visible();
        draw(*last, shown);
    });
}

void PlotPane::draw(const PlotTools::Command& command, const std::vector<bool>& shown) {
    clearPlot();
    lod_.reset();
    tools_->cursor().setValueSource({});
    std::unique_ptr<Lod> lod = model_.source() ? planPoints(command) : nullptr;
    std::vector<QVector<QCPGraphData>> points = lod ? firstPoints(*lod) : std::vector<QVector<QCPGraphData>>();
    const std::vector<QCPAxisRect*> panelOfKind = makePanels(points);
    const int graphsMade = lod ? makeGraphs(*lod, points, panelOfKind, shown) : 0;
    // The time axis may have kept its range from before: the panels take it now.
    for (QCPAxisRect* panel : extraPanels_) panel->axis(QCPAxis::atBottom)->setRange(plot_.xAxis->range());
    if (lod) {
        lod_ = std::move(lod);
        readValuesAtTheCursor(*lod_);
        lod_->drawnRange = plot_.xAxis->range();
        lod_->drawnWidth = -1;  // taken again for the plot's own width at the replot below
    }
    tools_->plotted(lod_ && lod_->keys.origin && graphsMade > 0 ? lod_->keys.origin : std::nullopt);
    // The panels read time as the plot's own axis does, through its ticker (which plotted may have
    // just replaced), so that they get the same ticks, fitted once per replot.
    for (QCPAxisRect* panel : extraPanels_) panel->axis(QCPAxis::atBottom)->setTicker(plot_.xAxis->ticker());
    plot_.setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectPlottables);
    replot(plot_);
}

void PlotPane::clearPlot() {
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
}

std::unique_ptr<PlotPane::Lod> PlotPane::planPoints(const PlotTools::Command& command) const {
    auto lod = std::make_unique<Lod>();
    const RowSource& source = *model_.source();
    const std::size_t channels = source.channelCount(), rowCount = source.rowCount();
    lod->table = model_.source();
    lod->selectedOnly = command.selectedOnly;
    if (command.selectedOnly)
        lod->spans = selectedRowsByChannel(command.selection, channels, rowCount, command.window);
    // The first and last rows each channel draws, and the first of them all: keys counted from the
    // start are taken from its exact time stamp, not from absolute keys, which have lost the
    // nanoseconds already.
    lod->ends.assign(channels, {rowCount, rowCount});
    std::size_t originRow = rowCount;
    for (std::size_t c = 0; c < channels; ++c) {
        const auto first = firstValueRow(source, c, lod->spansOf(c));
        if (!first) continue;
        lod->ends[c] = {*first, *lastValueRow(source, c, lod->spansOf(c))};
        originRow = std::min(originRow, *first);
    }
    if (tools_->timeAxisMode() != TimeAxisMode::AbsoluteSeconds && originRow < rowCount)
        lod->keys.origin = source.row(originRow);
    bool any = false;
    for (std::size_t c = 0; c < channels; ++c) {
        if (lod->ends[c].first == rowCount) continue;
        const double lower = lod->keys(source.row(lod->ends[c].first));
        const double upper = lod->keys(source.row(lod->ends[c].second));
        lod->allLower = any ? std::min(lod->allLower, lower) : lower;
        lod->allUpper = any ? std::max(lod->allUpper, upper) : upper;
        any = true;
    }
    return lod;
}

std::vector<QVector<QCPGraphData>> PlotPane::firstPoints(const Lod& lod) const {
    // A few points per pixel column of every channel, from the pyramid; taken again whenever the
    // time range or the width changes (refreshLevelOfDetail).
    const std::size_t channels = lod.ends.size();
    const int width = std::max(plot_.axisRect()->width(), 400);
    const PixelColumns columns = lod.columns(QCPRange(lod.allLower, lod.allUpper), width);
    std::vector<QVector<QCPGraphData>> points(channels);
    runInParallel(channels, [&](std::size_t c) {
        if (lod.ends[c].first != lod.table->rowCount())
            points[c] = graphPoints(lodPoints(*lod.table, c, lod.spansOf(c), lod.keys, columns));
    });
    return points;
}

std::vector<QCPAxisRect*> PlotPane::makePanels(const std::vector<QVector<QCPGraphData>>& points) {
    // Stacked, each kind that has points gets a panel, in the order analog, cold junction,
    // digital; the first of them is the plot's own axis rectangle.
    std::vector<QCPAxisRect*> panelOfKind(3, nullptr);
    if (!stack_->isChecked()) return panelOfKind;
    bool present[3] = {false, false, false};
    for (std::size_t c = 0; c < points.size(); ++c)
        if (!points[c].isEmpty()) present[int(kindOf(c))] = true;
    QCustomPlot& plot = plot_;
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
    return panelOfKind;
}

int PlotPane::makeGraphs(Lod& lod, std::vector<QVector<QCPGraphData>>& points,
                         const std::vector<QCPAxisRect*>& panelOfKind, const std::vector<bool>& shown) {
    QCustomPlot& plot = plot_;
    std::vector<bool> panelHasGraph(3, false);
    int graphsMade = 0;
    for (std::size_t c = 0; c < points.size(); ++c) {
        if (points[c].isEmpty()) continue;
        QCPAxisRect* panel = panelOfKind[int(kindOf(c))];
        QCPGraph* graph = panel && panel != plot.axisRect()
                              ? plot.addGraph(panel->axis(QCPAxis::atBottom), panel->axis(QCPAxis::atLeft))
                              : plot.addGraph();
        const QColor colour = plotColour(graphsMade);
        graph->setPen(QPen(colour));
        graph->setName(QString::fromStdString(model_.channelNames()[c]));
        lod.channelOfGraph.push_back(c);
        graph->addToLegend();
        if (std::size_t(graphsMade) < shown.size() && !shown[std::size_t(graphsMade)]) setGraphShown(*graph, false);
        if (points[c].size() < markerLimit)
            graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, colour, colour, 6));
        setGraphData(*graph, points[c]);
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
    return graphsMade;
}

void PlotPane::readValuesAtTheCursor(const Lod& lod) {
    // The readout reads exact values at the cursor: each channel's last sample at or before it,
    // not the graphs' points.
    const Lod* at = &lod;
    tools_->cursor().setValueSource([at](int g, double key) -> std::optional<double> {
        try {
            const std::size_t c = at->channelOfGraph.at(std::size_t(g));
            const auto row = lastRowAtOrBefore(*at->table, at->keys, key);
            if (!row) return std::nullopt;
            const auto value = lastValueAtOrBefore(*at->table, c, at->spansOf(c), *row);
            return value ? std::optional<double>(double(*value)) : std::nullopt;
        } catch (const OrvikError&) {
            return std::nullopt;
        }
    });
}

std::vector<ChannelStatistics> PlotPane::statisticsBetween(double a, double b) const {
    std::vector<ChannelStatistics> out;
    if (!lod_) return out;
    const Lod& lod = *lod_;
    const RowRange rows = rowsBetweenKeys(*lod.table, lod.keys, a, b);
    for (int g = 0; g < plot_.graphCount() && std::size_t(g) < lod.channelOfGraph.size(); ++g) {
        const QCPGraph& graph = *plot_.graph(g);
        if (!graph.visible()) continue;
        const std::size_t c = lod.channelOfGraph[std::size_t(g)];
        ChannelStatistics channel;
        channel.name = graph.name();
        channel.colour = graph.pen().color();
        channel.digital = kindOf(c) == ChannelKind::Digital;
        channel.stats = statisticsWithin(*lod.table, c, rows.first, rows.end, lod.spansOf(c));
        channel.minKey = lod.keys(channel.stats.minTime);
        channel.maxKey = lod.keys(channel.stats.maxTime);
        out.push_back(std::move(channel));
    }
    return out;
}

ChannelKind PlotPane::kindOf(std::size_t c) const {
    return c < kinds_.size() ? kinds_[c] : ChannelKind::Analog;
}
