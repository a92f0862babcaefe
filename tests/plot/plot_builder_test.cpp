// Plot All and Plot Selected on real windows: graphs, colours, markers, frame, axes and the plot pane.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QSplitter>
#include <QTableView>

#include "app/sample_view.h"
#include "plot/plot_pane.h"
#include "plot/table_menu.h"
#include "tests/plot/plot_test_support.h"

namespace {

// The colour of the graph's line as upper-case "#RRGGBB". QColor::name gives lower-case hex
// digits, so without toUpper the literals in these tests would not match. HexRgb leaves the alpha
// out, so a transparency would go unnoticed here.
QString colourOf(const QCPGraph& g) {
    return g.pen().color().name(QColor::HexRgb).toUpper();
}

// Numbers start at 1, so names(3) gives ch1, ch2, ch3. Zero gives an empty list.
std::vector<std::string> names(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back("ch" + std::to_string(i));
    return out;
}

// Ten rows keep both graphs under the sixteen-point limit for markers, so the circles can be
// checked along with the colours.
TEST(PlotAll, TwoChannelsTakeTheFirstColoursAndMarkers) {
    PlotWindow w(denseTable({"A", "B"}, 10));
    w.window.plotChannels(false);
    QCustomPlot& p = w.plot();
    ASSERT_EQ(p.graphCount(), 2);
    EXPECT_EQ(colourOf(*p.graph(0)), "#FFC312");
    EXPECT_EQ(colourOf(*p.graph(1)), "#C4E538");
    for (int g = 0; g < 2; ++g) {
        const QCPGraph& graph = *p.graph(g);
        // A QPen made from a colour alone is solid and one pixel wide, so this fails on a change
        // of width or style as well as of colour.
        EXPECT_EQ(graph.pen(), QPen(graph.pen().color()));
        EXPECT_EQ(graph.scatterStyle().shape(), QCPScatterStyle::ssCircle);
        EXPECT_EQ(graph.scatterStyle().size(), 6);
        EXPECT_EQ(graph.scatterStyle().pen().color(), graph.pen().color());
        EXPECT_EQ(graph.scatterStyle().brush().color(), graph.pen().color());
        EXPECT_EQ(graph.scatterStyle().brush().style(), Qt::SolidPattern);
        EXPECT_EQ(graph.keyAxis(), p.xAxis);
        EXPECT_EQ(graph.valueAxis(), p.yAxis);
        EXPECT_TRUE(p.legend->hasItemWithPlottable(&graph));
    }
    EXPECT_EQ(p.legend->itemCount(), 2);
    EXPECT_EQ(graphsOf(p)[0].name, "A");
    EXPECT_EQ(graphsOf(p)[1].name, "B");
}

// Twenty colours are checked with twenty-one channels: the last one must come round to the first
// colour again. Two rows each are enough, as only the pens are looked at.
TEST(PlotAll, PaletteInOrderAndWrapping) {
    PlotWindow w(denseTable(names(21), 2));
    w.window.plotChannels(false);
    const QStringList expected{"#FFC312", "#C4E538", "#12CBC4", "#FDA7DF", "#ED4C67", "#F79F1F", "#A3CB38",
                               "#1289A7", "#D980FA", "#B53471", "#EE5A24", "#009432", "#0652DD", "#9980FA",
                               "#833471", "#EA2027", "#006266", "#1B1464", "#5758BB", "#6F1E51", "#FFC312"};
    // Has to be fatal: graph(g) returns null for an index past the end, and the loop below
    // dereferences it.
    ASSERT_EQ(w.plot().graphCount(), 21);
    for (int g = 0; g < 21; ++g) EXPECT_EQ(colourOf(*w.plot().graph(g)), expected[g]) << "graph " << g + 1;
}

// The limit is tried on both sides: 15 points still get circles, 16 get none. One point and 40
// points stand for the far ends.
TEST(PlotAll, MarkersOnlyBelowSixteenPoints) {
    const std::vector<std::pair<int, bool>> cases{{1, true}, {15, true}, {16, false}, {40, false}};
    for (const auto& [points, circles] : cases) {
        PlotWindow w(denseTable({"A"}, points));
        w.window.plotChannels(false);
        ASSERT_EQ(w.plot().graphCount(), 1);
        EXPECT_EQ(w.plot().graph(0)->data()->size(), points);
        EXPECT_EQ(w.plot().graph(0)->scatterStyle().shape(),
                  circles ? QCPScatterStyle::ssCircle : QCPScatterStyle::ssNone)
            << points << " points";
    }
}

// Five cells give four distinct times. A has no value at 1000.75 and B none at 1000.5 and 1001,
// and those rows must leave no point in the graph, neither zero nor NaN.
TEST(PlotAll, GapsAddNoPointsAndNanosecondsAreFractions) {
    // The fractions .5, .75 and .25 are exact in a double, so the keys can be compared for
    // equality: 1000 s and 500000000 ns must give exactly 1000.5.
    PlotWindow w(tableOf({{1000, 500000000, "A", 1},
                          {1000, 750000000, "B", 7},
                          {1001, 0, "A", 2},
                          {1002, 250000000, "A", 3},
                          {1002, 250000000, "B", 8}}));
    w.window.plotChannels(false);
    const auto graphs = graphsOf(w.plot());
    ASSERT_EQ(graphs.size(), 2u);
    EXPECT_EQ(graphs[0], (GraphPoints{"A", {1000.5, 1001, 1002.25}, {1, 2, 3}}));
    EXPECT_EQ(graphs[1], (GraphPoints{"B", {1000.75, 1002.25}, {7, 8}}));
}

// Each end of the ranges comes from a different point: x from 10 (A) to 15.5 (B), y from -3 (B) to
// 6 (A). C lies inside both, so a range taken from the first or last graph alone would fail, and
// so would a margin.
TEST(PlotAll, AxesSpanExactlyThePlottedData) {
    PlotWindow w(tableOf({{10, 0, "A", 5},
                          {12, 0, "A", 6},
                          {11, 0, "B", -3},
                          {15, 500000000, "B", 2},
                          {13, 0, "C", 4},
                          {14, 0, "C", 4.5f}}));
    // Far wider than the data, so a plot that only enlarged the present ranges, or left them
    // alone, would be noticed.
    w.plot().xAxis->setRange(-100, 100);
    w.plot().yAxis->setRange(-100, 100);
    w.window.plotChannels(false);
    EXPECT_EQ(w.plot().xAxis->range(), QCPRange(10, 15.5));
    EXPECT_EQ(w.plot().yAxis->range(), QCPRange(-3, 6));
}

TEST(PlotAll, FrameAndInteractions) {
    PlotWindow w(denseTable(names(3), 20));
    w.window.plotChannels(false);
    QCustomPlot& p = w.plot();
    EXPECT_EQ(p.xAxis->label(), "Time");
    EXPECT_EQ(p.yAxis->label(), "");
    EXPECT_TRUE(p.legend->visible());
    EXPECT_EQ(p.legend->font().pointSize(), 10);
    EXPECT_EQ(p.legend->wrap(), 8);
    // The legend has a layout cell of its own to the right of the axes. The tiny stretch factor of
    // its column leaves nearly all the spare width to the plot.
    EXPECT_EQ(p.plotLayout()->element(0, 1), p.legend);
    EXPECT_EQ(p.plotLayout()->columnStretchFactors().value(1), 0.001);
    EXPECT_FALSE(p.yAxis2->visible());
    // Compared as a whole number, so an interaction too many fails just like a missing one.
    EXPECT_EQ(int(p.interactions()), int(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectPlottables));
}

TEST(PlotAll, SecondRunRedrawsTheSameButLeavesLegendAndSplitter) {
    PlotWindow w(denseTable(names(3), 20));
    QCustomPlot& p = w.plot();
    // Hidden first, so that the command itself has to show the plot.
    p.setVisible(false);
    w.run("on_actionPlot_All_triggered");
    EXPECT_TRUE(p.isVisible());
    const auto first = graphsOf(p);
    // The cell's address and the element count are kept for the second run: adding the legend to
    // the layout again would change the count or the occupant of the cell.
    QCPLayoutElement* legendCell = p.plotLayout()->element(0, 1);
    const int layoutElements = p.plotLayout()->elementCount();
    ASSERT_EQ(legendCell, p.legend);

    QSplitter& split = w.window.plot().splitter();
    split.setSizes({300, 350});
    // Read back instead of using 300 and 350, because QSplitter fits the requested sizes to the
    // height it really has.
    const QList<int> userSizes = split.sizes();
    w.run("on_actionPlot_All_triggered");
    EXPECT_EQ(graphsOf(p), first);
    EXPECT_EQ(p.plotLayout()->element(0, 1), legendCell);
    EXPECT_EQ(p.plotLayout()->elementCount(), layoutElements);
    EXPECT_EQ(p.legend->itemCount(), 3);
    EXPECT_EQ(split.sizes(), userSizes);
}

// Counterpart of the test above: a plot still visible keeps the user's split, but one that was
// hidden in between comes back with the default, whatever the user had set before.
TEST(PlotAll, HiddenPlotIsShownWithTheDefaultSplit) {
    PlotWindow w(denseTable({"A"}, 5));
    QSplitter& split = w.window.plot().splitter();
    // The first plot shows the pane, the user drags the splitter, then an import hides the pane.
    w.window.plotChannels(false);
    // Deliberately far from the default, so that sizes left over from the drag cannot pass for it.
    split.setSizes({50, 400});
    w.plot().setVisible(false);
    w.window.plotChannels(false);
    EXPECT_TRUE(w.plot().isVisible());
    // 192 for the plot; the table view takes what the splitter's height leaves of the 600.
    const QList<int> sizes = split.sizes();
    ASSERT_EQ(sizes.size(), 2);
    // Makes sure the last check can hold: of more than 400 pixels, 192 go to the plot, and over
    // 208 less the splitter handle remain for the table.
    ASSERT_GT(split.height(), 400);
    EXPECT_EQ(sizes[0], 192);
    EXPECT_GT(sizes[1], 192);
}

// Column 0 holds the time, so 1 and 2 are all the channels of this table. Hiding a column changes
// the table's look, not what is plotted.
TEST(PlotAll, ChannelsWithHiddenColumnsArePlotted) {
    PlotWindow w(denseTable({"A", "B"}, 4));
    w.window.samples().view().setColumnHidden(1, true);
    w.window.samples().view().setColumnHidden(2, true);
    w.window.plotChannels(false);
    EXPECT_EQ(w.plot().graphCount(), 2);
}

// Going from five channels to one shows leftovers at once: graphs or legend entries that were only
// added to would number six.
TEST(PlotAll, ReplacesGraphsOfAnEarlierTable) {
    PlotWindow w(denseTable(names(5), 4));
    w.window.plotChannels(false);
    w.window.showTable(denseTable({"X"}, 3));
    w.window.plotChannels(false);
    const auto graphs = graphsOf(w.plot());
    ASSERT_EQ(graphs.size(), 1u);
    EXPECT_EQ(graphs[0].name, "X");
    EXPECT_EQ(w.plot().legend->itemCount(), 1);
}

TEST(PlotAll, DataIsWhatSetDataMakesOfTheKeysAndValues) {
    // At large times neighbouring rows can share a double key; the points must still come out as
    // setData(keys, values, false) orders them.
    std::vector<Cell> cells;
    // Near 1.7e9 s neighbouring doubles lie about 238 ns apart, so with steps of 37 ns some six
    // rows in a row fall on the same key. The values i % 7 differ between neighbours, which makes
    // a changed order among equal keys visible.
    for (std::uint32_t i = 0; i < 200; ++i) cells.push_back({1700000000u, i * 37u, "A", float(i % 7)});
    // The contrast to A: at 5 s a double easily tells steps of 1000 ns apart, so each of these
    // rows has a key of its own.
    for (std::uint32_t i = 0; i < 200; ++i) cells.push_back({5u, i * 1000u, "B", float(i)});
    const SampleTable table = tableOf(cells);
    QCustomPlot reference;
    for (std::size_t c = 0; c < table.channelCount(); ++c) {
        QVector<double> keys, values;
        for (std::size_t r = 0; r < table.rowCount(); ++r)
            if (table.hasValue(r, c)) {
                // The keys are compared for exact equality, so this sum has to round just as the
                // plot's own does. Rewriting the arithmetic, for example by adding up whole
                // nanoseconds first, could change the last bit and with it which rows share a key.
                keys.push_back(double(table.row(r).nanoseconds) / 1000000000.0 +
                               double(table.row(r).seconds));
                values.push_back(double(table.value(r, c)));
            }
        QCPGraph* g = reference.addGraph();
        g->setName(QString::fromStdString(table.channelNames()[c]));
        // False says the keys are not known to be sorted, so QCustomPlot sorts them. Points with
        // equal keys need not keep their row order in that sort, which is why the expected order
        // is produced by the same call and not written down.
        g->setData(keys, values, false);
    }
    PlotWindow w(tableOf(cells));
    w.window.plotChannels(false);
    EXPECT_EQ(graphsOf(w.plot()), graphsOf(reference));
}

TEST(PlotAll, NonAsciiNamesAreReadAsUtf8) {
    // The literal is split because a hex escape takes in every hex digit that follows: written
    // together, the C would become part of \xB0. The two bytes are the degree sign in UTF-8, and
    // read as Latin-1 they would give two characters.
    PlotWindow w(denseTable({"temp \xC2\xB0"
                             "C"},
                            3));
    w.window.plotChannels(false);
    ASSERT_EQ(w.plot().graphCount(), 1);
    EXPECT_EQ(w.plot().graph(0)->name(), QString::fromUtf8("temp \xC2\xB0"
                                                           "C"));
}

// Plot Selected over three channels A, B, C in 20 rows (columns 1, 2, 3).
struct SelectCase {
    // Also becomes the test's name, so it must stay unique after the name function below has
    // replaced spaces by underscores.
    const char* what;
    std::vector<std::array<int, 4>> cells;  // top, left, bottom, right
    std::vector<int> wholeColumns;
    // Hidden before anything is selected.
    std::vector<int> hiddenColumns;
    // In channel order, with no entry for a channel that has no selected cell.
    std::vector<GraphPoints> expected;
};

// Lets GoogleTest print the case by its text in a failure message, where it would otherwise dump
// the bytes of the struct.
void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << c.what;
}

