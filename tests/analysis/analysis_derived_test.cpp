// Derived channels in the analysis window: the New Derived Channel dialog's error line as one
// types, the values (each input holding its last sample) against a walk over the rows, the channel
// in panels, at the cursors and in the statistics, and its definition kept in layouts.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "analysis/derived_channel_dialog.h"
#include "derive/derived_expression.h"
#include "plot/plot_cursor.h"
#include "plot/plot_tools.h"
#include "tests/analysis/analysis_test_support.h"
#include "tests/plot/plot_test_support.h"
#include "tests/table/paged_source.h"

namespace {

TEST(DerivedChannelDialog, TheErrorLineFollowsTheTypingAndOkWaitsForNone) {
    DerivedChannelDialog dialog({"a", "b", "1!ch1"});
    dialog.show();
    QLabel& error = dialog.errorLine();
    QPushButton& ok = dialog.okButton();
    EXPECT_FALSE(ok.isEnabled());  // no name yet
    EXPECT_TRUE(error.text().startsWith("Name:")) << error.text().toStdString();

    QTest::keyClicks(&dialog.nameEdit(), "power");
    struct Step {
        const char* typed;     // appended to the expression
        const char* expected;  // the start of the error line; "" for none
    };
    const Step steps[] = {
        {"a", ""},
        {" *", "Position 4: unexpected end of expression"},  // just past its end
        {" x", "Position 5: the recording has no channel named \"x\""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        QTest::keyClicks(&dialog.expressionEdit(), step.typed);
        if (*step.expected == 0) {
            EXPECT_EQ(error.text(), "");
            EXPECT_TRUE(ok.isEnabled());
        } else {
            EXPECT_TRUE(error.text().startsWith(step.expected)) << error.text().toStdString();
            EXPECT_FALSE(ok.isEnabled());
        }
    }
    // Back to b, then a quoted name with a syntax error: its position is that of the expression.
    for (int i = 0; i < 2; ++i) QTest::keyClick(&dialog.expressionEdit(), Qt::Key_Backspace);
    QTest::keyClicks(&dialog.expressionEdit(), " b");
    EXPECT_EQ(error.text(), "");
    EXPECT_TRUE(ok.isEnabled());
    QTest::keyClicks(&dialog.expressionEdit(), " + \"1!ch1");
    EXPECT_TRUE(error.text().startsWith("Position 9: the quoted")) << error.text().toStdString();
    QTest::keyClicks(&dialog.expressionEdit(), "\"");
    EXPECT_EQ(error.text(), "");
    EXPECT_EQ(dialog.expression(), "a * b + \"1!ch1\"");

    // A name taken by a channel.
    dialog.nameEdit().clear();
    QTest::keyClicks(&dialog.nameEdit(), "b");
    EXPECT_TRUE(error.text().startsWith("Name: a channel named \"b\"")) << error.text().toStdString();
    EXPECT_FALSE(ok.isEnabled());
    QTest::keyClicks(&dialog.unitEdit(), "W");
    EXPECT_EQ(dialog.unit(), "W");
    // Names other than letters, digits and _ are quoted, a quote inside doubled: still no error.
    dialog.nameEdit().clear();
    QTest::keyClicks(&dialog.nameEdit(), "p \"x\" 2");
    EXPECT_EQ(error.text(), "");
    EXPECT_EQ(derivedDefinitionText("p \"x\" 2", "a"), "\"p \"\"x\"\" 2\"=a");
    EXPECT_EQ(derivedDefinitionText("p_2", "a"), "p_2=a");
}

// "a" every second from 1000 s, "b" every two seconds a quarter second later, from 1003.25 s.
std::shared_ptr<OpenRecording> twoRates() {
    std::vector<Cell> cells;
    for (std::uint32_t s = 0; s < 12; ++s) {
        cells.push_back({1000 + s, 0, "a", float(s) * 1.5f - 4});
        if (s >= 3 && s % 2 == 1) cells.push_back({1000 + s, 250000000, "b", float(10 + s)});
    }
    return recordingOf(tableOf(cells), {{"a", "V"}, {"b", "A"}});
}

std::size_t columnOf(const RowSource& source, const std::string& name) {
    const auto& names = source.channelNames();
    return std::size_t(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(AnalysisDerived, ADerivedChannelHoldsEachInputsLastValueAndIsAChannelLikeAnyOther) {
    AnalysisFixture w(twoRates());
    w->addDerivedChannel("p", "a * b", "W");
    const AnalysisChannel* p = w->channelModel().find("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->unit, "W");
    EXPECT_EQ(p->kind, ChannelKind::Analog);
    EXPECT_TRUE(w->isDerived(*p));
    EXPECT_FALSE(w->isDerived(*w->channelModel().find("a")));
    for (const AnalysisChannel& c : w->channelModel().channels())
        if (c.name != "p") {
            EXPECT_NE(c.colour, p->colour) << c.name.toStdString();
        }

    // The values by a walk over the rows: at each row where a or b has a sample, once both have had one.
    const RowSource& source = *w->recording().rows;
    const std::size_t a = columnOf(source, "a"), b = columnOf(source, "b");
    const RowKeys keys;
    std::vector<LodPoint> expected;
    std::optional<double> lastA, lastB;
    for (std::size_t r = 0; r < source.rowCount(); ++r) {
        if (!source.hasValue(r, a) && !source.hasValue(r, b)) continue;
        if (source.hasValue(r, a)) lastA = source.value(r, a);
        if (source.hasValue(r, b)) lastB = source.value(r, b);
        if (lastA && lastB) expected.push_back({keys(source.row(r)), double(float(*lastA * *lastB))});
    }
    ASSERT_EQ(expected.size(), 13u);  // from 1003.25 s: 8 of a's and 5 of b's

    w->addChannels(0, {"a", "p"});
    w->plot().replot();
    const AnalysisWindow::Trace& trace = w->panel(0).traces[1];
    ASSERT_NE(trace.graph, nullptr);
    EXPECT_EQ(w->valueAxis(0, "W"), trace.graph->valueAxis());
    ASSERT_EQ(trace.graph->data()->size(), int(expected.size()));
    int i = 0;
    for (auto it = trace.graph->data()->constBegin(); it != trace.graph->data()->constEnd(); ++it, ++i) {
        EXPECT_EQ(it->key, expected[std::size_t(i)].key);
        EXPECT_EQ(it->value, expected[std::size_t(i)].value);
    }
    // At a cursor: the last value at or before it; none before b's first sample.
    EXPECT_FALSE(w->valueAt(trace, 1003.2).has_value());
    const auto at = w->valueAt(trace, 1006.1);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->key, 1006);
    EXPECT_EQ(at->value, double(float(5.0 * 15)));  // a = 6 * 1.5 - 4, b = 15 since 1005.25

    // Statistics between the cursors, over the derived values from 1004 to 1009.5 s.
    const auto shown = w->statisticsBetween(1004, 1009.5);
    ASSERT_EQ(shown.size(), 2u);
    const ValueStats& s = shown[1].channel.stats;
    std::vector<double> inside;
    for (const LodPoint& e : expected)
        if (e.key >= 1004 && e.key <= 1009.5) inside.push_back(e.value);
    ASSERT_EQ(s.count(), inside.size());
    EXPECT_EQ(s.first, float(inside.front()));
    EXPECT_EQ(s.last, float(inside.back()));
    EXPECT_EQ(s.max, float(*std::max_element(inside.begin(), inside.end())));
    double sum = 0;
    for (double v : inside) sum += v;
    EXPECT_NEAR(s.average(), sum / double(inside.size()), 1e-9);
    w->tools().cursor().click(1004);
    w->tools().cursor().follow(1009.5);
    w->refreshStatistics();
    EXPECT_EQ(w->statisticsTable().rowCount(), 2);

    // What cannot be one is refused, and nothing is added.
    const std::size_t before = w->channelModel().channels().size();
    EXPECT_THROW(w->addDerivedChannel("q", "a + nope", ""), DeriveError);
    EXPECT_THROW(w->addDerivedChannel("a", "b", ""), DeriveError);
    EXPECT_EQ(w->channelModel().channels().size(), before);
}

// A recording read on demand, page by page, gives the derived channel the same values as the
// table held whole.
TEST(AnalysisDerived, ARecordingReadOnDemandGivesTheSameValuesAsOneHeldWhole) {
    std::vector<Cell> cells;
    for (std::uint32_t i = 0; i < 30000; ++i) {
        cells.push_back({1000 + i / 1000, (i % 1000) * 1000000, "a", float(i % 97)});
        if (i % 7 == 0) cells.push_back({1000 + i / 1000, (i % 1000) * 1000000 + 500, "b", float(i % 13) - 6});
    }
    const SampleTable table = tableOf(cells);
    AnalysisFixture whole(recordingOf(tableOf(cells), {}));
    auto paged = recordingOf(tableOf(cells), {});
    const auto index = indexOf(table, 4096);
    ASSERT_GT(index->pageCount(), 2u);
    int reads = 0;
    paged->rows = std::make_shared<RowSource>(index, fetchFrom(table, *index, reads), std::size_t(1) << 20);
    AnalysisFixture onDemand(paged);
    for (AnalysisFixture* w : {&whole, &onDemand}) {
        (*w)->addDerivedChannel("r", "a / (b + 0.5)", "");
        (*w)->addChannels(0, {"r"});
    }
    EXPECT_GT(reads, 0);
    const auto& wt = whole->panel(0).traces[0];
    const auto& dt = onDemand->panel(0).traces[0];
    for (double key : {1000.0, 1000.0005, 1003.3, 1017.77, 1029.999, 1040.0}) {
        SCOPED_TRACE(key);
        const auto a = whole->valueAt(wt, key), b = onDemand->valueAt(dt, key);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) {
            EXPECT_EQ(a->value, b->value);
            EXPECT_EQ(a->key, b->key);
        }
    }
    const auto sw = whole->statisticsBetween(1001.5, 1027.25), sd = onDemand->statisticsBetween(1001.5, 1027.25);
    ASSERT_EQ(sw.size(), 1u);
    ASSERT_EQ(sd.size(), 1u);
    EXPECT_EQ(sw[0].channel.stats.count(), sd[0].channel.stats.count());
    EXPECT_EQ(sw[0].channel.stats.mean, sd[0].channel.stats.mean);
    EXPECT_EQ(sw[0].channel.stats.max, sd[0].channel.stats.max);
    EXPECT_GT(sw[0].channel.stats.count(), 25000u);
}

// While a derived channel of a recording read on demand is being made, the current panel shows
// how far the pass has come (each page's extremes at its values' times), and nothing of that
// is left once the channel is made.
TEST(AnalysisDerived, WhileItIsMadeOnDemandThePanelShowsHowFarThePassHasCome) {
    std::vector<Cell> cells;
    for (std::uint32_t i = 0; i < 30000; ++i) cells.push_back({1000 + i / 1000, (i % 1000) * 1000000, "a", float(i % 97)});
    const SampleTable table = tableOf(cells);
    auto paged = recordingOf(tableOf(cells), {});
    const auto index = indexOf(table, 4096);
    int reads = 0;
    paged->rows = std::make_shared<RowSource>(index, fetchFrom(table, *index, reads), std::size_t(1) << 20);
    AnalysisFixture w(paged);
    w->addChannels(0, {"a"});
    const int graphsBefore = w->plot().graphCount();
    const int axesBefore = int(w->panel(0).rect->axes().size());
    struct Seen {
        int points;
        double firstKey, lastKey, low, high;
        bool onItsOwnAxis;
    };
    std::vector<Seen> seen;
    w->onDerivedPreview([&](const QCPGraph& graph) {
        Seen s{graph.dataCount(), 0, 0, 1e300, -1e300, graph.valueAxis() != w->plot().yAxis};
        for (auto it = graph.data()->constBegin(); it != graph.data()->constEnd(); ++it) {
            s.low = std::min(s.low, it->value);
            s.high = std::max(s.high, it->value);
        }
        if (s.points > 0) {
            s.firstKey = graph.data()->constBegin()->key;
            s.lastKey = (graph.data()->constEnd() - 1)->key;
        }
        EXPECT_TRUE(graph.name().contains("twice"));
        seen.push_back(s);
    });
    w->addDerivedChannel("twice", "2 * a", "");
    ASSERT_FALSE(seen.empty());
    for (const Seen& s : seen) {
        EXPECT_GT(s.points, 0);
        EXPECT_TRUE(s.onItsOwnAxis);
        EXPECT_GE(s.low, 0);
        EXPECT_LE(s.high, 2 * 96);
        // Keys in seconds: within the recording's 30 s.
        EXPECT_GE(s.lastKey, s.firstKey);
        EXPECT_LT(s.lastKey - s.firstKey, 30);
    }
    // The first page of 4096 rows (4.096 s of values 0..96) is shown as soon as it is done.
    EXPECT_EQ(seen.front().low, 0);
    EXPECT_EQ(seen.front().high, 2 * 96);
    // Made: the panel is as it was, and the channel is a channel like any other.
    EXPECT_EQ(w->plot().graphCount(), graphsBefore);
    EXPECT_EQ(int(w->panel(0).rect->axes().size()), axesBefore);
    for (int g = 0; g < w->plot().graphCount(); ++g) EXPECT_FALSE(w->plot().graph(g)->name().contains("computing"));
    w->addChannels(0, {"twice"});
    EXPECT_EQ(w->panel(0).traces.size(), 2u);
}

// Edited, a derived channel keeps its place in the list and the panels and takes the new name,
// expression and unit; removed, it leaves the list, the panels and the layout, and the derived
// channels after it read what they read before.
TEST(AnalysisDerived, EditedOrRemovedTheChannelsAndPanelsFollow) {
    AnalysisFixture w(twoRates());
    w->addDerivedChannel("p", "a * b", "W");
    w->addDerivedChannel("q", "b - a", "A");
    w->addChannels(0, {"a", "p", "q"});
    const int q = w->addPanel("Q");
    w->addChannels(q, {"q"});
    const QColor colour = w->channelModel().find("p")->colour;

    // A definition that cannot be used leaves the channel as it was.
    EXPECT_THROW(w->editDerivedChannel("p", "p", "a * nope", "W"), DeriveError);
    EXPECT_THROW(w->editDerivedChannel("p", "q", "a", "W"), DeriveError);  // q is taken
    EXPECT_NO_THROW(w->editDerivedChannel("p", "p", "a * b", "W"));       // its own name is its own

    w->editDerivedChannel("p", "sum", "a + b", "V");
    EXPECT_EQ(w->channelModel().find("p"), nullptr);
    const AnalysisChannel* sum = w->channelModel().find("sum");
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->unit, "V");
    EXPECT_EQ(sum->colour, colour);
    const AnalysisWindow::Trace& edited = w->panel(0).traces[1];
    EXPECT_EQ(edited.name, "sum");
    EXPECT_EQ(edited.unit, "V");
    ASSERT_NE(edited.graph, nullptr);
    EXPECT_EQ(w->valueAxis(0, "V"), edited.graph->valueAxis());
    EXPECT_EQ(w->valueAxis(0, "W"), nullptr);
    const auto at = w->valueAt(edited, 1006.1);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->value, double(float(5.0 + 15)));  // a = 5, b = 15
    // A new name and unit alone take no new pass: the same index, the same values.
    const std::size_t column = std::size_t(sum->column);
    const RecordingIndex* index = &w->source().indexOf(column).index;
    w->editDerivedChannel("sum", "total", "a + b", "A");
    ASSERT_EQ(w->channelModel().find("sum"), nullptr);
    ASSERT_NE(w->channelModel().find("total"), nullptr);
    EXPECT_EQ(w->channelModel().find("total")->column, int(column));
    EXPECT_EQ(&w->source().indexOf(column).index, index);
    EXPECT_EQ(w->source().channelNames()[column], "total");
    EXPECT_EQ(w->panel(0).traces[1].unit, "A");
    EXPECT_EQ(w->valueAt(w->panel(0).traces[1], 1006.1)->value, at->value);
    w->editDerivedChannel("total", "sum", "a + b", "V");
    QJsonArray derived = w->layout().derived;
    ASSERT_EQ(derived.size(), 2);
    EXPECT_EQ(derived[0].toObject(), (QJsonObject{{"name", "sum"}, {"expression", "a + b"}, {"unit", "V"}}));

    const auto qBefore = w->valueAt(w->panel(q).traces[0], 1008.5);
    ASSERT_TRUE(qBefore.has_value());
    w->removeDerivedChannel("sum");
    EXPECT_EQ(w->channelModel().find("sum"), nullptr);
    EXPECT_EQ(w->source().channelCount(), w->recording().rows->channelCount() + 1);
    ASSERT_EQ(w->panel(0).traces.size(), 2u);
    EXPECT_EQ(w->panel(0).traces[0].name, "a");
    EXPECT_EQ(w->panel(0).traces[1].name, "q");
    for (int p : {0, q}) {
        const AnalysisWindow::Trace& trace = w->panel(p).traces.back();
        ASSERT_GE(trace.channel, 0);
        EXPECT_EQ(w->channelModel().channels()[std::size_t(trace.channel)].name, "q");
        const auto v = w->valueAt(trace, 1008.5);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->value, qBefore->value);
        EXPECT_EQ(v->value, double(float(17 - (8 * 1.5 - 4))));  // b = 17 since 1007.25, a = 8 at 1008
    }
    const auto shown = w->statisticsBetween(1004, 1009.5);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].channel.name, "q");
    EXPECT_GT(shown[2].channel.stats.count(), 0u);
    derived = w->layout().derived;
    ASSERT_EQ(derived.size(), 1);
    EXPECT_EQ(derived[0].toObject()["name"], "q");
    w->removeDerivedChannel("a");  // a channel of the recording stays
    EXPECT_NE(w->channelModel().find("a"), nullptr);
}

