/*
 * Checks the record writers from the bottom up: first the compound types and the time stamp
 * arithmetic, which need no file, then the datasets and attributes written to a temporary one. The
 * file tests share a fixture that supplies an open recording and one channel group. They append
 * records, call finish, and then reopen the dataset by name and compare what the readback
 * functions return. Errors are checked by exception type, both for wrong sizes and for calls made
 * in the wrong order.
 */
#include "tools/recording_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "tests/fixture_writer.h"
#include "tests/writer/read_back.h"

using recwriter::ContextWriter;
using recwriter::DatasetLayout;
using recwriter::SampleType;
using recwriter::SampleWriter;
using recwriter::TimeStamp;

namespace {

bool sameType(const H5::DataType& a, const H5::DataType& b) { return a == b; }

struct MemberExpectation {
    const char* name;
    std::size_t offset;
};

// Requires exactly these members in this order. The ASSERT leaves only this helper, not the
// calling test, but it does so before the loop could ask for a member that is not there. The three
// time members must also be stored as little-endian 32-bit unsigned words, whatever the host uses.
void expectMembers(const H5::CompType& type, const std::vector<MemberExpectation>& members) {
    ASSERT_EQ(type.getNmembers(), static_cast<int>(members.size()));
    for (unsigned i = 0; i < members.size(); ++i) {
        EXPECT_EQ(type.getMemberName(i), members[i].name);
        EXPECT_EQ(type.getMemberOffset(i), members[i].offset) << members[i].name;
    }
    for (const char* time : {"TimeSeconds", "TimePicosecondsUpper", "TimePicosecondsLower"})
        EXPECT_TRUE(sameType(type.getMemberDataType(static_cast<unsigned>(type.getMemberIndex(time))),
                             H5::PredType::STD_U32LE))
            << time;
}

std::vector<hsize_t> arrayDims(const H5::ArrayType& array) {
    std::vector<hsize_t> dims(static_cast<std::size_t>(array.getArrayNDims()));
    array.getArrayDims(dims.data());
    return dims;
}

}  // namespace

