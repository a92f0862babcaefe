// The streamed recording against the table: on random recordings (blocks at several rates, records
// out of order and overlapping, repeated stamps, cold-junction readings, nanoseconds of a second or
// more, integer samples, channels without a rate, more than 32 channels), the same rows and cells,
// the same summaries and attributes, and the same failures.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

#include "common/orvik_error.h"
#include "import/column_check.h"
#include "import/recording_reader.h"
#include "tests/fixture_writer.h"

namespace {

using fixture::Fixture;
using fixture::SampleType;
using fixture::TempDir;
using fixture::TimeStamp;

void writeRandomRecording(const std::string& path, std::mt19937& random, std::size_t channels) {
    Fixture f(path);
    const int cards = 1 + int(random() % 3);
    for (std::size_t c = 0; c < channels; ++c) {
        const std::string group = "Card " + std::to_string(1 + c % std::size_t(cards)) + "/" +
                                  (c % 7 == 6 ? "DIO" : "ch") + std::to_string(c);
        // Some groups have no rate and take the one before.
        if (random() % 4 == 0)
            f.channel(group);
        else
            f.channel(group, 1000.0 * double(1 + random() % 3));
        const int kind = int(random() % 5);
        std::vector<fixture::Block> blocks;
        const std::size_t length = 1 + random() % 4;
        std::uint64_t at = (random() % 3) * 1000000000ULL;  // picoseconds
        for (int b = 0; b < 1 + int(random() % 6); ++b) {
            std::vector<double> samples(length);
            for (double& v : samples) v = double(int(random() % 2000) - 1000);
            std::uint32_t seconds = 50;
            std::uint64_t ps = at;
            if (kind == 1 && random() % 2) ps = (random() % 4) * 1000000000ULL;  // out of order, repeats
            if (kind == 2) ps = 1000000000000ULL + (random() % 3) * 1000000000ULL;  // 1 s and more
            blocks.push_back({TimeStamp::at(seconds, ps), samples});
            at += std::uint64_t(length) * 1000000000ULL;  // one millisecond per sample at 1 kS/s
        }
        f.samples(group, kind == 3 ? SampleType::Int32 : SampleType::Float32, blocks);
        if (random() % 3 == 0) {
            std::vector<std::pair<TimeStamp, float>> readings;
            for (int r = 0; r < 1 + int(random() % 3); ++r)
                readings.push_back({TimeStamp::at(50, (random() % 5) * 1000000000ULL), float(random() % 30)});
            f.coldJunction(group, readings);
        }
        if (random() % 2) f.attribute(group, "Units", std::string(random() % 2 ? "V" : "mA"));
    }
    f.close();
}

// The stream's next rows, blocks of at most blockRows, are the table's rows from first on to the end
// (or the next most of them).
void expectRowsFrom(RecordingStream& stream, const SampleTable& t, std::size_t first, std::size_t blockRows,
                    std::size_t most = std::numeric_limits<std::size_t>::max()) {
    RowBlock block;
    std::size_t r = first;
    while (r - first < most && stream.next(block, std::min(blockRows, most - (r - first)))) {
        for (std::size_t k = 0; k < block.rowCount(); ++k, ++r) {
            ASSERT_LT(r, t.rowCount());
            ASSERT_TRUE(block.row(k) == t.row(r)) << r;
            for (std::size_t c = 0; c < t.channelCount(); ++c) {
                ASSERT_EQ(block.hasValue(k, c), t.hasValue(r, c)) << r << "," << c;
                if (t.hasValue(r, c)) {
                    ASSERT_EQ(block.value(k, c), t.value(r, c)) << r << "," << c;
                }
            }
        }
    }
    EXPECT_EQ(r, most >= t.rowCount() - first ? t.rowCount() : first + most);
}

void expectSameAsTheTable(const std::string& path) {
    const Recording table = readRecording(path);
    RecordingStream stream(path);
    EXPECT_EQ(stream.columns(), table.table.channelNames());
    EXPECT_EQ(stream.contents().topLevelGroups, table.topLevelGroups);
    EXPECT_EQ(stream.contents().groupChannelLists, table.groupChannelLists);
    ASSERT_EQ(stream.contents().channelSummaries.size(), table.channelSummaries.size());
    for (std::size_t i = 0; i < table.channelSummaries.size(); ++i) {
        const ChannelSummary& a = stream.contents().channelSummaries[i];
        const ChannelSummary& b = table.channelSummaries[i];
        EXPECT_EQ(a.path, b.path);
        EXPECT_EQ(a.samples, b.samples);
        EXPECT_EQ(a.records, b.records);
        EXPECT_EQ(a.sampleRate, b.sampleRate);
        EXPECT_EQ(a.coldJunctionReadings, b.coldJunctionReadings);
        EXPECT_TRUE(a.first == b.first && a.last == b.last);
        EXPECT_EQ(a.recordsInTimeOrder, b.recordsInTimeOrder);
    }
    ASSERT_EQ(stream.contents().attributes.size(), table.attributes.size());
    for (std::size_t i = 0; i < table.attributes.size(); ++i)
        EXPECT_EQ(stream.contents().attributes[i].attributes.size(), table.attributes[i].attributes.size());

    const SampleTable& t = table.table;
    std::uint64_t values = 0;
    for (std::size_t c = 0; c < t.channelCount(); ++c) values += t.valueCount(c);
    // Repeated stamps count once in the table, every time in what the stream reads.
    EXPECT_GE(stream.values(), values);
    expectRowsFrom(stream, t, 0, 5);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(stream.valuesDone(), values);  // what was merged

    // Read again from places: the first row, rows inside records and at their edges, the end.
    std::vector<std::vector<std::uint64_t>> before(t.rowCount() + 1, std::vector<std::uint64_t>(t.channelCount()));
    for (std::size_t row = 0; row < t.rowCount(); ++row)
        for (std::size_t c = 0; c < t.channelCount(); ++c) before[row + 1][c] = before[row][c] + t.hasValue(row, c);
    std::mt19937 random(unsigned(t.rowCount()));
    std::vector<std::size_t> places{0, t.rowCount(), t.rowCount() / 2};
    for (int k = 0; k < 6 && t.rowCount() > 0; ++k) places.push_back(random() % t.rowCount());
    for (std::size_t place : places) {
        SCOPED_TRACE(place);
        stream.seek(before[place]);
        expectRowsFrom(stream, t, place, 3);
        if (::testing::Test::HasFatalFailure()) return;
    }

    // Opened again with what its pass over the records found: the rows from the start, with no
    // seek first, and then from a place.
    const std::string check = stream.check();
    RecordingStream again(path, {}, defaultImportBudget(), {}, true, &check);
    EXPECT_EQ(again.columns(), stream.columns());
    expectRowsFrom(again, t, 0, 7);
    if (::testing::Test::HasFatalFailure()) return;
    const std::size_t place = t.rowCount() / 3;
    again.seek(before[place]);
    expectRowsFrom(again, t, place, 4);
}

TEST(RecordingStream, GivesTheTablesRowsOnRandomRecordings) {
    TempDir dir;
    std::mt19937 random(5);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        const std::string path = dir.file("r" + std::to_string(trial) + ".h5");
        writeRandomRecording(path, random, trial % 8 == 7 ? 34 : 1 + random() % 6);
        expectSameAsTheTable(path);
        if (HasFatalFailure()) return;
    }
}

