// Channel summaries gathered while a recording is read: counts, first and last time stamps,
// gaps, rates and cold-junction readings, and the lines the window shows.
#include "import/channel_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/fixture_writer.h"

namespace {

using fixture::Block;
using fixture::Fixture;
using fixture::SampleType;
using fixture::TempDir;
using fixture::TimeStamp;

TimeStamp at(std::uint32_t seconds, std::uint64_t picoseconds = 0) {
    return TimeStamp::at(seconds, picoseconds);
}
// Block stamps are given in picoseconds, while the expected SampleRow stamps hold nanoseconds: 50
// * ms going in comes back as 50000000. The type has 64 bits because 30 * ms already exceeds 32.
constexpr std::uint64_t ms = 1000000000;  // picoseconds

struct Case {
    const char* what;
    std::function<void(Fixture&)> build;
    std::uint64_t records, samples;
    // Earliest and latest sample by time, as {seconds, nanoseconds}. Not compared when samples is
    // 0, so such a case can leave them empty.
    SampleRow first, last;
    // Counted in sample periods, so seamless data gives 1.0 rather than 0.
    double gap;  // NaN: none
    // False once a record starts before its predecessor. In that case the step back is not counted
    // as a gap: blocks at 2 s and then 1 s still expect 1.0, not the 99 periods between 1.01 s and
    // 2 s.
    bool inOrder;
    std::uint64_t coldJunction;
};

class ChannelSummaries : public ::testing::TestWithParam<Case> {
protected:
    TempDir dir;
};

TEST_P(ChannelSummaries, FollowTheRecords) {
    const Case& c = GetParam();
    const std::string path = dir.file("rec.h5");
    {
        Fixture f(path);
        c.build(f);
        f.close();
    }
    const Recording rec = readRecording(path);
    // The fixture takes "Card/ch1", but summaries are keyed by the absolute path with its leading
    // slash.
    const ChannelSummary* s = findChannelSummary(rec.channelSummaries, "/Card/ch1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->channelName, "ch1");
    EXPECT_EQ(s->records, c.records);
    EXPECT_EQ(s->samples, c.samples);
    if (c.samples) {
        EXPECT_EQ(s->first, c.first);
        EXPECT_EQ(s->last, c.last);
    }
    // NaN compares unequal even to itself, so a case without a gap needs its own check;
    // EXPECT_NEAR would fail on it.
    if (std::isnan(c.gap))
        EXPECT_TRUE(std::isnan(s->largestGap)) << s->largestGap;
    else
        EXPECT_NEAR(s->largestGap, c.gap, 1e-6);
    EXPECT_EQ(s->recordsInTimeOrder, c.inOrder);
    EXPECT_EQ(s->coldJunctionReadings, c.coldJunction);
}

std::function<void(Fixture&)> blocks(std::vector<Block> b, SampleType type = SampleType::Float32) {
    // The blocks are captured by value because the builder runs later, inside the test, when the
    // argument is gone.
    return [b, type](Fixture& f) { f.channel("Card/ch1", 100.0).samples("Card/ch1", type, b); };
}

const double none = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelSummaries,
    ::testing::Values(
        Case{"seamless blocks",
             blocks({{at(1), {1, 2, 3}}, {at(1, 30 * ms), {4, 5, 6}}}),
             2,
             6,
             {1, 0},
             {1, 50000000},
             1.0,
             true,
             0},
        Case{"one sample missing between blocks",
             blocks({{at(1), {1, 2, 3}}, {at(1, 40 * ms), {4, 5, 6}}}),
             2,
             6,
             {1, 0},
             {1, 60000000},
             2.0,
             true,
             0},
        Case{"a long pause",
             blocks({{at(1), {1, 2}}, {at(1, 20 * ms), {3, 4}}, {at(3), {5, 6}}}),
             3,
             6,
             {1, 0},
             {3, 10000000},
             197.0,
             true,
             0},
        Case{"blocks stored out of time order",
             blocks({{at(2), {1, 2}}, {at(1), {3, 4}}}, SampleType::Int32),
             2,
             4,
             {1, 0},
             {2, 10000000},
             1.0,
             false,
             0},
        Case{"single-sample records",
             blocks({{at(5), {1}}, {at(5, 10 * ms), {2}}, {at(5, 50 * ms), {3}}}),
             3,
             3,
             {5, 0},
             {5, 50000000},
             4.0,
             true,
             0},
        Case{"one sample only", blocks({{at(7), {1}}}), 1, 1, {7, 0}, {7, 0}, none, true, 0},
        Case{
            "cold junction without samples",
            [](Fixture&
                   f) { f.channel("Card/ch1", 100.0).coldJunction("Card/ch1", {{at(1), 20.5f}, {at(2), 21}}); },
            0,
            0,
            {},
            {},
            none,
            true,
            2}),
    [](const auto& info) {
        std::string n = info.param.what;
        // GoogleTest accepts only letters, digits and underscores in these names, and they must
        // stay unique after the replacement. "single-sample records" becomes
        // "single_sample_records".
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(ChannelSummary, NamesRatesAndPathsOfEveryChannelGroup) {
    TempDir dir;
    const std::string path = dir.file("two.h5");
    {
        Fixture f(path);
        f.channel("Card 1/ch1", 250.0).samples("Card 1/ch1", SampleType::Float32, {{at(1), {1, 2}}});
        // No rate of its own: the previous channel's applies, as the import reads it.
        f.channel("Card 2/ch1").samples("Card 2/ch1", SampleType::Float32, {{at(1), {1, 2}}});
        f.close();
    }
    const Recording rec = readRecording(path);
    // Stops the test here on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(rec.channelSummaries.size(), 2U);
    const ChannelSummary& a = rec.channelSummaries[0];
    const ChannelSummary& b = rec.channelSummaries[1];
    EXPECT_EQ(a.path, "/Card 1/ch1");
    // Both cards have a ch1; the card's number in front keeps the two names apart.
    EXPECT_EQ(a.channelName, "1!ch1");
    EXPECT_EQ(a.sampleRate, 250.0);
    EXPECT_TRUE(a.rateFromAttribute);
    EXPECT_EQ(b.path, "/Card 2/ch1");
    EXPECT_EQ(b.channelName, "2!ch1");
    EXPECT_EQ(b.sampleRate, 250.0);
    EXPECT_FALSE(b.rateFromAttribute);
    EXPECT_EQ(findChannelSummary(rec.channelSummaries, "/Card 3/ch1"), nullptr);
}

TEST(ChannelSummary, LinesTheWindowShows) {
    ChannelSummary s;
    s.channelName = "1!ch1";
    s.sampleRate = 10000;
    s.rateFromAttribute = true;
    s.records = 3;
    s.samples = 3000;
    // Seconds since 1970 in UTC, then nanoseconds; 1767225600 is midnight on 2026-01-01.
    s.first = {1767225600, 0};
    s.last = {1767225600, 299900000};
    s.largestGap = 2;
    s.coldJunctionReadings = 4;
    const std::vector<SummaryLine> expected = {
        {"Channel", "1!ch1"},
        {"Sample rate", "10000 samples/s"},
        {"Records", "3"},
        {"Samples", "3000"},
        {"First sample", "1767225600.000000000  (2026-01-01 00:00:00.000000000 UTC)"},
        {"Last sample", "1767225600.299900000  (2026-01-01 00:00:00.299900000 UTC)"},
        {"Largest gap", "2 sample periods"},
        {"Cold junction", "4 readings in 1!ch1_CJC"},
    };
    // Compares the whole list, so labels, wording and order are all fixed. recordsInTimeOrder
    // keeps its default here, and the gap line carries no remark about order.
    EXPECT_EQ(channelSummaryLines(s), expected);

    ChannelSummary empty;
    empty.channelName = "x";
    empty.sampleRate = 10000;
    empty.largestGap = std::nan("");
    // Set together with the NaN gap so that both remarks have to share the one gap line, joined by
    // a semicolon.
    empty.recordsInTimeOrder = false;
    const auto lines = channelSummaryLines(empty);
    // A channel without samples still gets all eight lines, so the positions checked below match
    // the list above.
    ASSERT_EQ(lines.size(), 8U);
    EXPECT_EQ(lines[1].text, "10000 samples/s (no rate attribute: the previous channel's rate)");
    EXPECT_EQ(lines[4].text, "none");
    EXPECT_EQ(lines[6].text, "none (fewer than two samples); records are not stored in time order");
    EXPECT_EQ(lines[7].text, "none");
}

}  // namespace
