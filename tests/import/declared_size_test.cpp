// Files whose headers declare more than the import may hold in memory: refused against its budget
// before anything of that size is allocated or read, while compressed data and records declared
// but never written still read.
#include <gtest/gtest.h>

#include <H5Cpp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/orvik_error.h"
#include "import/recording_reader.h"
#include "tests/fixture_writer.h"

namespace {

using fixture::Fixture;
using fixture::SampleType;
using fixture::TempDir;
using fixture::TimeStamp;

// A record dataset at path (under an existing channel group) made with its own creation properties;
// records are written only when given.
void createRecords(Fixture& f, const std::string& channel, const std::string& name, const H5::CompType& type,
                   const H5::DataSpace& space, const H5::DSetCreatPropList& create,
                   const fixture::Records* records = nullptr) {
    H5::DataSet set = f.file().openGroup(channel).createDataSet(name, type, space, create);
    if (records != nullptr) set.write(records->data(), type);
}

H5::DSetCreatPropList chunked(const std::vector<hsize_t>& chunk, int deflate = -1) {
    H5::DSetCreatPropList create;
    create.setChunk(static_cast<int>(chunk.size()), chunk.data());
    if (deflate >= 0) create.setDeflate(deflate);
    return create;
}

H5::DataSpace growing(const std::vector<hsize_t>& dims) {
    const std::vector<hsize_t> most(dims.size(), H5S_UNLIMITED);
    return H5::DataSpace(static_cast<int>(dims.size()), dims.data(), most.data());
}

class DeclaredSize : public ::testing::Test {
protected:
    std::string write(const std::function<void(Fixture&)>& build, const std::string& name) {
        const std::string path = dir.file(name + ".h5");
        Fixture f(path);
        build(f);
        f.close();
        return path;
    }
    TempDir dir;
};

// Each file fails against a budget of 64 MB, whatever the machine's memory, naming the dataset and
// what it would take; files with other storage are refused for what they are.
TEST_F(DeclaredSize, RefusedWithTheDatasetNamed) {
    constexpr std::uint64_t budget = 64000000;
    const std::string pastBudget = "would take the import past the 64 MB of memory it may use";
    struct Case {
        const char* name;
        std::function<void(Fixture&)> build;
        const char* where;
        std::vector<std::string> reasons;
    };
    const H5::CompType floats1 = fixture::sampleRecordType(SampleType::Float32, {1});
    const std::vector<Case> cases = {
        // Two billion context records in chunks of one, none written: only fill values, hours of them.
        {"billions of unwritten records", [&](Fixture& f) {
             f.channel("Card 1/Card 10");
             createRecords(f, "Card 1/Card 10", "SYNC_INFO", fixture::contextRecordType({1}),
                           growing({2147483647, 1}), chunked({1, 1}));
         }, "/Card 1/Card 10/SYNC_INFO", {pastBudget, "its 2147483647 records of 20 bytes"}},
        {"a hundred million records", [&](Fixture& f) {
             f.channel("G/a", 10.0);
             createRecords(f, "G/a", "IF_MEAS_FLOAT32", floats1, fixture::simpleSpace({100000000}), chunked({1024}));
         }, "/G/a/IF_MEAS_FLOAT32", {pastBudget, "its 100000000 records of 16 bytes"}},
        // One record whose padding makes it 4 GB: HDF5 would want a buffer of that size to convert it.
        {"a record of four gigabytes", [&](Fixture& f) {
             const H5::CompType huge = fixture::compoundType({{"TimeSeconds", H5::PredType::STD_U32LE},
                                                              {"Samples", fixture::arrayType(H5::PredType::IEEE_F32LE, {1})}},
                                                             std::size_t(4000000000));
             f.channel("G/a", 10.0);
             createRecords(f, "G/a", "IF_MEAS_FLOAT32", huge, fixture::scalarSpace(), H5::DSetCreatPropList());
         }, "/G/a/IF_MEAS_FLOAT32", {pastBudget, "its 1 record of 4000000000 bytes"}},
        // Ten records in one compressed chunk that expands to a gigabyte.
        {"compressed chunks of a gigabyte", [&](Fixture& f) {
             f.channel("G/a", 10.0);
             createRecords(f, "G/a", "IF_MEAS_FLOAT32", floats1, growing({10}), chunked({hsize_t(1) << 26}, 6));
         }, "/G/a/IF_MEAS_FLOAT32", {pastBudget, "its 10 records of 16 bytes"}},
        // 400 records of 1,000 equal samples deflate to a few kilobytes, reached through a hundred links:
        // each channel fits, all of them together do not.
        {"compressed records behind many links", [&](Fixture& f) {
             const H5::CompType type = fixture::sampleRecordType(SampleType::Float32, {1000});
             fixture::Records records(type, 400);
             f.channel("G/a", 1000.0);
             createRecords(f, "G/a", "IF_MEAS_FLOAT32", type, fixture::simpleSpace({400}), chunked({100}, 9), &records);
             for (int k = 0; k < 100; ++k) f.hardLink("G/link" + std::to_string(k), "G/a");
         }, "/G/link", {pastBudget, "its 400 records of 4012 bytes"}},
        {"records kept in another file", [&](Fixture& f) {
             H5::DSetCreatPropList create;
             create.setExternal("/dev/zero", 0, H5F_UNLIMITED);
             f.channel("G/a", 10.0);
             createRecords(f, "G/a", "IF_MEAS_FLOAT32", floats1, fixture::simpleSpace({10}), create);
         }, "/G/a/IF_MEAS_FLOAT32", {"external storage"}},
        {"records mapped from another dataset", [&](Fixture& f) {
             f.channel("G/a", 10.0).samples("G/a", SampleType::Float32, {{TimeStamp::at(1, 0), {1}}});
             const H5::DataSpace space = fixture::simpleSpace({1});
             H5::DSetCreatPropList create;
             ASSERT_GE(H5Pset_virtual(create.getId(), space.getId(), ".", "/G/a/IF_MEAS_FLOAT32", space.getId()), 0);
             f.channel("G/b");
             createRecords(f, "G/b", "IF_MEAS_FLOAT32", floats1, space, create);
         }, "/G/b/IF_MEAS_FLOAT32", {"virtual"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.build, c.name);
        try {
            readRecording(path, {}, budget);
            ADD_FAILURE() << "read succeeded";
        } catch (const OrvikError& e) {
            EXPECT_EQ(e.file(), path);
            EXPECT_EQ(e.objectPath().rfind(c.where, 0), 0U) << e.objectPath();
            for (const std::string& reason : c.reasons)
                EXPECT_NE(e.reason().find(reason), std::string::npos) << e.reason();
        }
    }
}

// A recorder stopped mid-recording leaves a dataset that declares more records than it wrote, far
// more than the file's bytes could hold: every declared record reads, the unwritten ones as HDF5's
// fill value (all zero: time 0, samples 0), the written ones exactly.
TEST_F(DeclaredSize, UnwrittenRecordsReadAsFillValues) {
    constexpr hsize_t declared = 2000;
    constexpr std::size_t samples = 4;  // at 4 per second: one record spans a second
    struct Case {
        const char* name;
        H5::DSetCreatPropList create;
        std::size_t written;  // leading records; 0 leaves contiguous storage unallocated
    };
    const std::vector<Case> cases = {
        {"contiguous storage never allocated", H5::DSetCreatPropList(), 0},
        {"chunks never written", chunked({100}), 200},
        {"compressed chunks never written", chunked({100}, 6), 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const H5::CompType type = fixture::sampleRecordType(SampleType::Float32, {samples});
        const std::string path = write([&](Fixture& f) {
            f.channel("G/a", double(samples));
            H5::DataSet set = f.file().openGroup("G/a").createDataSet(
                "IF_MEAS_FLOAT32", type, c.written ? growing({declared}) : fixture::simpleSpace({declared}), c.create);
            if (c.written == 0) return;
            fixture::Records records(type, c.written);
            for (std::size_t r = 0; r < c.written; ++r) {
                records.setTime(r, TimeStamp::at(static_cast<std::uint32_t>(r + 1), 0));
                for (std::size_t i = 0; i < samples; ++i)
                    records.set(r, "Samples", float(10 * r + i + 1), i);
            }
            const hsize_t count = c.written, start = 0;
            H5::DataSpace fileSpace = set.getSpace();
            fileSpace.selectHyperslab(H5S_SELECT_SET, &count, &start);
            set.write(records.data(), type, fixture::simpleSpace({count}), fileSpace);
        }, c.name);
        ASSERT_GT(declared * type.getSize(), std::filesystem::file_size(path) + 500 * type.getSize());

        const Recording rec = readRecording(path);
        ASSERT_EQ(rec.channelSummaries.size(), 1U);
        EXPECT_EQ(rec.channelSummaries[0].records, declared);
        ASSERT_EQ(rec.table.channelNames(), (std::vector<std::string>{"a"}));
        // The unwritten records all start at time 0: one block of zeros, then the written ones.
        ASSERT_EQ(rec.table.rowCount(), samples * (1 + c.written));
        for (std::size_t r = 0; r < rec.table.rowCount(); ++r) {
            const std::size_t record = r / samples, i = r % samples;
            SCOPED_TRACE(r);
            EXPECT_EQ(rec.table.row(r), (SampleRow{static_cast<std::uint32_t>(record), 250000000U * std::uint32_t(i)}));
            ASSERT_TRUE(rec.table.hasValue(r, 0));
            EXPECT_EQ(rec.table.value(r, 0), record == 0 ? 0.0f : float(10 * (record - 1) + i + 1));
        }
    }
}

TEST_F(DeclaredSize, CompressedRecordsAndUnwrittenOnesStillRead) {
    const std::string path = write([](Fixture& f) {
        // 400 records of 1,000 equal samples: 1.6 MB that deflate packs into a few kilobytes.
        const H5::CompType type = fixture::sampleRecordType(SampleType::Float32, {1000});
        fixture::Records records(type, 400);
        for (std::size_t r = 0; r < 400; ++r) records.setTime(r, TimeStamp::at(static_cast<std::uint32_t>(r), 0));
        f.channel("G/a", 1000.0);
        createRecords(f, "G/a", "IF_MEAS_FLOAT32", type, fixture::simpleSpace({400}), chunked({100}, 9), &records);
        // Three records declared, none written: they read as the fill value.
        f.channel("G/b", 10.0);
        createRecords(f, "G/b", "IF_MEAS_FLOAT32", fixture::sampleRecordType(SampleType::Float32, {2}),
                      growing({3}), chunked({4}));
    }, "compressed");
    const Recording rec = readRecording(path);
    ASSERT_EQ(rec.table.channelNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(rec.table.valueCount(0), 400000U);
    EXPECT_EQ(rec.table.valueCount(1), 2U);  // three blocks at time zero: the last one's two samples
}

// The same card under two names is read twice, however much of the file its records fill.
TEST_F(DeclaredSize, GroupLinkedTwiceReadsTwice) {
    const std::string path = write([](Fixture& f) {
        f.channel("Card 1/ch1", 10.0).samples("Card 1/ch1", SampleType::Float32,
                                              {{TimeStamp::at(1, 0), std::vector<double>(40000, 1.0)}});
        f.hardLink("Card 2", "Card 1");
    }, "linked twice");
    const Recording rec = readRecording(path);
    EXPECT_EQ(rec.topLevelGroups, (std::vector<std::string>{"Card 1", "Card 2"}));
    EXPECT_EQ(rec.table.channelNames(), (std::vector<std::string>{"1!ch1", "2!ch1"}));
    EXPECT_EQ(rec.table.valueCount(1), 40000U);
}

// A stored record type whose member lies past the end of the record: HDF5's conversion would read
// gigabytes beyond its buffer. The API refuses to make such a type, so the file's bytes are patched.
TEST_F(DeclaredSize, MemberPlacedPastItsRecord) {
    const std::string path = write([](Fixture& f) {
        const H5::CompType type = fixture::compoundType({{"Samples", fixture::arrayType(H5::PredType::IEEE_F32LE, {1})},
                                                         {"TimePicosecondsUpper", H5::PredType::STD_U32LE},
                                                         {"TimePicosecondsLower", H5::PredType::STD_U32LE},
                                                         {"TimeSeconds", H5::PredType::STD_U32BE}});
        fixture::Records records(type, 4);
        for (std::size_t r = 0; r < 4; ++r) records.setTime(r, TimeStamp::at(static_cast<std::uint32_t>(r), 0));
        f.channel("G/a", 10.0).dataset("G/a/IF_MEAS_FLOAT32", records);
    }, "member-outside");
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // In the datatype message a member's name is padded to eight bytes and followed by its offset
    // as four little-endian bytes: TimeSeconds sits at 12.
    const std::string name("TimeSeconds\0\0\0\0\0", 16);
    const char atTwelve[4] = {12, 0, 0, 0};
    const char farAway[4] = {0, 0, 0, 0x40};
    int patched = 0;
    for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
        if (bytes.compare(at + 16, 4, atTwelve, 4) != 0) continue;
        bytes.replace(at + 16, 4, farAway, 4);
        ++patched;
    }
    ASSERT_EQ(patched, 1);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    try {
        readRecording(path);
        ADD_FAILURE() << "read succeeded";
    } catch (const OrvikError& e) {
        EXPECT_EQ(e.objectPath(), "/G/a/IF_MEAS_FLOAT32");
        EXPECT_NE(e.reason().find("\"TimeSeconds\" lies outside its 16-byte record"), std::string::npos) << e.reason();
    }
}

}  // namespace