// Cold-junction readings in long context datasets, among records that give none, read from places
// all over them: each dataset's first reading from a place reads it once, later ones start near
// the place; reads of a few rows read a few records.
TEST(RecordingStream, ReadsFromAnyPlaceOfLongContextDatasets) {
    TempDir dir;
    const std::string path = dir.file("context.h5");
    {
        Fixture f(path);
        for (int c = 1; c <= 2; ++c) {
            const std::string group = "Card 1/ch" + std::to_string(c);
            f.channel(group, 1000.0);
            std::vector<fixture::Block> blocks;
            for (std::uint64_t b = 0; b < 500; ++b) {
                std::vector<double> samples(10);
                for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = double(b * 10 + k) + c;
                blocks.push_back({TimeStamp::at(50 + std::uint32_t(b / 100), (b % 100) * 10000000000ULL), samples});
            }
            f.samples(group, SampleType::Float32, blocks);
            std::vector<fixture::ContextEntry> entries;
            for (std::uint64_t r = 0; r < 3000; ++r) {
                fixture::ContextEntry e;
                const std::uint64_t ps = r * 1666000000ULL + std::uint64_t(c) * 1000;
                e.time = TimeStamp::at(50 + std::uint32_t(ps / 1000000000000ULL), ps % 1000000000000ULL);
                // Every third record is another kind of record and gives no reading.
                if (r % 3 == 2) e.indicator = 0x02000000U;
                float reading = float(r) / 4 + float(c);
                std::uint32_t bits;
                std::memcpy(&bits, &reading, 4);
                e.fields = {bits, 0, 0, 0};
                entries.push_back(e);
            }
            f.context(group, entries);
        }
        f.close();
    }
    const Recording table = readRecording(path);
    const SampleTable& t = table.table;
    ASSERT_GT(t.rowCount(), 8000u);
    std::size_t readings = 0;
    for (std::size_t c = 0; c < t.channelCount(); ++c)
        if (t.channelNames()[c].find("CJC") != std::string::npos) readings += t.valueCount(c);
    ASSERT_EQ(readings, 4000u);
    std::vector<std::vector<std::uint64_t>> before(t.rowCount() + 1, std::vector<std::uint64_t>(t.channelCount()));
    for (std::size_t row = 0; row < t.rowCount(); ++row)
        for (std::size_t c = 0; c < t.channelCount(); ++c) before[row + 1][c] = before[row][c] + t.hasValue(row, c);
    RecordingStream stream(path);
    std::mt19937 random(3);
    std::vector<std::size_t> places{t.rowCount() - 1, 0, t.rowCount() / 2};
    for (int k = 0; k < 12; ++k) places.push_back(random() % t.rowCount());
    const std::size_t rows[] = {1, 7, 300, 2500, 0};
    for (std::size_t i = 0; i < places.size(); ++i) {
        const std::size_t place = places[i], most = rows[i % 5];
        SCOPED_TRACE(std::to_string(place) + " " + std::to_string(most));
        stream.seek(before[place], most);
        expectRowsFrom(stream, t, place, 64, most == 0 ? std::numeric_limits<std::size_t>::max() : most);
        if (HasFatalFailure()) return;
    }
}