class PlotSelected : public ::testing::TestWithParam<SelectCase> {};

// Hides columns, builds the selection and runs the menu command's slot. The rectangles add up: a
// case with three of them expects the cells of all three.
TEST_P(PlotSelected, DrawsExactlyTheSelectedCells) {
    PlotWindow w(denseTable({"A", "B", "C"}, 20));
    const SelectCase& c = GetParam();
    for (int col : c.hiddenColumns) w.window.samples().view().setColumnHidden(col, true);
    for (const auto& r : c.cells) w.selectCells(r[0], r[1], r[2], r[3]);
    for (int col : c.wholeColumns) w.selectColumn(col);
    w.plot().setVisible(false);
    w.run("on_actionPlot_Selected_triggered");
    EXPECT_TRUE(w.plot().isVisible());
    EXPECT_EQ(graphsOf(w.plot()), c.expected);
    // Colours go by the graph's position in the plot, not by the channel's column. With only A and
    // C selected, C is the second graph and takes the second colour, leaving no gap for B.
    for (std::size_t g = 0; g < c.expected.size(); ++g)
        EXPECT_EQ(colourOf(*w.plot().graph(int(g))), plotColour(int(g)).name().toUpper());
}

// Both ends are included: seq(0, 19, 100) gives the twenty values 100 to 119. The offset suits the
// dense table, where row r holds r in A, 100 + r in B and 200 + r in C.
std::vector<double> seq(int from, int to, double offset = 0) {
    std::vector<double> out;
    for (int i = from; i <= to; ++i) out.push_back(i + offset);
    return out;
}

