// The channel summary pane of the window: shown for channel items of the tree, beside an attribute
// table that stays as it was.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>

#include "app/channel_summary_pane.h"
#include "app/mainwindow.h"
#include "app/structure_pane.h"
#include "tests/import_wait.h"
#include "tests/fake_dialogs.h"
#include "tests/fixture_writer.h"

namespace {

using fixture::Fixture;
using fixture::SampleType;
using fixture::TempDir;
using fixture::TimeStamp;

class SummaryWindow : public ::testing::Test {
protected:
    SummaryWindow() {
        window.setDialogs(std::make_unique<FakeDialogs>(dialogs));
        window.resize(909, 455);
        window.show();
        path = dir.file("run.h5");
        Fixture f(path);
        f.channel("Card 1/ch1", 100.0)
            .attribute("Card 1/ch1", "Units", std::string("V"))
            .samples(
                "Card 1/ch1", SampleType::Float32,
                {{TimeStamp::at(1767225600, 0), {1, 2}}, {TimeStamp::at(1767225600, 40000000000ULL), {3, 4}}})
            .coldJunction("Card 1/ch1", {{TimeStamp::at(1767225600, 0), 21.5f}});
        f.channel("Card 2/ch1", 50.0).samples("Card 2/ch1", SampleType::Int32, {{TimeStamp::at(5, 0), {7}}});
        f.close();
    }

    QString line(const char* label) {
        for (const SummaryLine& l : window.summaryPane().lines())
            if (l.label == label) return l.text;
        return "(missing)";
    }

    TempDir dir;
    std::string path;
    FakeDialogs::Shared dialogs;
    MainWindow window;
};

TEST_F(SummaryWindow, ChannelItemsShowTheirSummaryBesideTheAttributes) {
    ChannelSummaryPane& pane = window.summaryPane();
    EXPECT_FALSE(pane.isVisible());
    ASSERT_TRUE(importing::import(window, QString::fromStdString(path)));
    EXPECT_FALSE(pane.isVisible());

    StructurePane& structure = window.structurePane();
    ASSERT_TRUE(structure.selectGroup("/Card 1/ch1"));
    EXPECT_TRUE(pane.isVisible());
    EXPECT_EQ(line("Channel"), "1!ch1");
    EXPECT_EQ(line("Sample rate"), "100 samples/s");
    EXPECT_EQ(line("Records"), "2");
    EXPECT_EQ(line("Samples"), "4");
    EXPECT_EQ(line("First sample"), "1767225600.000000000  (2026-01-01 00:00:00.000000000 UTC)");
    EXPECT_EQ(line("Last sample"), "1767225600.050000000  (2026-01-01 00:00:00.050000000 UTC)");
    EXPECT_EQ(line("Largest gap"), "3 sample periods");
    EXPECT_EQ(line("Cold junction"), "1 readings in 1!ch1_CJC");
    EXPECT_TRUE(pane.text().text().contains("2026-01-01 00:00:00.050000000 UTC"));
    // The attribute table is filled as always, and stays where it was.
    const QTableWidget& properties = structure.attributeTable();
    EXPECT_EQ(properties.parent(), structure.tree().parent());
    ASSERT_EQ(properties.rowCount(), 2);
    EXPECT_EQ(properties.item(1, 0)->text(), "Units");

    ASSERT_TRUE(structure.selectGroup("/Card 2/ch1"));
    EXPECT_EQ(line("Channel"), "2!ch1");
    EXPECT_EQ(line("Cold junction"), "none");

    // A group item has no summary; the pane says what to choose.
    ASSERT_TRUE(structure.selectGroup("/Card 1"));
    EXPECT_TRUE(pane.lines().empty());
    EXPECT_TRUE(pane.text().text().contains("Choose a channel"));

    // A new import starts without the pane.
    ASSERT_TRUE(importing::import(window, QString::fromStdString(path)));
    EXPECT_FALSE(pane.isVisible());
}

// Closed by the user, the pane stays closed while channels are chosen, and a double-click on a
// channel brings it back.
TEST_F(SummaryWindow, AClosedPaneStaysClosedUntilAChannelIsDoubleClicked) {
    ASSERT_TRUE(importing::import(window, QString::fromStdString(path)));
    ChannelSummaryPane& pane = window.summaryPane();
    StructurePane& structure = window.structurePane();
    ASSERT_TRUE(structure.selectGroup("/Card 1/ch1"));
    ASSERT_TRUE(pane.isVisible());
    pane.close();
    EXPECT_TRUE(pane.closedByUser());
    ASSERT_TRUE(structure.selectGroup("/Card 2/ch1"));
    EXPECT_FALSE(pane.isVisible());
    EXPECT_EQ(line("Channel"), "2!ch1");  // kept up to date while closed

    auto* tree = window.findChild<QTreeWidget*>("treeWidget");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->currentItem(), nullptr);
    emit tree->itemDoubleClicked(tree->currentItem(), 0);
    EXPECT_TRUE(pane.isVisible());
    EXPECT_FALSE(pane.closedByUser());
}

}  // namespace