TEST(RecordingStream, FailsAsTheTableDoes) {
    TempDir dir;
    const std::string bad = dir.file("bad.h5");
    {
        Fixture f(bad);
        f.channel("G/a", 0.0).samples("G/a", SampleType::Float32, {{TimeStamp::at(1, 0), {1}}});
        f.close();
    }
    std::string here, streamed;
    try {
        readRecording(bad);
    } catch (const OrvikError& e) {
        here = e.message();
    }
    try {
        RecordingStream stream(bad);
        RowBlock block;
        while (stream.next(block, 100)) {
        }
    } catch (const OrvikError& e) {
        streamed = e.message();
    }
    EXPECT_FALSE(here.empty());
    EXPECT_EQ(streamed, here);
}

// A recording long enough to be merged a window at a time on threads, its float records read
// ahead on them: two channels sharing their stamps, one at another rate, integer samples and
// cold-junction readings give the table's rows.
TEST(RecordingStream, ALongRecordingMergedOnThreadsGivesTheTablesRows) {
    TempDir dir;
    const std::string path = dir.file("long.h5");
    {
        Fixture f(path);
        const auto blocks = [](std::uint64_t period, std::size_t length, double offset) {
            std::vector<fixture::Block> b;
            for (std::uint64_t r = 0; r < 1100; ++r) {
                std::vector<double> samples(length);
                for (std::size_t k = 0; k < length; ++k) samples[k] = offset + double(r * length + k);
                const std::uint64_t ps = r * period;
                b.push_back({TimeStamp::at(50 + std::uint32_t(ps / 1000000000000ULL), ps % 1000000000000ULL), samples});
            }
            return b;
        };
        for (const char* group : {"Card 1/ch1", "Card 1/ch2"}) {
            f.channel(group, 1000.0);
            f.samples(group, SampleType::Float32, blocks(1000000000000ULL, 1000, group[9] == '1' ? 0 : 0.5));
        }
        f.channel("Card 2/ch1", 999.0);
        f.samples("Card 2/ch1", SampleType::Float32, blocks(1001001001001ULL, 1000, 0.25));
        f.channel("Card 2/ch2", 1000.0);
        f.samples("Card 2/ch2", SampleType::Int32, blocks(1000000000000ULL, 1000, 7));
        std::vector<std::pair<TimeStamp, float>> readings;
        for (std::uint32_t s = 0; s < 1100; s += 3) readings.push_back({TimeStamp::at(50 + s, 0), float(s)});
        f.coldJunction("Card 1/ch1", readings);
        f.close();
    }
    const Recording table = readRecording(path);
    std::uint64_t values = 0;
    for (std::size_t c = 0; c < table.table.channelCount(); ++c) values += table.table.valueCount(c);
    ASSERT_GT(values, std::uint64_t(1) << 22);  // past what is merged on one thread
    RecordingStream stream(path);
    expectRowsFrom(stream, table.table, 0, 100000);
    EXPECT_EQ(stream.valuesDone(), values);
}