// The channel list's menu at a row: entries, and the one named triggered (a timer closes the menu,
// so that it cannot block the test).
QStringList channelMenuAt(AnalysisWindow& w, const QString& name, const QString& choose = {}) {
    QStringList entries;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator()) entries << a->text();
            if (a->text() == choose) chosen = a;
        }
        menu->close();
        if (chosen) chosen->trigger();
    });
    closer.start();
    QModelIndex at;
    for (int r = 0; r < w.filterModel().rowCount(); ++r)
        if (w.filterModel().index(r, 0).data().toString() == name) at = w.filterModel().index(r, 0);
    EXPECT_TRUE(at.isValid()) << name.toStdString();
    emit w.channelView().customContextMenuRequested(w.channelView().visualRect(at).center());
    closer.stop();
    return entries;
}

TEST(AnalysisDerived, TheChannelListOffersEditAndRemoveForDerivedChannelsAlone) {
    AnalysisFixture w(twoRates());
    w->addDerivedChannel("p", "a * b", "W");
    w->addChannels(0, {"p", "a"});
    const QStringList plain{"Add to Current Panel", "Add to New Panel"};
    EXPECT_EQ(channelMenuAt(*w, "a"), plain);
    const QStringList derived = plain + QStringList{"Edit Derived Channel...", "Remove Derived Channel"};
    EXPECT_EQ(channelMenuAt(*w, "p"), derived);
    channelMenuAt(*w, "p", "Remove Derived Channel");
    EXPECT_EQ(w->channelModel().find("p"), nullptr);
    ASSERT_EQ(w->panel(0).traces.size(), 1u);
    EXPECT_EQ(w->panel(0).traces[0].name, "a");
}