// The sample array follows the 12 time bytes without padding, so {2, 3} four-byte samples give 12
// + 24 = 36 bytes.
TEST(RecordTypes, SampleRecordsArePackedLittleEndianWithTheArrayAtTwelve) {
    struct Case {
        SampleType type;
        std::vector<hsize_t> dims;
        std::size_t size;
    };
    // The last two cases sit on either side of 65535 elements. The type has to accept both,
    // although writeSyntheticRecording is expected to refuse 65536 samples per record.
    const Case cases[] = {
        {SampleType::Float32, {1000}, 12 + 4000},
        {SampleType::Int32, {1}, 16},
        {SampleType::Int32, {2, 3}, 12 + 24},
        {SampleType::Float32, {65535}, 12 + 4 * 65535},
        {SampleType::Float32, {65536}, 12 + 4 * 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const H5::CompType type = recwriter::sampleRecordType(c.type, c.dims);
        EXPECT_EQ(type.getSize(), c.size);
        expectMembers(type, {{"TimeSeconds", 0}, {"TimePicosecondsUpper", 4}, {"TimePicosecondsLower", 8}, {"Samples", 12}});
        const H5::ArrayType samples = type.getMemberArrayType(3);
        EXPECT_EQ(arrayDims(samples), c.dims);
        // The array's element type is compared with the file type, so a native type of a
        // big-endian host would not pass.
        EXPECT_TRUE(sameType(samples.getSuper(),
                             c.type == SampleType::Float32 ? H5::PredType::IEEE_F32LE : H5::PredType::STD_I32LE));
    }
}

TEST(RecordTypes, ContextRecordsCarryIndicatorAndFields) {
    for (const std::vector<hsize_t>& dims : {std::vector<hsize_t>{8}, {1}, {2, 2}}) {
        const H5::CompType type = recwriter::contextRecordType(dims);
        // Handles only the one and two dimensional shapes listed above; {2, 2} gives 4 fields and
        // a record of 16 + 16 = 32 bytes.
        const hsize_t n = dims.size() == 1 ? dims[0] : dims[0] * dims[1];
        EXPECT_EQ(type.getSize(), 16 + 4 * n);
        expectMembers(type, {{"TimeSeconds", 0},
                             {"TimePicosecondsUpper", 4},
                             {"TimePicosecondsLower", 8},
                             {"ContextIndicatorField", 12},
                             {"ContextFields", 16}});
        EXPECT_TRUE(sameType(type.getMemberDataType(3), H5::PredType::STD_U32LE));
        const H5::ArrayType fields = type.getMemberArrayType(4);
        EXPECT_EQ(arrayDims(fields), dims);
        EXPECT_TRUE(sameType(fields.getSuper(), H5::PredType::STD_U32LE));
    }
}

// Covers no dimensions at all, a single zero, and a zero behind a valid dimension, so looking at
// the first dimension alone is not enough.
TEST(RecordTypes, RejectArraysWithoutElements) {
    for (const std::vector<hsize_t>& dims : {std::vector<hsize_t>{}, {0}, {2, 0}}) {
        EXPECT_THROW(recwriter::sampleRecordType(SampleType::Float32, dims), std::invalid_argument);
        EXPECT_THROW(recwriter::contextRecordType(dims), std::invalid_argument);
    }
}

// The expected results are exact to the picosecond, so both the rounding and the carry into
// seconds are pinned down.
TEST(TimeStamps, PlusSamplesRoundsToPicosecondsAndCarries) {
    constexpr std::uint64_t ps = 1000000000000ULL;
    struct Case {
        TimeStamp start;
        std::uint64_t index;
        double rate;
        TimeStamp expected;
    };
    // In the second case 999999000000 ps plus 1000000000 ps is 1000999000000 ps, which carries to
    // 101 s and 999000000 ps. One third of a second rounds down to ...333 and two thirds round up
    // to ...667. 64000000 samples at 10000 per second are exactly 6400 s, so a long recording must
    // not drift. The last case sets the upper word to 1, which stands for 4294967296 ps.
    const Case cases[] = {
        {TimeStamp::at(100, 0), 1, 1000, TimeStamp::at(100, 1000000000)},
        {TimeStamp::at(100, 999999000000), 1, 1000, TimeStamp::at(101, 999000000)},
        {TimeStamp::at(5, ps / 2), 1, 2, TimeStamp::at(6, 0)},
        {TimeStamp::at(0, 0), 1, 3, TimeStamp::at(0, 333333333333)},
        {TimeStamp::at(0, 0), 2, 3, TimeStamp::at(0, 666666666667)},
        {TimeStamp::at(0, 0), 10001, 10000, TimeStamp::at(1, 100000000)},
        {TimeStamp::at(1767225600, 0), 64000000, 10000, TimeStamp::at(1767232000, 0)},
        {TimeStamp::at(0, 0), 1, 2.5, TimeStamp::at(0, 400000000000)},
        {TimeStamp::at(0, 0), 5, 2.5, TimeStamp::at(2, 0)},
        // A picosecond part of a second or more in the start is carried as well.
        {TimeStamp::at(1, 5 * ps / 2), 0, 1000, TimeStamp::at(3, ps / 2)},
        {TimeStamp{7, 1, 0}, 0, 1, TimeStamp::at(7, 4294967296)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.start) + " + " + std::to_string(c.index) + " @ " + std::to_string(c.rate));
        EXPECT_EQ(c.start.plusSamples(c.index, c.rate), c.expected);
    }
    // Picoseconds of a second need more than 32 bits, so they are split in two words: 4294967296 +
    // 5 leaves 1 in the upper and 5 in the lower.
    EXPECT_EQ(TimeStamp::at(3, 4294967296 + 5).picosecondsUpper, 1u);
    EXPECT_EQ(TimeStamp::at(3, 4294967296 + 5).picosecondsLower, 5u);
}

