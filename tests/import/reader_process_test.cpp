// The reader process against the reader in this process: the same recording, cell for cell, the
// same errors; a garbled answer refused, never read out of bounds; Cancel and a dead reader are
// failures of that file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <chrono>
#include <memory>

#include "common/orvik_error.h"
#include "import/reader_process.h"
#include "import/recording_image.h"
#include "import/recording_reader.h"
#include "tests/fixture_writer.h"
#include "tests/reader_child.h"
#include "tests/import/crashing_recordings.h"

namespace {

using fixture::Fixture;
using fixture::SampleType;
using fixture::TempDir;
using fixture::TimeStamp;

// Two cards, channels at different rates and one with its records out of time order, so that
// the table has several time bases, sparse ones among them; attributes of every kind of outcome.
std::string mixedRecording(TempDir& dir) {
    const std::string path = dir.file("mixed.h5");
    Fixture f(path);
    f.channel("Card 1/ch1", 1000.0)
        .samples("Card 1/ch1", SampleType::Float32, {{TimeStamp::at(10, 0), {1, 2, 3}}, {TimeStamp::at(10, 3000000), {4, 5, 6}}});
    f.channel("Card 1/ch2", 500.0)
        .samples("Card 1/ch2", SampleType::Int32, {{TimeStamp::at(10, 1000000), {256, 512}}, {TimeStamp::at(9, 0), {768, 1024}}});
    f.coldJunction("Card 1/ch2", {{TimeStamp::at(10, 0), 21.5f}});
    f.channel("Card 2 \xb0" "C/ch1", 2000.0)
        .samples("Card 2 \xb0" "C/ch1", SampleType::Float32, {{TimeStamp::at(10, 500000), {7, 8, 9, 10}}});
    f.attribute("Card 1", "Serial", std::string("SN 1"));
    f.attribute("Card 1", "Slot", 3);
    f.arrayAttribute<double>("Card 1/ch1", "Gains", {1.5, 2.5});
    f.close();
    return path;
}

void expectSameRecording(const Recording& a, const Recording& b) {
    EXPECT_EQ(a.topLevelGroups, b.topLevelGroups);
    EXPECT_EQ(a.groupChannelLists, b.groupChannelLists);
    ASSERT_EQ(a.channelSummaries.size(), b.channelSummaries.size());
    for (std::size_t i = 0; i < a.channelSummaries.size(); ++i) {
        const ChannelSummary& x = a.channelSummaries[i];
        const ChannelSummary& y = b.channelSummaries[i];
        EXPECT_EQ(x.path, y.path);
        EXPECT_EQ(x.channelName, y.channelName);
        EXPECT_EQ(x.sampleRate, y.sampleRate);
        EXPECT_EQ(x.samples, y.samples);
        EXPECT_EQ(x.records, y.records);
        EXPECT_TRUE(x.first == y.first && x.last == y.last);
        EXPECT_EQ(x.recordsInTimeOrder, y.recordsInTimeOrder);
        EXPECT_EQ(x.coldJunctionReadings, y.coldJunctionReadings);
        EXPECT_TRUE(x.largestGap == y.largestGap || (x.largestGap != x.largestGap && y.largestGap != y.largestGap));
    }
    ASSERT_EQ(a.attributes.size(), b.attributes.size());
    for (std::size_t i = 0; i < a.attributes.size(); ++i) {
        EXPECT_EQ(a.attributes[i].path, b.attributes[i].path);
        ASSERT_EQ(a.attributes[i].attributes.size(), b.attributes[i].attributes.size());
        for (std::size_t k = 0; k < a.attributes[i].attributes.size(); ++k) {
            EXPECT_EQ(a.attributes[i].attributes[k].name, b.attributes[i].attributes[k].name);
            EXPECT_EQ(a.attributes[i].attributes[k].text, b.attributes[i].attributes[k].text);
        }
    }
    const SampleTable& s = a.table;
    const SampleTable& t = b.table;
    ASSERT_EQ(s.channelNames(), t.channelNames());
    ASSERT_EQ(s.rowCount(), t.rowCount());
    for (std::size_t r = 0; r < s.rowCount(); ++r) {
        ASSERT_TRUE(s.row(r) == t.row(r)) << r;
        for (std::size_t c = 0; c < s.channelCount(); ++c) {
            ASSERT_EQ(s.hasValue(r, c), t.hasValue(r, c)) << r << "," << c;
            if (s.hasValue(r, c)) {
                ASSERT_EQ(s.value(r, c), t.value(r, c)) << r << "," << c;
            }
        }
    }
}

TEST(ReaderProcess, GivesWhatTheReaderGivesInThisProcess) {
    TempDir dir;
    const std::string mixed = mixedRecording(dir);
    const std::string big = dir.file("big.h5");
    {
        // Enough values for the table's arrays to fill several shared chunks.
        Fixture f(big);
        std::vector<fixture::Block> blocks;
        for (std::uint32_t b = 0; b < 40; ++b) {
            std::vector<double> samples(20000);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = double(b * 20000 + i);
            blocks.push_back({TimeStamp::at(100 + b, 0), samples});
        }
        f.channel("Card 1/ch1", 20000.0).samples("Card 1/ch1", SampleType::Float32, blocks);
        f.channel("Card 1/ch2").samples("Card 1/ch2", SampleType::Float32, blocks);
        f.close();
    }
    for (const std::string& path : {mixed, big}) {
        SCOPED_TRACE(path);
        const Recording here = readRecording(path);
        double last = 0;
        const Recording there = readRecordingInReader(path, [&](double f) {
            EXPECT_GE(f, last);
            last = f;
            return true;
        });
        EXPECT_GT(last, 0.0);  // progress came through
        expectSameRecording(here, there);
    }
}

// A recording kept open in its reader gives any stretch of rows again, from the counts of values
// its columns had before the stretch; a reader that has died is a clear failure.
TEST(ReaderProcess, KeptOpenGivesRowsFromAnyPlace) {
    TempDir dir;
    const std::string path = dir.file("open.h5");
    {
        Fixture f(path);
        std::vector<fixture::Block> blocks, other;
        for (std::uint32_t b = 0; b < 30; ++b) {
            std::vector<double> samples(1000), late(700);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = double(b * 1000 + i);
            for (std::size_t i = 0; i < late.size(); ++i) late[i] = -double(b * 1000 + i);
            blocks.push_back({TimeStamp::at(100 + b, 0), samples});
            other.push_back({TimeStamp::at(100 + b, 123456000), late});
        }
        f.channel("Card 1/ch1", 1000.0).samples("Card 1/ch1", SampleType::Float32, blocks);
        f.channel("Card 1/ch2").samples("Card 1/ch2", SampleType::Int32, blocks);
        f.channel("Card 2/ch1", 900.0).samples("Card 2/ch1", SampleType::Float32, other);
        f.coldJunction("Card 2/ch1", {{TimeStamp::at(101, 0), 21.5f}, {TimeStamp::at(120, 0), 22.5f}});
        f.close();
    }
    const Recording whole = readRecording(path);
    const SampleTable& t = whole.table;
    ReaderProcess reader;
    std::size_t rows = 0;
    std::vector<std::string> columns;
    reader.open(path, {[&](const RecordingContents&, const std::vector<std::string>& names, std::uint64_t) {
                           columns = names;
                       },
                       [&](const RowBlockView& block, std::uint64_t) { rows += block.rowCount(); }},
                {}, defaultImportBudget(), 64 << 10, 4);
    EXPECT_EQ(columns, t.channelNames());
    ASSERT_EQ(rows, t.rowCount());
    ASSERT_TRUE(reader.isOpen());

    std::vector<std::uint64_t> before(t.channelCount());
    std::vector<std::vector<std::uint64_t>> at;  // every 997th row's counts
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        if (r % 997 == 0) at.push_back(before);
        for (std::size_t c = 0; c < t.channelCount(); ++c) before[c] += t.hasValue(r, c);
    }
    for (std::size_t k : {std::size_t(0), at.size() / 2, at.size() - 1, std::size_t(5)}) {
        SCOPED_TRACE(k);
        std::size_t r = k * 997;
        const std::uint64_t wanted = 5000;
        reader.rowsAt(at[k], wanted, [&](const RowBlockView& block) {
            for (std::size_t i = 0; i < block.rowCount(); ++i, ++r) {
                ASSERT_TRUE(block.row(i) == t.row(r)) << r;
                for (std::size_t c = 0; c < t.channelCount(); ++c) {
                    ASSERT_EQ(block.hasValue(i, c), t.hasValue(r, c)) << r << "," << c;
                    if (t.hasValue(r, c)) {
                        ASSERT_EQ(block.value(i, c), t.value(r, c)) << r << "," << c;
                    }
                }
            }
        });
        EXPECT_EQ(r, std::min<std::size_t>(k * 997 + wanted, t.rowCount()));
    }
    EXPECT_THROW(reader.rowsAt({1, 2}, 10, [](const RowBlockView&) {}), OrvikError);
    EXPECT_TRUE(reader.isOpen());
    // A reader that is gone is reported, and not asked again.
    ASSERT_EQ(readers::killAll(), 1);
    EXPECT_THROW(reader.rowsAt(at[0], 10, [](const RowBlockView&) {}), OrvikError);
    EXPECT_FALSE(reader.isOpen());
}

