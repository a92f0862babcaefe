// The plot pane: the QCustomPlot with Plot All and Plot Selected, the time axis and the cursor
// readout (PlotTools); a change of axis draws the last command again.
#pragma once

#include <QColor>
#include <QItemSelection>
#include <QList>
#include <QObject>
#include <QVector>
#include <functional>
#include <memory>

#include "import/channel_kind.h"
#include "plot/cursor_statistics.h"
#include "plot/plot_tools.h"

class DataSetModel;
class QAction;
class QCPAxisRect;
class QCPGraphData;
class QCPMarginGroup;
class QCustomPlot;
class QMenu;
class QSplitter;

// Colour of the k-th graph a plot command makes (k from 0); the palette repeats after 20.
QColor plotColour(int k);

class PlotPane : public QObject {
    Q_OBJECT
public:
    // The plot is hidden until the first command, which shows it and gives split the sizes.
    // PlotTools adds its entries to plotMenu. guard runs a redraw and reports its failure.
    PlotPane(QCustomPlot& plot, QSplitter& split, QList<int> sizes, QMenu& plotMenu,
             const DataSetModel& model, std::function<void(const std::function<void()>&)> guard);
    ~PlotPane() override;

    // Draws every channel, or only the selected cells of the table's view.
    void plot(bool selectedOnly, const QItemSelection& selection);
    // The table changed: there is no plot to draw again.
    void forget();
    // What each column of the table measures, for Stack by Kind; columns past the end are analog.
    void setChannelKinds(std::vector<ChannelKind> kinds) { kinds_ = std::move(kinds); }
    // Plot, Stack by Kind (off at start): analog, cold-junction and digital channels each in a
    // panel of their own, one above the other, sharing the time axis.
    QAction& stackAction() const { return *stack_; }
    // The panels of the last plot, top to bottom: the plot's own axis rectangle first.
    std::vector<QCPAxisRect*> panels() const;
    PlotTools& tools() const { return *tools_; }
    // The plot itself, and the splitter that shares its column with the sample table.
    QCustomPlot& customPlot() const { return plot_; }
    QSplitter& splitter() const { return split_; }

    // With a recording read on demand: whether the graphs are drawn from its pyramid, and a fresh
    // pass over it for the current time range and width (the plot does this before each replot
    // that changed either).
    bool drawsLevelOfDetail() const { return lod_ != nullptr; }
    void refreshLevelOfDetail();

    // The exact statistics of every shown graph's channel over the rows between keys a and b (of
    // the rows the plot draws from); none without a plot. Throws OrvikError when rows cannot be
    // read.
    std::vector<ChannelStatistics> statisticsBetween(double a, double b) const;

private:
    struct Lod;
    // shown: whether each graph, in the order draw makes them, is shown (all where it is short).
    void draw(const PlotTools::Command& command, const std::vector<bool>& shown = {});
    // The steps of draw.
    void clearPlot();
    std::unique_ptr<Lod> planPoints(const PlotTools::Command& command) const;
    std::vector<QVector<QCPGraphData>> firstPoints(const Lod& lod) const;
    std::vector<QCPAxisRect*> makePanels(const std::vector<QVector<QCPGraphData>>& points);
    int makeGraphs(Lod& lod, std::vector<QVector<QCPGraphData>>& points, const std::vector<QCPAxisRect*>& panelOfKind,
                   const std::vector<bool>& shown);
    void readValuesAtTheCursor(const Lod& lod);
    ChannelKind kindOf(std::size_t c) const;
    void redrawLast();
    void removePanels();

    QCustomPlot& plot_;
    QSplitter& split_;
    QList<int> sizes_;
    const DataSetModel& model_;
    std::function<void(const std::function<void()>&)> guard_;
    PlotTools* tools_;  // child of this pane
    QAction* stack_;    // child of this pane
    std::vector<ChannelKind> kinds_;
    std::vector<QCPAxisRect*> extraPanels_;  // owned by the plot's layout
    QCPMarginGroup* margins_ = nullptr;      // lines up the panels' left edges
    std::unique_ptr<Lod> lod_;               // the last plot
};