// Records read as the file's bytes: a file cut short after it was opened (copied while it was
// still being written, say) fails with the file and the dataset named, rows before it intact.
TEST(RecordingStream, AFileCutShortWhileItIsReadFailsNamingTheDataset) {
    TempDir dir;
    const std::string path = dir.file("cut.h5");
    {
        Fixture f(path);
        f.channel("Card 1/ch1", 1000.0);
        std::vector<fixture::Block> blocks;
        for (std::uint32_t b = 0; b < 400; ++b) blocks.push_back({TimeStamp::at(100 + b, 0), std::vector<double>(1000, b)});
        f.samples("Card 1/ch1", SampleType::Float32, blocks);
        f.close();
    }
    RecordingStream stream(path);
    ASSERT_EQ(truncate(path.c_str(), std::filesystem::file_size(path) - 800 * 1000), 0);
    RowBlock block;
    std::size_t rows = 0;
    try {
        while (stream.next(block, 1000)) {
            for (std::size_t r = 0; r < block.rowCount(); ++r, ++rows)
                ASSERT_EQ(block.value(r, 0), float(rows / 1000)) << rows;
        }
        FAIL() << "read to the end of a file cut short";
    } catch (const OrvikError& e) {
        EXPECT_EQ(e.file(), path);
        EXPECT_EQ(e.reason(), "the file ends inside the dataset's records: it may be incomplete or damaged");
        EXPECT_NE(e.message().find("Card 1/ch1"), std::string::npos) << e.message();
    }
    EXPECT_LT(rows, 400000u);
}

// A follower's records are matched with its leader's whichever side hands a stretch over first;
// one record that differs fails the side that meets it, once both have handed it over.
TEST(RecordingStream, AFollowersRecordsAreMatchedWithItsLeadersAStretchAtATime) {
    using recording_read::SignatureMatch;
    using recording_read::StretchSink;
    const auto hand = [](SignatureMatch& match, bool leader, const std::vector<std::uint32_t>& seconds) {
        std::vector<SampleRow> times;
        std::vector<float> values;
        const float samples[4] = {1, 2, 3, 4};
        StretchSink sink(times, values, leader, {&match});
        for (std::uint32_t s : seconds) sink.floatBlock("c", SampleRow{s, 0}, 1000.0, samples, 4);
        sink.handOver();
    };
    for (const bool leaderFirst : {true, false}) {
        SCOPED_TRACE(leaderFirst);
        SignatureMatch same;
        hand(same, leaderFirst, {1, 2, 3});
        hand(same, !leaderFirst, {1, 2});
        EXPECT_FALSE(same.balanced());
        hand(same, !leaderFirst, {3});
        EXPECT_TRUE(same.balanced());

        SignatureMatch differ;
        hand(differ, leaderFirst, {1, 2, 3});
        EXPECT_THROW(hand(differ, !leaderFirst, {1, 5, 3}), OrvikError);
    }
}

// A follower whose records change after the pass that found them equal to its leader's fails
// the read where they meet, naming the file.
TEST(RecordingStream, AFollowerChangedWhileItIsReadFails) {
    TempDir dir;
    const std::string path = dir.file("changed.h5");
    {
        Fixture f(path);
        for (const char* name : {"Card 1/ch1", "Card 1/ch2"}) {
            f.channel(name, 1000.0);
            std::vector<fixture::Block> blocks;
            for (std::uint32_t b = 0; b < 400; ++b)
                blocks.push_back({TimeStamp::at(100 + b, 0), std::vector<double>(1000, b)});
            f.samples(name, SampleType::Float32, blocks);
        }
        f.close();
    }
    RecordingStream stream(path);
    // The follower's record 300 a second later than the leader's.
    {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        const hid_t set = H5Dopen2(file, "Card 1/ch2/IF_MEAS_FLOAT32", H5P_DEFAULT);
        const hid_t type = H5Dget_type(set);
        const haddr_t at = H5Dget_offset(set) + 300 * H5Tget_size(type);
        H5Tclose(type);
        H5Dclose(set);
        H5Fclose(file);
        std::FILE* bytes = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(bytes, nullptr);
        std::uint32_t seconds = 0;
        ASSERT_EQ(std::fseek(bytes, long(at), SEEK_SET), 0);
        ASSERT_EQ(std::fread(&seconds, sizeof seconds, 1, bytes), 1u);
        ASSERT_EQ(seconds, 400u);
        ++seconds;
        ASSERT_EQ(std::fseek(bytes, long(at), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(&seconds, sizeof seconds, 1, bytes), 1u);
        std::fclose(bytes);
    }
    RowBlock block;
    try {
        while (stream.next(block, 1000)) {
        }
        FAIL() << "read a changed follower to the end";
    } catch (const OrvikError& e) {
        EXPECT_EQ(e.file(), path);
        EXPECT_NE(e.message().find("differ in a record"), std::string::npos) << e.message();
    }
}

}  // namespace
