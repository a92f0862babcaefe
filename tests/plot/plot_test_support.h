// Tables and window set-up shared by the plot and table-view tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/mainwindow.h"
#include "table/sample_table.h"

class QCPGraph;
class QCustomPlot;

struct Cell {
    std::uint32_t seconds;
    std::uint32_t nanoseconds;
    std::string channel;
    float value;
};

// A finished table holding exactly the given cells.
SampleTable tableOf(const std::vector<Cell>& cells);

// Channels named by the given names, each with a value in every one of rows rows at 1 s steps;
// channel c's value in row r is 100 * c + r.
SampleTable denseTable(const std::vector<std::string>& names, int rows);

// A shown window of a fixed size, showing the given table.
struct PlotWindow {
    MainWindow window;
    explicit PlotWindow(SampleTable table);
    PlotWindow();
    QCustomPlot& plot();
    void selectCells(int top, int left, int bottom, int right);
    void selectColumn(int column);
    // Runs one of the window's slots by name, as the menus do.
    void run(const char* slot);
};

struct GraphPoints {
    std::string name;
    std::vector<double> keys;
    std::vector<double> values;
    bool operator==(const GraphPoints& o) const {
        return name == o.name && keys == o.keys && values == o.values;
    }
};
std::vector<GraphPoints> graphsOf(QCustomPlot& plot);
