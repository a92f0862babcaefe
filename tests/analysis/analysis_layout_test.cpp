// Layouts: saved and opened again on the same recording they restore the view; on a recording
// that lacks some channels those stay as placeholders, which a save keeps and a click remaps.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QFile>
#include <QTreeWidget>

#include "common/orvik_error.h"
#include "tests/fixture_writer.h"
#include "plot/plot_cursor.h"
#include "plot/plot_tools.h"
#include "tests/analysis/analysis_test_support.h"
#include "tests/plot/plot_test_support.h"

namespace {

// DIO1 is left out of the units, so a layout lists it with an empty one.
std::shared_ptr<OpenRecording> fullRecording() {
    return recordingOf(denseTable({"a", "b", "t", "DIO1"}, 30), {{"a", "V"}, {"b", "V"}, {"t", "degC"}});
}

// The same channels but b, and one more.
std::shared_ptr<OpenRecording> recordingWithout_b() {
    return recordingOf(denseTable({"a", "t", "DIO1", "z"}, 30), {{"a", "V"}, {"t", "degC"}, {"z", "V"}});
}

// Two panels, a hidden channel, a zoomed view, both cursors, relative time.
void arrange(AnalysisWindow& w) {
    w.tools().setTimeAxisMode(TimeAxisMode::RelativeToStart);
    w.addChannels(0, {"a", "b"});
    w.addPanel("Temperatures");
    w.addChannels(1, {"t", "DIO1"});
    // Indices are panel, then trace within it: this hides DIO1, the second channel of the second
    // panel.
    w.setTraceHidden(1, 1, true);
    w.plot().xAxis->setRange(4.25, 11.5);
    w.plot().replot();
    // The click sets the fixed cursor and follow the following one; both keys lie inside the view
    // set above.
    w.tools().cursor().click(5);
    w.tools().cursor().follow(7.5);
}

TEST(AnalysisLayout, ASavedLayoutRestoresTheViewOnTheSameRecording) {
    fixture::TempDir dir;
    const QString path = QString::fromStdString(dir.file("view.json"));
    auto recording = fullRecording();
    AnalysisLayout saved;
    {
        // This window is gone before the next one opens, so the layout is copied out for the
        // comparisons that follow.
        AnalysisFixture w(recording);
        arrange(*w);
        w->saveLayout(path);
        saved = w->layout();
    }
    ASSERT_EQ(saved.panels.size(), 2u);
    // The last field is the hidden flag, true for DIO1 alone in this panel.
    EXPECT_EQ(saved.panels[1], (LayoutPanel{"Temperatures", {{"t", "degC", false}, {"DIO1", "", true}}}));
    EXPECT_EQ(saved.timeAxis, "relative");

    // Nothing is arranged in this second window, so what it shows after openLayout comes from the
    // file.
    AnalysisFixture w(recording);
    w->openLayout(path);
    EXPECT_TRUE(w.shared.errors.isEmpty());
    EXPECT_EQ(w->layout().panels, saved.panels);
    EXPECT_EQ(w->tools().timeAxisMode(), TimeAxisMode::RelativeToStart);
    // The axis holds seconds as doubles while the layout holds whole nanoseconds, hence a
    // tolerance here and an exact comparison of the layout's range further down.
    EXPECT_NEAR(w->plot().xAxis->range().lower, 4.25, 1e-9);
    EXPECT_NEAR(w->plot().xAxis->range().upper, 11.5, 1e-9);
    EXPECT_EQ(w->tools().cursor().fixedKey(), std::optional<double>(5));
    EXPECT_EQ(w->tools().cursor().followingKey(), std::optional<double>(7.5));
    EXPECT_FALSE(w->panel(1).traces[1].graph->visible());
    EXPECT_EQ(w->layout().range, saved.range);
    EXPECT_EQ(w->recentLayouts().value(0), path);
}

TEST(AnalysisLayout, MissingChannelsStayAsPlaceholdersThatASaveKeepsAndAClickRemaps) {
    fixture::TempDir dir;
    const QString path = QString::fromStdString(dir.file("view.json"));
    {
        AnalysisFixture w(fullRecording());
        arrange(*w);
        w->saveLayout(path);
    }
    AnalysisFixture w(recordingWithout_b());
    w->openLayout(path);
    EXPECT_TRUE(w.shared.errors.isEmpty());  // no message box
    // The placeholder keeps b's index in the panel. After the remap below the trace is looked up
    // afresh, not through this reference.
    const auto& placeholder = w->panel(0).traces[1];
    EXPECT_EQ(placeholder.name, "b");
    EXPECT_EQ(placeholder.unit, "V");
    EXPECT_EQ(placeholder.channel, -1);
    EXPECT_EQ(placeholder.graph, nullptr);
    // The layout has four channels and b has no graph, which leaves a, t and DIO1: a hidden
    // channel still owns its graph.
    EXPECT_EQ(w->plot().graphCount(), 3);
    EXPECT_EQ(w->panel(0).legend->topLevelItem(1)->text(0), "b (missing)");

    // Saved again, nothing of the layout is lost.
    const QString again = QString::fromStdString(dir.file("again.json"));
    w->saveLayout(again);
    QFile file(again);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const AnalysisLayout reread = AnalysisLayout::fromJson(file.readAll());
    // b is written like a channel that is present, with its unit and in its place, so the file
    // would still fit the full recording.
    EXPECT_EQ(reread.panels[0].channels, (std::vector<LayoutChannel>{{"a", "V", false}, {"b", "V", false}}));
    EXPECT_EQ(reread.panels[1].channels[1], (LayoutChannel{"DIO1", "", true}));

    // z takes over the placeholder's slot instead of being appended, and its new graph brings the
    // count from 3 to 4.
    w->remapTrace(0, 1, "z");
    EXPECT_EQ(w->panel(0).traces[1].name, "z");
    ASSERT_NE(w->panel(0).traces[1].graph, nullptr);
    EXPECT_EQ(w->plot().graphCount(), 4);
}

TEST(AnalysisLayout, WhatIsNotALayoutIsRefusedWithAMessage) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Each text fails for a different reason: no JSON at all, no version key, a version that is
    // too high, and a range bound that is not a number.
    const Case cases[] = {
        {"not json", "not JSON"},
        {"{\"panels\": []}", "not a layout"},
        {"{\"orvikAnalysisLayout\": 99, \"panels\": []}", "newer version"},
        {"{\"orvikAnalysisLayout\": 1, \"panels\": [], \"range\": {\"from\": \"x\", \"to\": \"1\"}}", "nanoseconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // Returning normally is the failure here, so the next line is reached only if the text
            // was accepted.
            AnalysisLayout::fromJson(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const OrvikError& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
        }
    }
    // Computed channels and times to the nanosecond come back as written.
    AnalysisLayout layout;
    layout.derived.append(QJsonObject{{"name", "p"}, {"expression", "a*b"}});
    layout.range = TimeSpan{1767225600123456789, 1767225601987654321};
    // Times this large exceed 2^53, where doubles lie 256 apart: passed through a double, this one
    // would come back ending in 0 instead of 1.
    layout.fixedCursor = 1767225600000000001;
    const AnalysisLayout back = AnalysisLayout::fromJson(layout.toJson());
    EXPECT_EQ(back.derived, layout.derived);
    EXPECT_EQ(back.range, layout.range);
    EXPECT_EQ(back.fixedCursor, layout.fixedCursor);
}

}  // namespace
