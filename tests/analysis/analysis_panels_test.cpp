// The panels as the user fills and moves about in them: dropped channels, one colour per channel,
// one value axis per unit, the zoom history, autoscaling to what is visible, the value at a cursor
// (the last sample at or before it, never a later one), and the same points as the main plot.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <QXmlStreamReader>
#include <cmath>

#include "tests/fixture_writer.h"
#include "plot/plot_cursor.h"
#include "plot/plot_navigation.h"
#include "plot/plot_tools.h"
#include "tests/analysis/analysis_test_support.h"
#include "tests/plot/plot_test_support.h"

namespace {

// Volts, degrees and a digital word, 20 rows a second apart.
std::shared_ptr<OpenRecording> mixedUnits() {
    return recordingOf(denseTable({"a", "b", "t", "DIO1", "n"}, 20),
                       {{"a", "V"}, {"b", "V"}, {"t", "degC"}, {"DIO1", ""}, {"n", "A"}});
}

void drop(QWidget& target, const QMimeData& mime, const QPoint& at) {
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
    EXPECT_TRUE(event.isAccepted());
    QApplication::processEvents();
}

QStringList traceNames(const AnalysisWindow& w, int p) {
    QStringList out;
    for (const auto& t : w.panel(p).traces) out << t.name;
    return out;
}

TEST(AnalysisPanels, ChannelsDroppedOnAPanelJoinItAndMoveBetweenPanels) {
    AnalysisFixture w(mixedUnits());
    ChannelListModel& model = w->channelModel();
    const auto rowOf = [&](const char* name) {
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.channels()[std::size_t(r)].name == name) return model.index(r, 0);
        return QModelIndex();
    };
    std::unique_ptr<QMimeData> two(model.mimeData({rowOf("a"), rowOf("t")}));
    drop(w->plot(), *two, panelCentre(*w, 0));
    EXPECT_EQ(traceNames(*w, 0), (QStringList{"a", "t"}));
    EXPECT_EQ(w->plot().graphCount(), 2);

    // Dropped below the last panel's plot area... onto a new panel only when it is not empty.
    w->addPanel();
    std::unique_ptr<QMimeData> one(model.mimeData({rowOf("b")}));
    drop(w->plot(), *one, panelCentre(*w, 1));
    EXPECT_EQ(traceNames(*w, 1), (QStringList{"b"}));
    // A channel already in the panel is not added twice.
    drop(w->plot(), *one, panelCentre(*w, 1));
    EXPECT_EQ(traceNames(*w, 1), (QStringList{"b"}));

    // A legend row dragged to another panel moves there.
    QTreeWidget& legend = *w->panel(0).legend;
    std::unique_ptr<QMimeData> row(legend.model()->mimeData({legend.model()->index(1, 0)}));
    drop(w->plot(), *row, panelCentre(*w, 1));
    EXPECT_EQ(traceNames(*w, 0), (QStringList{"a"}));
    EXPECT_EQ(traceNames(*w, 1), (QStringList{"b", "t"}));