// A reader started and opened on a thread that has ended since (an import's) serves rows as long
// as it is kept: it is not tied to the thread that asked for it.
TEST(ReaderProcess, OutlivesTheThreadThatStartedIt) {
    TempDir dir;
    const std::string path = dir.file("kept.h5");
    {
        Fixture f(path);
        std::vector<double> samples(5000);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = double(i);
        f.channel("Card 1/ch1", 1000.0).samples("Card 1/ch1", SampleType::Float32, {{TimeStamp::at(100, 0), samples}});
        f.close();
    }
    std::shared_ptr<ReaderProcess> reader;
    std::thread([&] {
        reader = std::make_shared<ReaderProcess>();
        reader->open(path, {[](const RecordingContents&, const std::vector<std::string>&, std::uint64_t) {},
                            [](const RowBlockView&, std::uint64_t) {}});
    }).join();
    std::size_t rows = 0;
    float last = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {  // as a user scrolls, well after the thread ended
        rows = 0;
        reader->rowsAt({4000}, 100, [&](const RowBlockView& block) {
            rows += block.rowCount();
            last = block.value(block.rowCount() - 1, 0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(rows, 100u);
    EXPECT_EQ(last, 4099.0f);
    EXPECT_TRUE(reader->alive());
}

TEST(ReaderProcess, FailuresAreTheReadersOwnMessages) {
    TempDir dir;
    const std::string bad = dir.file("bad.h5");
    {
        Fixture f(bad);
        f.channel("G/a", 0.0).samples("G/a", SampleType::Float32, {{TimeStamp::at(1, 0), {1}}});
        f.close();
    }
    const std::string text = dir.file("text.h5");
    { std::ofstream(text) << "not a recording"; }
    for (const std::string& path : {bad, text, dir.file("missing.h5"), dir.path()}) {
        std::string here, there;
        try {
            readRecording(path);
        } catch (const OrvikError& e) {
            here = e.message();
        }
        try {
            readRecordingInReader(path);
        } catch (const OrvikError& e) {
            there = e.message();
        }
        EXPECT_FALSE(here.empty()) << path;
        EXPECT_EQ(here, there);
    }
}

TEST(ReaderProcess, CancelEndsTheReadAsCancelled) {
    TempDir dir;
    const std::string path = mixedRecording(dir);
    EXPECT_THROW(readRecordingInReader(path, [](double) { return false; }), CancelledError);
    // The next read starts afresh.
    EXPECT_NO_THROW(readRecordingInReader(path));
}

TEST(ReaderProcess, BudgetIsTheReadersLimit) {
    TempDir dir;
    const std::string path = mixedRecording(dir);
    try {
        readRecordingInReader(path, {}, 64);
        FAIL() << "read within 64 bytes";
    } catch (const OrvikError& e) {
        EXPECT_EQ(e.file(), path);
        EXPECT_NE(e.reason().find("memory"), std::string::npos) << e.message();
    }
}

TEST(ReaderProcess, LibraryCrashIsAFailureOfThatFileOnly) {
    TempDir dir;
    int crashed = 0;
    for (const fixture::CrashingRecording& crashing : fixture::crashingRecordings()) {
        SCOPED_TRACE(crashing.name);
        const std::string path = dir.file(crashing.name + ".h5");
        crashing.write(path);
        try {
            readRecordingInReader(path);
            ADD_FAILURE() << "read without a failure";
        } catch (const OrvikError& e) {
            EXPECT_EQ(e.file(), path);
            const std::string& reason = e.reason();
            if (reason.find("the HDF5 library failed while reading /") != std::string::npos) {
                ++crashed;
                EXPECT_NE(reason.find("(signal "), std::string::npos) << reason;
                EXPECT_NE(reason.find("the file is probably damaged"), std::string::npos) << reason;
            }
        }
    }
    // Some of them are refused by our checks first, but not all.
    EXPECT_GT(crashed, 0);
    // This process reads on as before.
    EXPECT_NO_THROW(readRecordingInReader(mixedRecording(dir)));
}

// A reader killed from outside (the out-of-memory killer, kill -9) is reported as that, not as a
// damaged file. It is killed while it waits for its two slots of rows to be given back, so it
// cannot have ended on its own first.
TEST(ReaderProcess, KilledReaderIsReportedAsKilled) {
    TempDir dir;
    const std::string path = dir.file("long.h5");
    {
        Fixture f(path);
        std::vector<fixture::Block> blocks;
        for (std::uint32_t b = 0; b < 50; ++b) blocks.push_back({TimeStamp::at(100 + b, 0), std::vector<double>(1000, b)});
        f.channel("Card 1/ch1", 1000.0).samples("Card 1/ch1", SampleType::Float32, blocks);
        f.close();
    }
    int killed = 0;
    ReaderProcess::RowHandler handler;
    handler.start = [](const RecordingContents&, const std::vector<std::string>&, std::uint64_t) {};
    handler.rows = [&](const RowBlockView&, std::uint64_t) {
        if (killed == 0) killed = readers::killAll();
    };
    try {
        ReaderProcess().stream(path, handler, {}, defaultImportBudget(), 16 << 10, 2);
        FAIL() << "read in full";
    } catch (const OrvikError& e) {
        EXPECT_EQ(e.file(), path);
        EXPECT_EQ(e.reason(), "the reader process was killed (signal 9); the system may be short of memory");
    }
    EXPECT_EQ(killed, 1);
}

// Readers started ahead are taken by the next reads, one each; one killed while it waited is
// replaced by a new one, not handed a read it cannot answer.
TEST(ReaderProcess, ReadersStartedAheadAreTakenInTurn) {
    TempDir dir;
    const std::string path = mixedRecording(dir);
    const Recording here = readRecording(path);
    ReaderProcess::startAhead(2);
    EXPECT_EQ(readers::children().size(), 2U);
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        expectSameRecording(here, ReaderProcess().read(path));
    }
    EXPECT_TRUE(readers::children().empty());  // both taken, and ended with their reads

    ReaderProcess::startAhead();
    const std::vector<pid_t> waiting = readers::children();
    ASSERT_EQ(waiting.size(), 1U);
    kill(waiting[0], SIGKILL);
    // Dead (a zombie) before the next read looks at it.
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(waiting[0]) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        if (state == "Z") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reaped by the read that finds it dead.
    expectSameRecording(here, ReaderProcess().read(path));
    EXPECT_TRUE(readers::children().empty());
}

// The image of a recording in plain memory, as the reader's shared memory would hold it.
class PlainMemory : public ChunkPlacement {
public:
    std::uint64_t place(const void* chunk, std::size_t bytes) override {
        const std::uint64_t at = bytes_.size();
        bytes_.append(static_cast<const char*>(chunk), bytes);
        bytes_.append((8 - bytes_.size() % 8) % 8, '\0');
        return at;
    }
    std::string bytes_;
};

TEST(RecordingImage, GarbledImagesAreRefusedOrStayInBounds) {
    TempDir dir;
    const Recording original = readRecording(mixedRecording(dir));
    PlainMemory memory;
    ByteWriter out;
    writeRecordingImage(original, out, memory);
    const std::string image = out.take();
    auto readBack = [&](const std::string& bytes, const std::string& shared) {
        ByteReader in(bytes.data(), bytes.size());
        return readRecordingImage(in, MappedMemory{reinterpret_cast<const unsigned char*>(shared.data()),
                                                   shared.size(), nullptr});
    };
    expectSameRecording(original, readBack(image, memory.bytes_));

    // Whatever comes back from a garbled image must be safe to read in full; the sanitizers
    // watch every access.
    auto readAll = [](const Recording& r) {
        double sum = 0;
        for (std::size_t c = 0; c < r.table.channelCount(); ++c)
            r.table.forEachInColumn(c, [&](std::size_t row, float v) {
                ASSERT_LT(row, r.table.rowCount());
                ASSERT_TRUE(r.table.hasValue(row, c));
                sum += double(v) + double(r.table.value(row, c)) + double(r.table.row(row).seconds);
            });
        return sum;
    };
    for (std::size_t length = 0; length < image.size(); ++length)
        EXPECT_THROW(readBack(image.substr(0, length), memory.bytes_), OrvikError) << length;
    std::mt19937 random(7);
    int refused = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        std::string bytes = image;
        for (int flips = 1 + trial % 3; flips > 0; --flips)
            bytes[random() % bytes.size()] ^= static_cast<char>(1 << (random() % 8));
        try {
            readAll(readBack(bytes, memory.bytes_));
        } catch (const OrvikError&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
