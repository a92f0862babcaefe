/*
 * Builds sample tables, opens the main window on them and reads the plotted graphs back as plain
 * data. A test hands its table to PlotWindow, which sizes and shows the window before loading it.
 * The test then selects cells or runs slots, and compares what graphsOf returns.
 */
#include "tests/plot/plot_test_support.h"

#include <qcustomplot.h>

#include <QItemSelectionModel>
#include <QTableView>

#include "app/sample_view.h"

SampleTable tableOf(const std::vector<Cell>& cells) {
    SampleTable table;
    for (const Cell& c : cells) table.addValue(c.seconds, c.nanoseconds, c.channel, c.value);
    table.finish();
    return table;
}

// Fills one channel after the other, so the times start again at 0 for each; finish comes once,
// after the last value.
SampleTable denseTable(const std::vector<std::string>& names, int rows) {
    SampleTable table;
    for (std::size_t c = 0; c < names.size(); ++c)
        for (int r = 0; r < rows; ++r) table.addValue(std::uint32_t(r), 0, names[c], float(100 * c + r));
    table.finish();
    return table;
}

PlotWindow::PlotWindow() {
    // Small enough for the offscreen screen, so that menus open exactly where asked.
    window.resize(760, 560);
    window.show();
}

PlotWindow::PlotWindow(SampleTable table) : PlotWindow() {
    window.showTable(std::move(table));
}

QCustomPlot& PlotWindow::plot() {
    return window.plot().customPlot();
}

// Both corners are included, and the cells join what is already selected.
void PlotWindow::selectCells(int top, int left, int bottom, int right) {
    QTableView& view = window.samples().view();
    const QAbstractItemModel& m = *view.model();
    view.selectionModel()->select(QItemSelection(m.index(top, left), m.index(bottom, right)),
                                  QItemSelectionModel::Select);
}

void PlotWindow::selectColumn(int column) {
    QTableView& view = window.samples().view();
    // Row 0 stands for the whole column, so the table needs a row.
    view.selectionModel()->select(view.model()->index(0, column),
                                  QItemSelectionModel::Select | QItemSelectionModel::Columns);
}

void PlotWindow::run(const char* slot) {
    QMetaObject::invokeMethod(&window, slot);
}

// Copies the points, so a result outlives changes to the plot.
std::vector<GraphPoints> graphsOf(QCustomPlot& plot) {
    std::vector<GraphPoints> out;
    for (int g = 0; g < plot.graphCount(); ++g) {
        QCPGraph& graph = *plot.graph(g);
        GraphPoints p{graph.name().toStdString(), {}, {}};
        for (auto it = graph.data()->constBegin(); it != graph.data()->constEnd(); ++it) {
            p.keys.push_back(it->key);
            p.values.push_back(it->value);
        }
        out.push_back(std::move(p));
    }
    return out;
}
