// The channel list: what the filter lets through, as a pattern and as typed into the box; each
// channel's kind, unit and colour; what a drag of channels carries.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTreeView>

#include "tests/analysis/analysis_test_support.h"
#include "tests/plot/plot_test_support.h"

namespace {

const std::vector<std::string> names{"1!ch1", "1!ch2", "1!ch1_CJC", "2!ch1", "2!ch10", "2!DIO1"};

QStringList shown(const ChannelFilterModel& filter) {
    QStringList out;
    for (int r = 0; r < filter.rowCount(); ++r) out << filter.index(r, ChannelListModel::Name).data().toString();
    out.sort();
    return out;
}

TEST(ChannelFilter, SubstringsAndGlobsNarrowTheList) {
    struct Case {
        const char* pattern;
        QStringList expected;
    };
    const Case cases[] = {
        {"", {"1!ch1", "1!ch1_CJC", "1!ch2", "2!DIO1", "2!ch1", "2!ch10"}},
        {"ch1", {"1!ch1", "1!ch1_CJC", "2!ch1", "2!ch10"}},  // a substring anywhere
        {"  ch2 ", {"1!ch2"}},                                  // blanks around it do not count
        {"dio", {"2!DIO1"}},                                    // case is ignored
        {"2!ch*", {"2!ch1", "2!ch10"}},                         // a glob matches the whole name
        {"*cjc", {"1!ch1_CJC"}},
        {"?!ch1", {"1!ch1", "2!ch1"}},
        {"[12]!ch2", {"1!ch2"}},
        {"ch1*", {}},  // a glob is anchored at both ends
        {"3!", {}},
    };
    auto recording = recordingOf(denseTable(names, 3), {});
    ChannelListModel model;
    model.setChannels(recordingChannels(*recording));
    ChannelFilterModel filter;
    filter.setSourceModel(&model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        filter.setPattern(c.pattern);
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(shown(filter), expected);
    }
}

TEST(ChannelFilter, TypingNarrowsTheWindowsListAsOneTypes) {
    AnalysisFixture w(recordingOf(denseTable(names, 3), {}));
    QTest::keyClicks(&w->filterBox(), "2!");
    EXPECT_EQ(shown(w->filterModel()), (QStringList{"2!DIO1", "2!ch1", "2!ch10"}));
    QTest::keyClicks(&w->filterBox(), "ch*");
    EXPECT_EQ(shown(w->filterModel()), (QStringList{"2!ch1", "2!ch10"}));
    EXPECT_EQ(w->channelView().model()->rowCount(), 2);
    // Enter in the box adds what the list shows to the current panel.
    QTest::keyClick(&w->filterBox(), Qt::Key_Return);
    ASSERT_EQ(w->panel(0).traces.size(), 2u);
    w->filterBox().clear();
    EXPECT_EQ(w->filterModel().rowCount(), int(names.size()));
    // The box's clear button fades in and out with an animation of its own: let it end.
    QTest::qWait(400);
}

TEST(ChannelList, EachChannelHasItsKindUnitAndAColourOfItsOwn) {
    auto recording = recordingOf(denseTable(names, 3), {{"1!ch1", "V"}, {"1!ch2", " mV "}, {"2!DIO1", ""}});
    const std::vector<AnalysisChannel> channels = recordingChannels(*recording);
    std::map<QString, const AnalysisChannel*> by;
    for (const AnalysisChannel& c : channels) by[c.name] = &c;
    EXPECT_EQ(by["1!ch1"]->unit, "V");
    EXPECT_EQ(by["1!ch2"]->unit, "mV");
    EXPECT_EQ(by["2!ch1"]->unit, "");  // no Units attribute
    EXPECT_EQ(by["1!ch1_CJC"]->unit, QString::fromUtf8("\u00b0C"));
    EXPECT_EQ(by["1!ch1_CJC"]->kind, ChannelKind::ColdJunction);
    EXPECT_EQ(by["2!DIO1"]->kind, ChannelKind::Digital);
    EXPECT_EQ(by["2!ch1"]->kind, ChannelKind::Analog);
    std::set<QRgb> colours;
    for (const AnalysisChannel& c : channels) colours.insert(c.colour.rgb());
    EXPECT_EQ(colours.size(), channels.size());
    // Every colour reads on white (none pale), and a large recording's channels each have their own.
    std::set<QRgb> many;
    for (int k = 0; k < 64; ++k) {
        SCOPED_TRACE(k);
        EXPECT_LT(channelColour(k).lightnessF(), 0.72);
        many.insert(channelColour(k).rgb());
    }
    EXPECT_EQ(many.size(), 64u);
}

TEST(ChannelList, ADragCarriesTheSelectedChannelsNames) {
    ChannelListModel model;
    auto recording = recordingOf(denseTable(names, 3), {});
    model.setChannels(recordingChannels(*recording));
    const QModelIndexList rows{model.index(0, 0), model.index(0, 2), model.index(3, 1)};
    std::unique_ptr<QMimeData> mime(model.mimeData(rows));
    EXPECT_EQ(channelNamesIn(*mime), (QStringList{model.channels()[0].name, model.channels()[3].name}));
    EXPECT_TRUE(model.flags(model.index(1, 0)) & Qt::ItemIsDragEnabled);
}

}  // namespace