TEST(TimeStamps, PlusSamplesRejectsBadRatesAndOverflow) {
    // Infinity and NaN are listed because they need their own check: infinity is greater than
    // zero, and NaN makes ordinary comparisons false.
    for (double rate : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_THROW(TimeStamp{}.plusSamples(1, rate), std::invalid_argument) << rate;
    // Starts in the last second that 32 bits can hold. One sample at rate 1 adds a full second,
    // and three samples at 2.5 add 1.2 s, so overflow must be noticed with and without a fraction
    // left over.
    EXPECT_THROW(TimeStamp::at(std::numeric_limits<std::uint32_t>::max(), 0).plusSamples(1, 1), std::overflow_error);
    EXPECT_THROW(TimeStamp::at(std::numeric_limits<std::uint32_t>::max(), 0).plusSamples(3, 2.5), std::overflow_error);
}

// Members are built in the order declared and destroyed in reverse: the directory must exist
// before the file is created in it, and the group and file handles are released before the
// directory object goes. Keep this order.
class RecordWriterTest : public testing::Test {
protected:
    fixture::TempDir dir;
    H5::H5File file = recwriter::createRecordingFile(dir.file("w.h5"));
    H5::Group channel = file.createGroup("ch1");
};

// Runs the same write and read cycle over every layout case, so the way records are staged and
// chunked must not show in the data read back.
TEST_F(RecordWriterTest, EveryLayoutStoresTheRecordsInOrder) {
    struct Case {
        const char* label;
        DatasetLayout layout;
        hsize_t records;
        hsize_t samplesPerRecord;
        H5D_layout_t storage;
    };
    // The counts are picked around the chunk borders: 7 records in chunks of 3 leave one in the
    // last chunk, and 9 in chunks of 4 do the same. An extendible dataset has to be chunked in
    // HDF5, so even the empty growing one expects H5D_CHUNKED.
    const Case cases[] = {
        {"fixed empty", DatasetLayout::fixed(0), 0, 3, H5D_CONTIGUOUS},
        {"fixed one", DatasetLayout::fixed(1), 1, 3, H5D_CONTIGUOUS},
        {"fixed seven", DatasetLayout::fixed(7), 7, 3, H5D_CONTIGUOUS},
        {"fixed chunked, partial last chunk", DatasetLayout::fixed(7, 3), 7, 3, H5D_CHUNKED},
        {"fixed chunk larger than dataset", DatasetLayout::fixed(2, 50), 2, 3, H5D_CHUNKED},
        {"growing empty", DatasetLayout::growing(), 0, 3, H5D_CHUNKED},
        {"growing chunk 1", DatasetLayout::growing(1), 5, 3, H5D_CHUNKED},
        {"growing chunk 4", DatasetLayout::growing(4), 9, 3, H5D_CHUNKED},
        // Records of 4 KB: the staging buffer holds a few hundred, so this spans several writes.
        {"fixed, many staging buffers", DatasetLayout::fixed(700), 700, 1000, H5D_CONTIGUOUS},
        {"growing, many chunks", DatasetLayout::growing(), 700, 1000, H5D_CHUNKED},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "set" + std::to_string(n++);
        {
            // The writer lives only in this block, so it is gone before the dataset is opened
            // again by name.
            SampleWriter writer(channel, SampleType::Int32, {c.samplesPerRecord}, c.layout, name);
            std::vector<std::int32_t> samples(c.samplesPerRecord);
            for (hsize_t r = 0; r < c.records; ++r) {
                // Values step by 100000 per record and by 1 per sample, so no two records share a
                // value even with 1000 samples each. Record 0 starts at -50000, which brings in
                // negative numbers, and the largest value, 69850999, still fits an int32.
                for (hsize_t i = 0; i < c.samplesPerRecord; ++i)
                    samples[i] = static_cast<std::int32_t>(r * 100000 + i) - 50000;
                writer.append(TimeStamp::at(static_cast<std::uint32_t>(1000 + r), r * 7), samples.data());
            }
            writer.finish();
            EXPECT_EQ(writer.records().recordsAppended(), c.records);
        }
        const H5::DataSet set = channel.openDataSet(name);
        EXPECT_EQ(set.getCreatePlist().getLayout(), c.storage);
        // One entry each is enough because the records form a one-dimensional dataset; the samples
        // are an array inside the record type.
        hsize_t dims[1], maxDims[1];
        set.getSpace().getSimpleExtentDims(dims, maxDims);
        EXPECT_EQ(dims[0], c.records);
        // A fixed dataset must have its final size as its maximum, while a growing one must stay
        // unlimited.
        EXPECT_EQ(maxDims[0], c.layout.extendible ? H5S_UNLIMITED : c.records);

        const readback::SampleRecords back = readback::readSamples(set);
        // Has to stop the test on a mismatch, since the loop below indexes by the expected record
        // count.
        ASSERT_EQ(back.times.size(), c.records);
        for (hsize_t r = 0; r < c.records; ++r) {
            EXPECT_EQ(back.times[r], TimeStamp::at(static_cast<std::uint32_t>(1000 + r), r * 7));
            // The first and last sample show a shifted or swapped record: record 1 with three
            // samples must give 50000 and 50002.
            EXPECT_EQ(back.samples[r].front(), static_cast<double>(r * 100000) - 50000);
            EXPECT_EQ(back.samples[r].back(), static_cast<double>(r * 100000 + c.samplesPerRecord - 1) - 50000);
        }
    }
}

// A fixed dataset refuses both a record too many, at append, and a record too few, at finish.
TEST_F(RecordWriterTest, FixedDatasetsMustGetExactlyTheirRecords) {
    const float samples[2] = {1, 2};
    {
        SampleWriter writer(channel, SampleType::Float32, {2}, DatasetLayout::fixed(1), "full");
        writer.append(TimeStamp{}, samples);
        EXPECT_THROW(writer.append(TimeStamp{}, samples), std::length_error);
        // Must not throw: the refused append leaves the count at one, which is exactly what the
        // dataset was made for.
        writer.finish();
    }
    {
        SampleWriter writer(channel, SampleType::Float32, {2}, DatasetLayout::fixed(3), "short");
        writer.append(TimeStamp{}, samples);
        // Only one of three records was appended, and finish is the call that has to report it.
        EXPECT_THROW(writer.finish(), std::length_error);
    }
}

// Samples must have the element type the writer was made with, and nothing may be appended after
// finish.
TEST_F(RecordWriterTest, MisuseIsRefused) {
    SampleWriter writer(channel, SampleType::Float32, {1}, DatasetLayout::growing(), "floats");
    const std::int32_t ints[1] = {1};
    const float floats[1] = {1};
    EXPECT_THROW(writer.append(TimeStamp{}, ints), std::logic_error);
    // The refused call before this one must leave the writer usable.
    writer.append(TimeStamp{}, floats);
    writer.finish();
    EXPECT_THROW(writer.append(TimeStamp{}, floats), std::logic_error);
}

// Mixes both ways of appending, so the cold junction shortcut and the general call are seen to
// share one dataset and keep their order.
TEST_F(RecordWriterTest, ContextRecordsHoldIndicatorAndFieldWords) {
    {
        // Three records in chunks of two leave the second chunk partly filled.
        ContextWriter writer(channel, {4}, DatasetLayout::growing(2));
        writer.appendColdJunction(TimeStamp::at(10, 5), 23.5f);
        const std::uint32_t fields[4] = {0x41200000, 2, 3, 0xFFFFFFFF};
        // This indicator differs from the cold junction one only in its lowest bit, which shows
        // that the caller's value is stored unchanged.
        writer.append(TimeStamp::at(11, 6), 0x01000001, fields);
        // Negative zero equals zero as a number, so only a copy of the bits keeps the sign; the
        // first field must read back as 0x80000000.
        writer.appendColdJunction(TimeStamp::at(12, 7), -0.0f);
        writer.finish();
    }
    const H5::DataSet set = channel.openDataSet(recwriter::kContextName);
    EXPECT_TRUE(set.getDataType() == recwriter::contextRecordType({4}));
    const readback::ContextRecords back = readback::readContext(set);
    ASSERT_EQ(back.times.size(), 3u);
    EXPECT_EQ(back.times[1], TimeStamp::at(11, 6));
    EXPECT_EQ(back.indicators, (std::vector<std::uint32_t>{0x01000000, 0x01000001, 0x01000000}));
    // The temperature goes into the first field as float bits, and the fields after it must be
    // zero.
    EXPECT_EQ(back.fields[0], (std::vector<std::uint32_t>{readback::bitsOfFloat(23.5f), 0, 0, 0}));
    EXPECT_EQ(back.fields[1], (std::vector<std::uint32_t>{0x41200000, 2, 3, 0xFFFFFFFF}));
    EXPECT_EQ(back.fields[2][0], 0x80000000u);
}

// Compares the stored types as well as the values, since a read converts numbers and would hide a
// wrong type in the file.
TEST_F(RecordWriterTest, AttributesHaveTheInstrumentTypes) {
    recwriter::writeDoubleAttribute(channel, "Sample Rate", 2500.5);
    recwriter::writeIntAttribute(channel, "Channel Index", -7);
    recwriter::writeStringAttribute(channel, "Units", "mV");
    recwriter::writeStringAttribute(channel, "Empty", "");

    const H5::Attribute rate = channel.openAttribute("Sample Rate");
    EXPECT_TRUE(rate.getDataType() == H5::PredType::IEEE_F64LE);
    EXPECT_EQ(rate.getSpace().getSimpleExtentType(), H5S_SCALAR);
    double r = 0;
    rate.read(H5::PredType::NATIVE_DOUBLE, &r);
    EXPECT_EQ(r, 2500.5);

    const H5::Attribute index = channel.openAttribute("Channel Index");
    EXPECT_TRUE(index.getDataType() == H5::PredType::STD_I32LE);
    // Reading into 64 bits makes HDF5 widen the value, so -7 survives only if the attribute is
    // stored as signed.
    std::int64_t i = 0;
    index.read(H5::PredType::NATIVE_INT64, &i);
    EXPECT_EQ(i, -7);

    for (const auto& [name, expected] : {std::pair<const char*, const char*>{"Units", "mV"}, {"Empty", ""}}) {
        const H5::Attribute text = channel.openAttribute(name);
        EXPECT_EQ(text.getDataType().getClass(), H5T_STRING);
        std::string value;
        // Uses the attribute's own string type, so the test does not depend on how the length is
        // stored.
        text.read(text.getStrType(), value);
        EXPECT_EQ(value, expected);
    }
}