// Selected time cells alone give no graph, as column 0 is not a channel. In the second-to-last
// case, cells of A in row 4 and of C in rows 5 and 6 give A the value 4 and C the values 205 and
// 206.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlotSelected,
    ::testing::Values(SelectCase{"nothing", {}, {}, {}, {}},
                      SelectCase{"time cells only", {{0, 0, 19, 0}}, {}, {}, {}},
                      SelectCase{"whole column", {}, {2}, {}, {{"B", seq(0, 19), seq(0, 19, 100)}}},
                      SelectCase{"cells of two channels in different rows",
                                 {{2, 1, 3, 1}, {7, 3, 7, 3}, {10, 3, 11, 3}},
                                 {},
                                 {},
                                 {{"A", {2, 3}, {2, 3}}, {"C", {7, 10, 11}, {207, 210, 211}}}},
                      SelectCase{"channel without selected cells uses no colour",
                                 {{4, 1, 4, 1}, {5, 3, 6, 3}},
                                 {},
                                 {},
                                 {{"A", {4}, {4}}, {"C", {5, 6}, {205, 206}}}},
                      SelectCase{
                          "hidden columns count",
                          {{0, 0, 1, 3}},
                          {},
                          {1, 3},
                          {{"A", {0, 1}, {0, 1}}, {"B", {0, 1}, {100, 101}}, {"C", {0, 1}, {200, 201}}}}),
    [](const auto& info) {
        std::string n = info.param.what;
        // Test names may hold only letters, digits and underscores: "time cells only" becomes
        // time_cells_only. The cast matters because isalnum is undefined for a negative char.
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(PlotSelected, NoGraphKeepsTheAxesWhereTheyWere) {
    PlotWindow w(denseTable({"A"}, 5));
    w.window.plotChannels(false);
    const QCPRange x = w.plot().xAxis->range(), y = w.plot().yAxis->range();
    // True plots the selected cells only, and nothing is selected. With no data to span, the
    // ranges of the earlier plot have to remain.
    w.window.plotChannels(true);
    EXPECT_EQ(w.plot().graphCount(), 0);
    EXPECT_EQ(w.plot().xAxis->range(), x);
    EXPECT_EQ(w.plot().yAxis->range(), y);
}

// A fresh window for each command, so the second does not find a frame drawn by the first.
TEST(BeforeImport, BothCommandsDrawAnEmptyFrame) {
    for (const char* slot : {"on_actionPlot_All_triggered", "on_actionPlot_Selected_triggered"}) {
        PlotWindow w;
        // The condition this test is about: a view without a model has no selection model, and
        // Plot Selected must cope with the null pointer.
        ASSERT_EQ(w.window.samples().view().selectionModel(), nullptr);
        w.plot().setVisible(false);
        w.run(slot);
        QCustomPlot& p = w.plot();
        EXPECT_TRUE(p.isVisible()) << slot;
        EXPECT_EQ(p.graphCount(), 0) << slot;
        EXPECT_EQ(p.xAxis->label(), "Time") << slot;
        EXPECT_EQ(p.plotLayout()->element(0, 1), p.legend) << slot;
        EXPECT_EQ(p.legend->itemCount(), 0) << slot;
    }
}

}  // namespace
