// The analysis window from the main window: Plot, Analysis Window... opens one per recording on
// an imported file, with the units its channels' attributes give, and importing another recording
// closes it.
#include <gtest/gtest.h>

#include <QTreeView>

#include "analysis/analysis_window.h"
#include "tests/fixture_writer.h"
#include "tests/import_wait.h"

namespace {

using fixture::Fixture;
using fixture::SampleType;
using fixture::TimeStamp;

std::string writeRecording(const fixture::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    Fixture f(path);
    for (int card = 1; card <= 2; ++card) {
        const std::string ch = "Card " + std::to_string(card) + "/ch1";
        std::vector<fixture::Block> blocks;
        for (int b = 0; b < 4; ++b)
            blocks.push_back({TimeStamp::at(1767225600 + b, 0), {double(card), double(card) + 0.5}});
        f.channel(ch, 2).attribute(ch, "Units", std::string(card == 1 ? "V" : "mA")).samples(ch, SampleType::Float32, blocks);
        if (card == 1) f.coldJunction(ch, {{TimeStamp::at(1767225600, 0), 21.5f}});
    }
    f.close();
    return path;
}

TEST(AnalysisWindowEntry, OneWindowPerRecordingClosedWhenAnotherIsImported) {
    fixture::TempDir dir;
    MainWindow main;
    main.resize(900, 600);
    main.show();
    EXPECT_FALSE(main.analysisAction().isEnabled());
    EXPECT_EQ(main.openAnalysisWindow(), nullptr);
    ASSERT_TRUE(importing::open(main, QString::fromStdString(writeRecording(dir, "one.h5"))));
    ASSERT_TRUE(main.analysisAction().isEnabled());
    main.analysisAction().trigger();
    QPointer<AnalysisWindow> first = main.analysisWindow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isWindow());
    std::map<QString, QString> units;
    for (const AnalysisChannel& c : first->channelModel().channels()) units[c.name] = c.unit;
    EXPECT_EQ(units.size(), 3u);
    EXPECT_EQ(units.begin()->second, "V");  // 1!ch1 or as the table names it: the first card's
    EXPECT_EQ(std::count_if(units.begin(), units.end(), [](const auto& u) { return u.second == "mA"; }), 1);
    EXPECT_EQ(std::count_if(units.begin(), units.end(),
                            [](const auto& u) { return u.second == QString::fromUtf8("\u00b0C"); }),
              1);
    // The entry again raises the same window.
    main.analysisAction().trigger();
    EXPECT_EQ(main.analysisWindow(), first.data());
    // A Panel per Unit: volts, degrees and milliamperes in panels of their own, each axis labelled.
    first->findChild<QAction*>("actionPanel_per_Unit")->trigger();
    ASSERT_EQ(first->panelCount(), 3);
    QStringList labels;
    for (int p = 0; p < 3; ++p) labels << first->panel(p).axes.at(0).second->label();
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"V", "mA", QString::fromUtf8("\u00b0C")}));

    ASSERT_TRUE(importing::open(main, QString::fromStdString(writeRecording(dir, "two.h5"))));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(main.analysisWindow(), nullptr);
    EXPECT_EQ(main.openAnalysisWindow()->recording().path, QString::fromStdString(dir.file("two.h5")));
}

}  // namespace