TEST(DerivedChannelDialog, FilledWithAChannelsOwnDefinitionItHasNothingToSay) {
    DerivedChannelDialog dialog({"a", "b", "1!ch1"});
    dialog.fill("d", "\"1!ch1\" - b", "mV");
    EXPECT_EQ(dialog.errorLine().text(), "");
    EXPECT_TRUE(dialog.okButton().isEnabled());
    EXPECT_EQ(dialog.name(), "d");
    EXPECT_EQ(dialog.expression(), "\"1!ch1\" - b");
    EXPECT_EQ(dialog.unit(), "mV");
}

TEST(AnalysisDerived, ALayoutKeepsDerivedChannelsAndMakesThemAgainWhenOpened) {
    AnalysisLayout saved;
    {
        AnalysisFixture w(twoRates());
        w->addDerivedChannel("diff", "b - a", "V");
        w->addChannels(0, {"diff"});
        saved = AnalysisLayout::fromJson(w->layout().toJson());
    }
    ASSERT_EQ(saved.derived.size(), 1);
    EXPECT_EQ(saved.derived[0].toObject(),
              (QJsonObject{{"name", "diff"}, {"expression", "b - a"}, {"unit", "V"}}));

    AnalysisFixture w(twoRates());
    // One the recording cannot make is told of and kept for the next save.
    saved.derived.append(QJsonObject{{"name", "bad"}, {"expression", "zz * 2"}, {"unit", ""}});
    w->applyLayout(saved);
    ASSERT_EQ(w.shared.errors.size(), 1);
    EXPECT_TRUE(w.shared.errors[0].contains("zz")) << w.shared.errors[0].toStdString();
    const AnalysisChannel* diff = w->channelModel().find("diff");
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(diff->unit, "V");
    ASSERT_EQ(w->panel(0).traces.size(), 1u);
    const AnalysisWindow::Trace& trace = w->panel(0).traces[0];
    EXPECT_GE(trace.channel, 0);
    const auto v = w->valueAt(trace, 1005.5);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->value, double(float(15 - (5 * 1.5 - 4))));  // b = 15 at 1005.25, a = 3.5 at 1005
    EXPECT_EQ(w->layout().derived.size(), 2);
    // Opened again, the channel made before stays the one there is.
    w->applyLayout(saved);
    int count = 0;
    for (const AnalysisChannel& c : w->channelModel().channels()) count += c.name == "diff";
    EXPECT_EQ(count, 1);
}

}  // namespace