    // Something that is not channels is refused.
    QMimeData text;
    text.setText("a");
    QDragEnterEvent enter(panelCentre(*w, 0), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w->plot(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST(AnalysisPanels, AChannelKeepsItsColourInEveryPanelWhateverTheOrder) {
    AnalysisFixture w(mixedUnits());
    w->addChannels(0, {"t", "a"});
    w->addPanel();
    w->addChannels(1, {"a", "b", "t"});
    const auto colourOf = [&](int p, const QString& name) {
        for (const auto& t : w->panel(p).traces)
            if (t.name == name) return t.graph->pen().color();
        return QColor();
    };
    for (const char* name : {"a", "t"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(colourOf(0, name), colourOf(1, name));
        EXPECT_EQ(colourOf(0, name), w->channelModel().find(name)->colour);
    }
    EXPECT_NE(colourOf(1, "a"), colourOf(1, "b"));
    for (int g = 0; g < w->plot().graphCount(); ++g) EXPECT_EQ(w->plot().graph(g)->pen().width(), 2);
    // A digital channel is drawn as steps.
    w->addChannels(1, {"DIO1"});
    EXPECT_EQ(w->panel(1).traces.back().graph->lineStyle(), QCPGraph::lsStepLeft);
}

// A channel that swings between -1 and 1 from each row to the next, 40 000 rows a millisecond apart.
std::shared_ptr<OpenRecording> swinging() {
    std::vector<Cell> cells;
    for (std::uint32_t r = 0; r < 40000; ++r) cells.push_back({r / 1000, (r % 1000) * 1000000, "w", r % 2 ? 1.0f : -1.0f});
    return recordingOf(tableOf(cells), {{"w", "V"}}, 1000);
}

bool colourNear(const QImage& image, int x, int y, const QColor& colour) {
    for (int dy = -1; dy <= 1; ++dy)
        if (image.pixelColor(x, y + dy) == colour) return true;
    return false;
}

TEST(AnalysisPanels, ADenseChannelFillsEachPixelColumnFromItsLowestToItsHighestValue) {
    AnalysisFixture w(swinging());
    w->addChannels(0, {"w"});
    QCustomPlot& plot = w->plot();
    const QColor colour = w->channelModel().find("w")->colour;
    QCPAxis& values = *w->valueAxis(0, "V");
    QCPAxis& keys = *w->panel(0).rect->axis(QCPAxis::atBottom);
    // Zoomed out, zoomed in with many rows a pixel still, and panned there by small steps (the
    // points taken about the view serve several of them) and by a long way.
    const QCPRange all = keys.range();
    const std::vector<std::pair<double, double>> views{
        {all.lower, all.upper}, {12.0, 13.5}, {12.03, 13.53}, {12.09, 13.59}, {30.0, 31.5}};
    for (const auto& [from, to] : views) {
        SCOPED_TRACE(from);
        plot.xAxis->setRange(from, to);
        plot.replot();
        EXPECT_LT(values.range().lower, -1);
        EXPECT_GT(values.range().upper, 1);
        const QImage image = plot.toPixmap().toImage();
        const QRect area = w->panel(0).rect->rect();
        for (int x = area.left() + 3; x < area.right() - 3; x += 23) {
            SCOPED_TRACE(x);
            for (const double v : {-1.0, 0.0, 1.0})
                EXPECT_TRUE(colourNear(image, x, int(std::lround(values.coordToPixel(v))), colour)) << v;
            EXPECT_FALSE(colourNear(image, x, int(std::lround(values.coordToPixel(1.04))) - 3, colour));
        }
        // The graph reaches past both ends of the view.
        const auto& data = *w->panel(0).traces[0].graph->data();
        ASSERT_FALSE(data.isEmpty());
        EXPECT_LE(data.constBegin()->key, from);
        EXPECT_GE((data.constEnd() - 1)->key, to);
    }
}

TEST(AnalysisPanels, ADenseSlowWaveIsDrawnWhereItsValuesAre) {
    // 20 periods over 100 000 rows: many rows a pixel column, each column's values close together.
    std::vector<Cell> cells;
    const double pi = std::acos(-1.0);
    const auto wave = [&](std::uint32_t r) { return 22.5 + 0.5 * std::sin(2 * pi * 20 * r / 100000.0); };
    for (std::uint32_t r = 0; r < 100000; ++r) cells.push_back({r / 1000, (r % 1000) * 1000000, "s", float(wave(r))});
    AnalysisFixture w(recordingOf(tableOf(cells), {{"s", "degC"}}, 1000));
    w->addChannels(0, {"s"});
    QCustomPlot& plot = w->plot();
    plot.replot();
    const QColor colour = w->channelModel().find("s")->colour;
    QCPAxis& values = *w->valueAxis(0, "degC");
    QCPAxis& keys = *w->panel(0).rect->axis(QCPAxis::atBottom);
    const QImage image = plot.toPixmap().toImage();
    const QRect area = w->panel(0).rect->rect();
    for (int x = area.left() + 3; x < area.right() - 3; x += 17) {
        SCOPED_TRACE(x);
        const double key = keys.pixelToCoord(x + 0.5);
        const std::uint32_t row = std::uint32_t(std::lround(key * 1000));
        EXPECT_TRUE(colourNear(image, x, int(std::lround(values.coordToPixel(wave(row)))), colour)) << wave(row);
    }
}

TEST(AnalysisPanels, EachUnitHasOneValueAxisLabelledWithIt) {
    AnalysisFixture w(mixedUnits());
    w->addChannels(0, {"a", "t", "b", "DIO1", "n"});
    const auto& panel = w->panel(0);
    ASSERT_EQ(panel.axes.size(), 4u);  // V, degC, no unit, A
    struct Case {
        const char* unit;
        QCPAxis::AxisType side;
        const char* label;
    };
    const Case cases[] = {{"V", QCPAxis::atLeft, "V"},
                          {"degC", QCPAxis::atRight, "degC"},
                          {"", QCPAxis::atLeft, "(no unit)"},
                          {"A", QCPAxis::atRight, "A"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        QCPAxis* axis = w->valueAxis(0, c.unit);
        ASSERT_NE(axis, nullptr);
        EXPECT_EQ(axis->axisType(), c.side);
        EXPECT_EQ(axis->label(), c.label);
        EXPECT_TRUE(axis->visible());
    }
    for (const auto& t : panel.traces) EXPECT_EQ(t.graph->valueAxis(), w->valueAxis(0, t.unit)) << t.name.toStdString();
    // Stacked panels line up: the same plot area left and right whatever their axes.
    w->addPanel();
    w->addChannels(1, {"a"});
    w->plot().replot();
    EXPECT_EQ(w->panel(0).rect->left(), w->panel(1).rect->left());
    EXPECT_EQ(w->panel(0).rect->right(), w->panel(1).rect->right());
    EXPECT_EQ(w->valueAxis(1, "degC"), nullptr);
    // One time axis: its ticks and label under the last panel only.
    EXPECT_EQ(w->panel(1).rect->axis(QCPAxis::atBottom)->label(), "Time (s)");
    EXPECT_TRUE(w->panel(1).rect->axis(QCPAxis::atBottom)->tickLabels());
    EXPECT_EQ(w->panel(0).rect->axis(QCPAxis::atBottom)->label(), "");
    EXPECT_FALSE(w->panel(0).rect->axis(QCPAxis::atBottom)->tickLabels());

    // Panels move, are renamed and go, the cursors' lines with them.
    w->tools().cursor().click(5);
    w->movePanel(1, 0);
    w->renamePanel(0, "Volts");
    EXPECT_EQ(w->panel(0).title, "Volts");
    EXPECT_EQ(w->panel(0).traces.size(), 1u);
    w->plot().replot();
    w->removePanel(0);
    w->plot().replot();
    ASSERT_EQ(w->panelCount(), 1);
    EXPECT_EQ(w->panel(0).traces.size(), 5u);
    EXPECT_EQ(w->plot().axisRectCount(), 1);
    w->removePanel(0);  // the last panel gives way to an empty one
    EXPECT_EQ(w->panelCount(), 1);
    EXPECT_EQ(w->plot().graphCount(), 0);
    w->plot().replot();
}

TEST(AnalysisPanels, BackAndForwardWalkTheViewsAndANewViewDropsTheOnesAhead) {
    AnalysisFixture w(mixedUnits());
    w->addChannels(0, {"a"});
    QCPAxis& time = *w->plot().xAxis;
    const QCPRange whole = time.range();
    const QCPRange first(2, 8), second(3, 5), third(10, 12);
    EXPECT_FALSE(w->canGoBack());
    time.setRange(first);
    w->settleView();
    time.setRange(second);
    w->settleView();
    EXPECT_TRUE(w->backAction().isEnabled());
    w->backAction().trigger();
    EXPECT_EQ(time.range(), first);
    w->back();
    EXPECT_EQ(time.range(), whole);
    EXPECT_FALSE(w->canGoBack());
    w->forward();
    EXPECT_EQ(time.range(), first);
    EXPECT_TRUE(w->forwardAction().isEnabled());
    time.setRange(third);
    w->settleView();
    EXPECT_FALSE(w->canGoForward());
    w->back();
    EXPECT_EQ(time.range(), first);
    // A view is taken into the history once the plot has rested, without a call.
    time.setRange(second);
    QTest::qWait(600);
    w->back();
    EXPECT_EQ(time.range(), first);
    // Home fits everything again.
    w->navigation().fitAction().trigger();
    EXPECT_DOUBLE_EQ(time.range().lower, whole.lower);
    EXPECT_DOUBLE_EQ(time.range().upper, whole.upper);
}

TEST(AnalysisPanels, AutoscaleFitsEachValueAxisToWhatIsVisible) {
    AnalysisFixture w(mixedUnits());
    w->addChannels(0, {"a", "t"});  // a: 0..19, t: 200..219 on another axis
    QCPAxis& volts = *w->valueAxis(0, "V");
    QCPAxis& degrees = *w->valueAxis(0, "degC");
    ASSERT_TRUE(w->autoscales());
    w->plot().replot();
    EXPECT_LE(volts.range().lower, 0);
    EXPECT_GE(volts.range().upper, 19);
    w->plot().xAxis->setRange(5, 10);
    w->plot().replot();
    EXPECT_NEAR(volts.range().lower, 5, 0.5);
    EXPECT_NEAR(volts.range().upper, 10, 0.5);
    EXPECT_NEAR(degrees.range().lower, 205, 0.5);
    EXPECT_NEAR(degrees.range().upper, 210, 0.5);
    // Off, the axes keep their range through a pan.
    w->setAutoscale(false);
    w->plot().xAxis->setRange(12, 17);
    w->plot().replot();
    EXPECT_NEAR(volts.range().lower, 5, 0.5);
    // A hidden channel does not count.
    w->setAutoscale(true);
    w->setTraceHidden(0, 0, true);
    w->plot().replot();
    EXPECT_NEAR(degrees.range().lower, 212, 0.5);
    EXPECT_FALSE(w->panel(0).traces[0].graph->visible());
}

TEST(AnalysisPanels, TheValueAtACursorIsTheLastSampleAtOrBeforeItWithItsOwnTime) {
    // slow has samples at 0, 10 and 20 s; fast every second.
    std::vector<Cell> cells;
    for (std::uint32_t s = 0; s <= 20; ++s) {
        cells.push_back({1000 + s, 0, "fast", float(s)});
        if (s % 10 == 0) cells.push_back({1000 + s, 0, "slow", float(100 + s)});
    }
    AnalysisFixture w(recordingOf(tableOf(cells), {{"fast", "V"}, {"slow", "V"}}));
    w->addChannels(0, {"slow", "fast"});
    const auto& slow = w->panel(0).traces[0];
    struct Case {
        double key;
        std::optional<double> value, at;
    };
    const Case cases[] = {
        {999.5, std::nullopt, std::nullopt},  // before the first sample: nothing
        {1000, 100, 1000},
        {1014.9, 110, 1010},  // the nearest sample (20 s) lies in the future: not taken
        {1019.99, 110, 1010},
        {1020, 120, 1020},
        {1500, 120, 1020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto v = w->valueAt(slow, c.key);
        ASSERT_EQ(v.has_value(), c.value.has_value());
        if (!v) continue;
        EXPECT_EQ(v->value, *c.value);
        EXPECT_EQ(v->key, *c.at);
    }
    // The legend shows them beside the cursors: A placed by a click, B following the mouse.
    PlotCursor& cursor = w->tools().cursor();
    cursor.click(1004.5);
    cursor.follow(1014.9);
    const QTreeWidgetItem& row = *w->panel(0).legend->topLevelItem(0);
    EXPECT_EQ(row.text(0), "slow");
    EXPECT_EQ(row.text(2), "100");
    EXPECT_EQ(row.text(4), "110");
    EXPECT_EQ(row.text(6), "10");
    EXPECT_TRUE(row.text(5).startsWith("1010")) << row.text(5).toStdString();
}

// The cursors' lines drawn in a panel: the visible vertical lines whose positions are on its axes.
std::vector<double> cursorLinesIn(const QCustomPlot& plot, const QCPAxisRect* panel) {
    std::vector<double> keys;
    for (int i = 0; i < plot.itemCount(); ++i) {
        const auto* line = qobject_cast<QCPItemStraightLine*>(plot.item(i));
        if (!line || !line->visible() || line->point1->axisRect() != panel) continue;
        if (line->point1->key() == line->point2->key()) keys.push_back(line->point1->key());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(AnalysisPanels, TheCursorsStayInEveryPanelWhenThePanelsAreMadeAgain) {
    AnalysisFixture w(mixedUnits());
    w->addChannels(0, {"a"});
    PlotCursor& cursor = w->tools().cursor();
    cursor.click(5);
    cursor.follow(7.5);
    // Each change that makes the panels anew: a panel added, a channel added, a panel per unit,
    // a panel removed.
    const std::function<void()> changes[] = {
        [&] { w->addPanel("second"); },
        [&] { w->addChannels(1, {"t"}); },
        [&] { w->addPanelsByUnit(); },
        [&] { w->removePanel(w->panelCount() - 1); },
    };
    for (std::size_t k = 0; k < std::size(changes); ++k) {
        SCOPED_TRACE(k);
        changes[k]();
        QApplication::processEvents();
        ASSERT_GT(w->panelCount(), 0);
        for (int p = 0; p < w->panelCount(); ++p)
            EXPECT_EQ(cursorLinesIn(w->plot(), w->panel(p).rect), (std::vector<double>{5, 7.5})) << "panel " << p;
        EXPECT_EQ(cursor.fixedKey(), std::optional<double>(5));
        EXPECT_EQ(cursor.followingKey(), std::optional<double>(7.5));
    }
}

TEST(AnalysisPanels, APanelDrawsTheMainPlotsPointsWhereBothShowEveryPoint) {
    const std::vector<std::string> names{"a", "b", "c"};
    PlotWindow main(denseTable(names, 12));
    main.window.plotChannels(false);
    main.plot().replot();
    AnalysisFixture w(recordingOf(denseTable(names, 12), {}));
    w->addChannels(0, {"c", "a"});
    w->addPanel();
    w->addChannels(1, {"b"});
    w->plot().replot();
    std::map<std::string, GraphPoints> mainPoints;
    for (const GraphPoints& g : graphsOf(main.plot())) mainPoints[g.name] = g;
    const std::vector<GraphPoints> analysis = graphsOf(w->plot());
    ASSERT_EQ(analysis.size(), 3u);
    for (const GraphPoints& g : analysis) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.keys.size(), 12u);
        EXPECT_EQ(g, mainPoints[g.name]);
    }
}

TEST(AnalysisPanels, ThePanelsExportAsAPictureOfTheChosenSizeInEachFormat) {
    AnalysisFixture w(mixedUnits());
    w->addChannels(0, {"a", "t"});
    fixture::TempDir dir;
    const QString png = QString::fromStdString(dir.file("panels.png"));
    w->exportImage(png, QSize(640, 360));
    const QImage image(png);
    EXPECT_EQ(image.size(), QSize(640, 360));
    const QString pdf = QString::fromStdString(dir.file("panels.pdf"));
    w->exportImage(pdf, QSize(800, 600));
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5) == "%PDF-");
    // SVG: a drawing that reads as XML, with the panels' texts (the legend, the units' axes).
    const QString svg = QString::fromStdString(dir.file("panels.svg"));
    w->exportImage(svg, QSize(800, 600));
    QFile drawing(svg);
    ASSERT_TRUE(drawing.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&drawing);
    QStringList texts;
    QString root;
    while (!xml.atEnd()) {
        if (!xml.readNext()) continue;
        if (xml.isStartElement() && root.isEmpty()) root = xml.name().toString();
        if (xml.isStartElement() && xml.name() == QLatin1String("text")) texts << xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(root, "svg");
    for (const char* text : {"a [V]", "t [degC]", "V", "degC"}) EXPECT_TRUE(texts.contains(text)) << text << " in " << texts.join('|').toStdString();
    // The picture's legend is gone again from the window.
    EXPECT_FALSE(w->plot().legend->visible());
    EXPECT_EQ(w->panel(0).traces[0].graph->name(), "a");
}

}  // namespace
