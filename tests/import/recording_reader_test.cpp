/*
 * Checks the in-process read of a recording: a test builds an HDF5 file on disk, reads it with
 * readRecording and compares names, time stamps and values with the expected ones. The test hands
 * write() a function that fills a Fixture, and write() closes the file before returning its path,
 * so the read sees a finished file. columnValues() then picks one channel out of the merged table
 * by its column name. Damaged files must end in an OrvikError that carries the file, the object
 * inside it and a reason. The suffix functions at the end are tested on plain strings.
 */
#include "common/recording_names.h"
#include "import/recording_reader.h"

#include <gtest/gtest.h>

#include <H5Cpp.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "common/orvik_error.h"
#include "tests/fixture_writer.h"

namespace {

using fixture::Block;
using fixture::ContextEntry;
using fixture::Fixture;
using fixture::SampleType;
using fixture::TempDir;
using fixture::TimeStamp;
using Names = std::vector<std::string>;

TimeStamp at(std::uint32_t seconds, std::uint64_t picoseconds = 0) { return TimeStamp::at(seconds, picoseconds); }

// The samples are taken by value and moved on, so a caller can pass a braced list or give away a
// large vector without a copy. The picoseconds come last because whole seconds are enough for
// nearly every test.
Block block(std::uint32_t seconds, std::vector<double> samples, std::uint64_t picoseconds = 0) {
    return {at(seconds, picoseconds), std::move(samples)};
}

// Column index of a channel, or -1.
int column(const SampleTable& t, const std::string& name) {
    const auto& names = t.channelNames();
    // The whole name must match, prefix included: with several root links a caller asks for
    // "1!ch1", not "ch1".
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// The channel's values with their time stamps, in row order.
std::vector<std::pair<SampleRow, float>> columnValues(const SampleTable& t, const std::string& name) {
    std::vector<std::pair<SampleRow, float>> out;
    const int c = column(t, name);
    // Without this return the -1 would become a huge column index in the cast below. An absent
    // channel gives an empty list, which the size checks in the tests then report.
    if (c < 0) return out;
    // Rows where only other channels have a value are skipped, so the size of the result is the
    // channel's own number of samples and not the table's row count.
    t.forEachInColumn(static_cast<std::size_t>(c), [&](std::size_t r, float v) { out.push_back({t.row(r), v}); });
    return out;
}

// GoogleTest makes a new object of this class for each test, so tests do not share a directory or
// files.
class RecordingReader : public ::testing::Test {
protected:
    // A second call with the same name in one test gives the same path. A test that writes several
    // files therefore either names them apart or has finished reading one before it writes the
    // next.
    std::string write(const std::function<void(Fixture&)>& build, const std::string& name = "rec.h5") {
        const std::string path = dir.file(name);
        Fixture f(path);
        build(f);
        // Closed before the path is handed out, since the caller opens the file straight away.
        f.close();
        return path;
    }

    // A member and not a local of write(), so that it lasts as long as the test uses the returned
    // paths.
    TempDir dir;
};

TEST_F(RecordingReader, ChannelsInNaturalOrderWithoutPrefixUnderOneRootLink) {
    const auto path = write([](Fixture& f) {
        // Written in neither text nor number order. Plain text order would give ch1, ch10, ch2;
        // the expected lists need the digits compared as a number.
        for (const char* ch : {"Module A/ch10", "Module A/ch2", "Module A/ch1"}) {
            f.channel(ch, 1000.0).samples(ch, SampleType::Float32, {block(5, {1, 2})});
        }
    });
    const Recording rec = readRecording(path);
    EXPECT_EQ(rec.topLevelGroups, Names{"Module A"});
    ASSERT_EQ(rec.groupChannelLists.size(), 1U);
    EXPECT_EQ(rec.groupChannelLists[0], (Names{"ch1", "ch2", "ch10"}));
    EXPECT_EQ(rec.table.channelNames(), (Names{"ch1", "ch2", "ch10"}));
    EXPECT_EQ(rec.table.rowCount(), 2U);  // the channels share their two time stamps
}

// With more than one link at the root, a column name is the group's prefix, "!" and the channel.
// The prefix is the text after the space in the group name, "Card 1" giving "1", or the whole name
// if it has no space.
TEST_F(RecordingReader, ChannelNamesByRootLinkCount) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> build;
        Names topLevel;
        Names channels;
    };
    // The channel needs a sample to show up here: one without data is listed under its group but
    // gets no column in the table.
    auto sampled = [](Fixture& f, const std::string& ch) {
        f.channel(ch, 10.0).samples(ch, SampleType::Float32, {block(1, {1})});
    };
    const std::vector<Case> cases = {
        {"two cards", [&](Fixture& f) { sampled(f, "Card 1/ch1"); sampled(f, "Card 2/ch1"); },
         {"Card 1", "Card 2"}, {"1!ch1", "2!ch1"}},
        {"a dataset at the root counts", [&](Fixture& f) {
             // The prefix depends on the number of root links, not of groups: the dataset is no
             // top-level group, yet its link makes two and turns "ch1" into "1!ch1".
             sampled(f, "Card 1/ch1");
             const std::int32_t v = 1;
             f.dataset("Log", H5::PredType::NATIVE_INT32, fixture::scalarSpace(), &v);
         }, {"Card 1"}, {"1!ch1"}},
        {"a named type at the root counts", [&](Fixture& f) {
             // A committed type is a link too, and "Card" has no space, so the whole name becomes
             // the prefix.
             sampled(f, "Card/ch1");
             f.namedType("Type", H5::PredType::NATIVE_INT32);
         }, {"Card"}, {"Card!ch1"}},
        {"name ending in a space", [&](Fixture& f) { sampled(f, "Card /ch1"); sampled(f, "Other/x"); },
         {"Card ", "Other"}, {"!ch1", "Other!x"}},
        {"only spaces split", [&](Fixture& f) { sampled(f, "Card\t7/ch1"); sampled(f, "B/c"); },
         {"B", "Card\t7"}, {"B!c", "Card\t7!ch1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recording rec = readRecording(write(c.build, std::string(c.name) + ".h5"));
        EXPECT_EQ(rec.topLevelGroups, c.topLevel);
        Names channels = rec.table.channelNames();
        // Sorted because only the names matter here; the expected lists are in byte order, "!ch1"
        // before "Other!x". The top-level groups above are compared in the order the reader gives
        // them.
        std::sort(channels.begin(), channels.end());
        EXPECT_EQ(channels, c.channels);
    }
}

// 8388608 is 2^23 and comes out as 0.5, so the scale is a division by 2^24. Both numbers are exact
// in a float, which allows comparison for equality. "DIO" stands in the group name here, not in
// the link name "in1".
TEST_F(RecordingReader, IntegerSamplesScaledUnlessTheChannelNameHoldsDio) {
    const auto path = write([](Fixture& f) {
        f.channel("Slot DIO/in1", 10.0).samples("Slot DIO/in1", SampleType::Int32, {block(1, {8388608, -8388608})});
        f.channel("Card 1/ch1", 10.0).samples("Card 1/ch1", SampleType::Int32, {block(1, {8388608, -8388608})});
    });
    const Recording rec = readRecording(path);
    const auto dio = columnValues(rec.table, "DIO!in1");
    const auto ch = columnValues(rec.table, "1!ch1");
    ASSERT_EQ(dio.size(), 2U);
    ASSERT_EQ(ch.size(), 2U);
    EXPECT_EQ(dio[0].second, 8388608.0F);
    EXPECT_EQ(dio[1].second, -8388608.0F);
    EXPECT_EQ(ch[0].second, 0.5F);
    EXPECT_EQ(ch[1].second, -0.5F);
}

TEST_F(RecordingReader, SampleRateAttributes) {
    // The stamp of sample 1 tells the rate each channel was read with.
    struct Case {
        const char* name;
        std::function<void(Fixture&)> build;
        // Column name and the expected stamp of its second sample, as seconds and nanoseconds.
        std::vector<std::pair<std::string, SampleRow>> secondStamps;
    };
    auto samplesOf = [](Fixture& f, const std::string& ch) {
        // The block starts at second 0, so the stamp of the second sample is the sample period
        // itself: 2000 Hz gives 500,000 ns.
        f.samples(ch, SampleType::Float32, {block(0, {1, 2})});
    };
    const std::vector<Case> cases = {
        {"integer rate", [&](Fixture& f) {
             // Stored as a 32-bit integer, where the other cases store a double.
             f.channel("G/a").attribute("G/a", "Sample Rate", std::int32_t(2000));
             samplesOf(f, "G/a");
         }, {{"a", {0, 500000}}}},
        {"Sample Rate wins over Sampling Rate", [&](Fixture& f) {
             // The two rates differ so that the stamp shows which was used: 500 Hz gives 2,000,000
             // ns, 800 Hz would give 1,250,000 ns.
             f.channel("G/a", 500.0).attribute("G/a", "Sampling Rate", 800.0);
             samplesOf(f, "G/a");
         }, {{"a", {0, 2000000}}}},
        {"Sampling Rate alone", [&](Fixture& f) {
             f.channel("G/a", 800.0, "Sampling Rate");
             samplesOf(f, "G/a");
         }, {{"a", {0, 1250000}}}},
        {"rate carried to the next channel", [&](Fixture& f) {
             // G/b has no rate attribute and takes the 500 Hz of the channel read before it. The
             // result thus depends on the order in which channels are read.
             f.channel("G/a", 500.0).channel("G/b");
             samplesOf(f, "G/a");
             samplesOf(f, "G/b");
         }, {{"a", {0, 2000000}}, {"b", {0, 2000000}}}},
        {"carried across top-level groups", [&](Fixture& f) {
             // The carried rate is not reset at a new group: 4 Hz from A/a gives B/b a period of
             // 250,000,000 ns as well.
             f.channel("A/a", 4.0).channel("B/b");
             samplesOf(f, "A/a");
             samplesOf(f, "B/b");
         }, {{"A!a", {0, 250000000}}, {"B!b", {0, 250000000}}}},
        {"ten thousand before any rate", [&](Fixture& f) {
             // G/a is read first, with nothing to carry, and falls back to 10,000 Hz, a period of
             // 100,000 ns. The rate of G/b does not act backwards.
             f.channel("G/a").channel("G/b", 500.0);
             samplesOf(f, "G/a");
             samplesOf(f, "G/b");
         }, {{"a", {0, 100000}}, {"b", {0, 2000000}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recording rec = readRecording(write(c.build, std::string(c.name) + ".h5"));
        for (const auto& [channel, stamp] : c.secondStamps) {
            const auto values = columnValues(rec.table, channel);
            ASSERT_EQ(values.size(), 2U) << channel;
            EXPECT_EQ(values[1].first, stamp) << channel;
        }
    }
}

// The two 32-bit words form one count of picoseconds, upper × 2^32 + lower, which is divided by
// 1000 and cut off, not rounded.
TEST_F(RecordingReader, TimeStampDecoding) {
    struct Case {
        std::uint32_t upper, lower;
        std::uint32_t nanoseconds;
    };
    // Examples: 1999 ps gives 1 ns; upper 1 gives 4,294,967,296 ps and so 4,294,967 ns; upper 250
    // gives 1,073,741,824,000 ps and so 1,073,741,824 ns, more than a second.
    const Case cases[] = {
        {0, 999, 0},
        {0, 1999, 1},
        {1, 0, 4294967},
        {0, 999999999, 999999},
        {250, 0, 1073741824},  // 2.5e14 ps: the nanoseconds pass a second, no carry into the seconds
    };
    for (const Case& c : cases) {
        const auto path = write([&](Fixture& f) {
            TimeStamp t;
            // The words are set one by one, so that each case fixes exactly what is stored in the
            // file.
            t.seconds = 7;
            t.picosecondsUpper = c.upper;
            t.picosecondsLower = c.lower;
            f.channel("G/a", 10.0).samples("G/a", SampleType::Float32, {{t, {1}}});
            f.coldJunction("G/a", {{t, 2.0F}});
        });
        const Recording rec = readRecording(path);
        const auto values = columnValues(rec.table, "a");
        ASSERT_EQ(values.size(), 1U);
        // In the last case the block's stamp becomes 8 s and 73,741,824 ns, while the
        // cold-junction stamp stays at 7 s and 1,073,741,824 ns. Code that takes the nanoseconds
        // to be below a second cannot rely on that for cold-junction rows.
        const std::uint32_t single = c.nanoseconds;
        // A block applies its single carry; a cold-junction value keeps the stamp as decoded.
        const SampleRow blockStamp = single >= 1000000000U ? SampleRow{8, single - 1000000000U} : SampleRow{7, single};
        EXPECT_EQ(values[0].first, blockStamp) << c.upper << "/" << c.lower;
        const auto cjc = columnValues(rec.table, "a_CJC");
        ASSERT_EQ(cjc.size(), 1U);
        EXPECT_EQ(cjc[0].first, (SampleRow{7, single})) << c.upper << "/" << c.lower;
    }
}

TEST_F(RecordingReader, ColdJunctionRecords) {
    const auto path = write([](Fixture& f) {
        std::vector<ContextEntry> entries;
        for (std::uint32_t i = 0; i < 10; ++i) {
            ContextEntry e;
            e.time = at(100 + i);
            // Only records with the indicator 0x01000000 count. Record 1 differs from it in the
            // lowest bit alone and must be left out, so the whole word is compared.
            e.indicator = i % 3 == 0 ? 0x01000000U : i == 1 ? 0x01000001U : 0x02000000U;
            // The value is the first field, a different one for each record. The second is filled
            // with ones, so that reading the wrong field would show.
            e.fields = {0x41200000U + i, 0xFFFFFFFFU};
            entries.push_back(e);
        }
        f.channel("G/ch1", 10.0).context("G/ch1", entries);
        // A second dataset of the same channel feeds the same column. Its stamp, 50 s, lies before
        // the others, so its value must come first although it is written last.
        f.context("G/ch1", {{at(50), 0x01000000U, {0x41200000U, 0}}}, {}, "SYNC_INFO");
    });
    const Recording rec = readRecording(path);
    // ch1 has no samples, so it gets no column of its own beside the cold-junction one.
    EXPECT_EQ(rec.table.channelNames(), Names{"ch1_CJC"});
    const auto cjc = columnValues(rec.table, "ch1_CJC");
    ASSERT_EQ(cjc.size(), 5U);  // records 0, 3, 6, 9 and the one of SYNC_INFO
    EXPECT_EQ(cjc[0].first, (SampleRow{50, 0}));
    EXPECT_EQ(cjc[0].second, 10.0F);
    // Index 2 is record 3, after the records at 50 s and 100 s, so its bits are 0x41200000 + 3.
    // memcpy takes them over as they are; a cast would convert the integer's value.
    std::uint32_t bits = 0x41200003U;
    float expected;
    std::memcpy(&expected, &bits, 4);
    EXPECT_EQ(cjc[2].second, expected);  // the bits taken as a float, not the integer converted
}

TEST_F(RecordingReader, SampleArraysInStorageOrder) {
    const auto path = write([](Fixture& f) {
        // Each record holds a 2 x 3 array. Its six values follow one another in storage order, and
        // at 1 Hz they fall on seconds 0 to 5.
        f.channel("G/a", 1.0).samples("G/a", SampleType::Float32, {block(0, {1, 2, 3, 4, 5, 6})}, {2, 3});
        // 65,535 is the most samples a record may hold; 65,536 is refused in
        // BadFilesFailWithAClearMessage.
        std::vector<double> big(65535);
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = double(i);
        f.channel("G/b", 65535.0).samples("G/b", SampleType::Float32, {block(0, big)});
    });
    const Recording rec = readRecording(path);
    const auto a = columnValues(rec.table, "a");
    ASSERT_EQ(a.size(), 6U);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(a[i].second, float(i + 1));
        EXPECT_EQ(a[i].first, (SampleRow{static_cast<std::uint32_t>(i), 0}));
    }
    const auto b = columnValues(rec.table, "b");
    ASSERT_EQ(b.size(), 65535U);
    EXPECT_EQ(b.back().second, 65534.0F);
}

// Neither name is one the reader takes data from, and the second shows that case matters. Such
// datasets must still have a valid layout: one named OTHER without a Samples member fails the read
// in BadFilesFailWithAClearMessage.
TEST_F(RecordingReader, OtherDatasetsAreInspectedButIgnored) {
    const auto path = write([](Fixture& f) {
        f.channel("G/a", 10.0).samples("G/a", SampleType::Int32, {block(0, {1})}, {}, "IF_MEAS_INT16");
        f.samples("G/a", SampleType::Float32, {block(0, {1})}, {}, "if_meas_info");
    });
    const Recording rec = readRecording(path);
    EXPECT_TRUE(rec.table.channelNames().empty());
    // The channel stays in its group's list even though it has no column.
    EXPECT_EQ(rec.groupChannelLists, std::vector<Names>{Names{"a"}});
}

// The three names are equal when their digits are compared as numbers. The expected order is the
// reverse of both the written and the text order, so a stable sort by number would break it.
TEST_F(RecordingReader, EquivalentChannelNamesKeepTheInsertionRule) {
    const auto path = write([](Fixture& f) {
        for (const char* ch : {"G/a001", "G/a01", "G/a1"}) f.channel(ch);
    });
    const Recording rec = readRecording(path);
    EXPECT_EQ(rec.groupChannelLists, std::vector<Names>{(Names{"a1", "a01", "a001"})});
}

TEST_F(RecordingReader, StoredTypesOtherThanTheUsualAreConverted) {
    // Big-endian 64-bit time words, float64 samples, members in another order plus an extra one,
    // records in a 2 x 2 dataspace.
    const auto path = write([](Fixture& f) {
        // The reader has to find members by name and let HDF5 convert them, since neither the
        // offsets nor the sizes are the usual ones.
        const H5::CompType type = fixture::compoundType({
            {"Extra", H5::PredType::STD_I16LE},
            {"Samples", fixture::arrayType(H5::PredType::IEEE_F64BE, {3})},
            {"TimePicosecondsLower", H5::PredType::STD_U64BE},
            {"TimeSeconds", H5::PredType::STD_I64BE},
            {"TimePicosecondsUpper", H5::PredType::STD_U64BE},
        });
        fixture::Records records(type, 4);
        for (std::size_t r = 0; r < 4; ++r) {
            // Half a second in picoseconds does not fit in 32 bits, so both time words hold
            // something other than zero and a mistake in either shows.
            records.setTime(r, at(static_cast<std::uint32_t>(10 * r), 500000000000ULL));
            for (std::size_t e = 0; e < 3; ++e) records.set(r, "Samples", double(r * 10 + e) + 0.25, e);
        }
        f.channel("G/a", 2.0).dataset("G/a/IF_MEAS_FLOAT32", records, fixture::simpleSpace({2, 2}));
    });
    const Recording rec = readRecording(path);
    const auto a = columnValues(rec.table, "a");
    // Four records of three samples at 2 Hz. The last value is sample 2 of record 3: 30.5 s plus
    // two periods of 0.5 s is 31.5 s, and its value is 3 × 10 + 2 + 0.25 = 32.25.
    ASSERT_EQ(a.size(), 12U);
    EXPECT_EQ(a[0].first, (SampleRow{0, 500000000}));
    EXPECT_EQ(a[0].second, 0.25F);
    EXPECT_EQ(a[1].first, (SampleRow{1, 0}));
    EXPECT_EQ(a[11].first, (SampleRow{31, 500000000}));
    EXPECT_EQ(a[11].second, 32.25F);
}

TEST_F(RecordingReader, ManyRecordsAreReadInBoundedBlocks) {
    // 3,000 records of 1,000 samples: more than one read block, and a scalar dataset beside it.
    const auto path = write([](Fixture& f) {
        std::vector<Block> blocks;
        for (std::uint32_t r = 0; r < 3000; ++r) {
            std::vector<double> s(1000);
            // The value encodes its place, record plus sample / 1000, so a block read twice,
            // skipped or put in the wrong place gives a wrong number.
            for (std::size_t i = 0; i < s.size(); ++i) s[i] = double(r) + double(i) / 1000.0;
            blocks.push_back({at(r), std::move(s)});
        }
        f.channel("G/a", 1000.0).samples("G/a", SampleType::Float32, blocks);
        // A scalar dataspace has no dimensions but holds one element, here a record of two
        // samples.
        fixture::Records one(fixture::sampleRecordType(SampleType::Float32, {2}), 1);
        one.setTime(0, at(5000)).set(0, "Samples", 7.0F, 0).set(0, "Samples", 8.0F, 1);
        f.channel("G/b", 1.0).dataset("G/b/IF_MEAS_FLOAT32", one, fixture::scalarSpace());
    });
    const Recording rec = readRecording(path);
    const auto a = columnValues(rec.table, "a");
    ASSERT_EQ(a.size(), 3000000U);
    // Value k is sample k % 1000 of record k / 1000. Indexes 999 and 1000 lie on both sides of a
    // record boundary, and 2,999,999 is the very last sample.
    for (std::size_t k : {std::size_t(0), std::size_t(999), std::size_t(1000), std::size_t(2999999)}) {
        EXPECT_EQ(a[k].second, float(double(k / 1000) + double(k % 1000) / 1000.0)) << k;
    }
    const auto b = columnValues(rec.table, "b");
    ASSERT_EQ(b.size(), 2U);
    EXPECT_EQ(b[1].first, (SampleRow{5001, 0}));
    EXPECT_EQ(b[1].second, 8.0F);
}

// Bad files: each read fails with a message that names the file and the place, and nothing leaks
// or crashes (the suite runs under the sanitizers).
TEST_F(RecordingReader, BadFilesFailWithAClearMessage) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> build;
        const char* where;   // HDF5 path in the message
        const char* reason;  // part of the reason
    };
    // A sound channel next to the bad object, so that the failure can only come from the latter.
    auto usual = [](Fixture& f, const std::string& ch) {
        f.channel(ch, 10.0).samples(ch, SampleType::Float32, {block(1, {1})});
    };
    // The three time members are always there; what a case leaves out or gets wrong is in the
    // extra members.
    auto sampleType = [](const std::vector<fixture::Member>& extra) {
        std::vector<fixture::Member> members = {{"TimeSeconds", H5::PredType::STD_U32LE},
                                                {"TimePicosecondsUpper", H5::PredType::STD_U32LE},
                                                {"TimePicosecondsLower", H5::PredType::STD_U32LE}};
        members.insert(members.end(), extra.begin(), extra.end());
        return fixture::compoundType(members);
    };
    // The returned function copies the pointer, not the number behind it, and runs only later
    // inside write(). The data must therefore outlive this call, which is why the values below are
    // static.
    auto rate = [&](const char* ch, const H5::DataType& type, const H5::DataSpace& space, const void* data) {
        return [=](Fixture& f) {
            f.channel(ch).attribute(ch, "Sample Rate", type, space, data);
            f.samples(ch, SampleType::Float32, {block(1, {1})});
        };
    };
    static const double zero = 0, negative = -5, inf = std::numeric_limits<double>::infinity(),
                        nan = std::numeric_limits<double>::quiet_NaN();
    static const double two[2] = {100, 200};
    // Four bytes with the terminating zero, to match fixedString(4).
    static const char text[4] = {'1', '0', '0', 0};
    const std::vector<Case> cases = {
        {"channel link not a group", [&](Fixture& f) {
             usual(f, "G/a");
             const std::int32_t v = 1;
             f.dataset("G/b", H5::PredType::NATIVE_INT32, fixture::scalarSpace(), &v);
         }, "/G/b", "not a group"},
        {"record link not a dataset", [&](Fixture& f) { usual(f, "G/a"); f.group("G/a/sub"); }, "/G/a/sub", "not a dataset"},
        {"dataset not compound", [&](Fixture& f) {
             const std::int32_t v = 1;
             f.channel("G/a", 10.0).dataset("G/a/IF_MEAS_FLOAT32", H5::PredType::NATIVE_INT32, fixture::scalarSpace(), &v);
         }, "/G/a/IF_MEAS_FLOAT32", "not compound"},
        {"no Samples member", [&](Fixture& f) {
             // The layout is checked for a dataset of any other name too, not just for those whose
             // data is used.
             f.channel("G/a", 10.0).dataset("G/a/OTHER", fixture::Records(sampleType({}), 1));
         }, "/G/a/OTHER", "Samples"},
        {"Samples not an array", [&](Fixture& f) {
             f.channel("G/a", 10.0).dataset("G/a/IF_MEAS_FLOAT32",
                                            fixture::Records(sampleType({{"Samples", H5::PredType::IEEE_F32LE}}), 1));
         }, "/G/a/IF_MEAS_FLOAT32", "not an array"},
        {"no ContextFields member", [&](Fixture& f) {
             f.channel("G/a", 10.0).dataset("G/a/IF_MEAS_INFO",
                                            fixture::Records(sampleType({{"ContextIndicatorField", H5::PredType::STD_U32LE}}), 1));
         }, "/G/a/IF_MEAS_INFO", "ContextFields"},
        {"65,536 samples per record", [&](Fixture& f) {
             f.channel("G/a", 10.0).samples("G/a", SampleType::Float32, {block(1, std::vector<double>(65536, 1.0))});
         }, "/G/a/IF_MEAS_FLOAT32", "65,535"},
        {"rate as a string", rate("G/a", fixture::fixedString(4), fixture::scalarSpace(), text), "/G/a", "not a number"},
        {"rate with two values", rate("G/a", H5::PredType::NATIVE_DOUBLE, fixture::simpleSpace({2}), two), "/G/a", "single number"},
        {"rate zero", rate("G/a", H5::PredType::NATIVE_DOUBLE, fixture::scalarSpace(), &zero), "/G/a", "positive finite"},
        {"rate negative", rate("G/a", H5::PredType::NATIVE_DOUBLE, fixture::scalarSpace(), &negative), "/G/a", "positive finite"},
        {"rate infinite", rate("G/a", H5::PredType::NATIVE_DOUBLE, fixture::scalarSpace(), &inf), "/G/a", "positive finite"},
        {"rate NaN", rate("G/a", H5::PredType::NATIVE_DOUBLE, fixture::scalarSpace(), &nan), "/G/a", "positive finite"},
        {"rate with no value", rate("G/a", H5::PredType::NATIVE_DOUBLE, fixture::nullSpace(), nullptr), "/G/a", "single number"},
        {"dangling link at the root", [&](Fixture& f) { usual(f, "G/a"); f.softLink("Lost", "/nowhere"); }, "/Lost", "dangling"},
        {"dangling link in a group", [&](Fixture& f) { usual(f, "G/a"); f.softLink("G/lost", "/nowhere"); }, "/G/lost", "dangling"},
        {"dangling link in a channel", [&](Fixture& f) { usual(f, "G/a"); f.softLink("G/a/lost", "/nowhere"); }, "/G/a/lost", "dangling"},
        {"external link at the root", [&](Fixture& f) { usual(f, "G/a"); f.externalLink("Ext", "other.h5", "/G"); }, "/Ext", "outside the file"},
        {"external link in a group", [&](Fixture& f) { usual(f, "G/a"); f.externalLink("G/ext", "other.h5", "/G/a"); }, "/G/ext", "outside the file"},
        {"external link in a channel", [&](Fixture& f) { usual(f, "G/a"); f.externalLink("G/a/ext", "other.h5", "/x"); }, "/G/a/ext", "outside the file"},
        {"absurd record count", [&](Fixture& f) {
             // Declares 2^40 records without writing any. HDF5 allocates chunks of a chunked
             // dataset as they are written, so the file stays small while the count alone must
             // make the reader refuse it.
             const hsize_t dims[1] = {hsize_t(1) << 40};
             const hsize_t chunk[1] = {16};
             H5::DSetCreatPropList props;
             props.setChunk(1, chunk);
             f.channel("G/a", 10.0);
             // The group and dataset objects are temporaries and end with this statement, so no
             // handle is open when write() closes the file.
             f.file().openGroup("/G/a").createDataSet("IF_MEAS_FLOAT32",
                                                        fixture::sampleRecordType(SampleType::Float32, {4}),
                                                        H5::DataSpace(1, dims), props);
         }, "/G/a/IF_MEAS_FLOAT32", "more records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.build, std::string(c.name) + ".h5");
        try {
            readRecording(path);
            // Does not end the test, so the remaining cases still run.
            ADD_FAILURE() << "read succeeded";
        } catch (const OrvikError& e) {
            EXPECT_EQ(e.file(), path);
            // rfind from position 0 tests for a prefix: the reported path must begin with the
            // expected one but may go on, for instance to name an attribute.
            EXPECT_EQ(e.objectPath().rfind(c.where, 0), 0U) << e.objectPath();
            EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
        }
    }
}

TEST_F(RecordingReader, FilesThatAreNotRecordingsFail) {
    const std::string text = dir.file("notes.h5");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the read.
    std::ofstream(text) << "just some text, not HDF5\n";
    const std::string truncated = write([](Fixture& f) {
        std::vector<Block> blocks;
        for (std::uint32_t r = 0; r < 200; ++r) blocks.push_back(block(r, std::vector<double>(100, 1.0)));
        f.channel("G/a", 100.0).samples("G/a", SampleType::Float32, blocks);
    }, "truncated.h5");
    std::ifstream in(truncated, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // The first half keeps the HDF5 signature at the start of the file. Unlike the text file it
    // still looks like HDF5, and the failure has to come from the part cut off.
    std::ofstream(truncated, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);

    for (const std::string& path : {text, truncated, dir.file("missing.h5")}) {
        try {
            readRecording(path);
            ADD_FAILURE() << path << " was read";
        } catch (const OrvikError& e) {
            EXPECT_EQ(e.file(), path);
            EXPECT_FALSE(e.reason().empty());
        }
    }
}

TEST_F(RecordingReader, CancelStopsTheRead) {
    const auto path = write([](Fixture& f) { f.channel("G/a", 10.0).samples("G/a", SampleType::Float32, {block(1, {1})}); });
    // The callback refuses at its first call. Even a file with one sample must report progress at
    // least once, and the read must throw instead of returning a partial recording.
    EXPECT_THROW(readRecording(path, [](double) { return false; }), CancelledError);
}

TEST(RecordingSuffix, AcceptedNamesAndProposals) {
    // The suffix has to stand at the very end and in lower case.
    for (const char* good : {"run.h5", "/a/run.hdf", "run.hdf5", "x.h5.h5"}) EXPECT_TRUE(hasRecordingSuffix(good)) << good;
    for (const char* bad : {"run.H5", "run.hdf5.bak", "run", "run.h55", ""}) EXPECT_FALSE(hasRecordingSuffix(bad)) << bad;
    // The suffix that ends the path is replaced in directory names as well, so "data.h5" changes
    // too.
    EXPECT_EQ(replaceRecordingSuffix("C:/data.h5/run1.h5", "_metadata.csv"), "C:/data_metadata.csv/run1_metadata.csv");
    EXPECT_EQ(replaceRecordingSuffix("/d/run.h5", ".csv"), "/d/run.csv");
    // Here the path ends in .hdf5, so the directory's .h5 stays. The result has no stray "5",
    // which shows that .hdf5 is not taken for .hdf.
    EXPECT_EQ(replaceRecordingSuffix("/d.h5/run.hdf5", ".csv"), "/d.h5/run.csv");
    EXPECT_EQ(replaceRecordingSuffix("/d/run.hdf", "_metadata.csv"), "/d/run_metadata.csv");
}

}  // namespace
