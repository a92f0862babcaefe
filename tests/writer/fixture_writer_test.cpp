// Round trips through the fixture writer: what a test asks for is what HDF5 reads back.
#include "tests/fixture_writer.h"

#include <gtest/gtest.h>

#include <H5Lpublic.h>
#include <H5Opublic.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "tests/writer/read_back.h"

using fixture::Block;
using fixture::Fixture;
using fixture::Records;
using fixture::TempDir;
using recwriter::SampleType;
using recwriter::TimeStamp;

namespace {

// GoogleTest builds a new instance for each test, so each starts with its own directory. The order
// of the members matters: dir must be built before path, whose initializer calls it, and it is
// destroyed after the test body's own files have gone out of scope.
class FixtureTest : public testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("f.h5");
};

// Goes through the C call, which resolves the path and follows soft links, so the answer is the
// type of the object reached and not of the link. A path that resolves to nothing gives a negative
// status, turned into an exception that carries the path.
H5O_type_t objectType(const H5::H5File& file, const std::string& path) {
    H5O_info_t info;
    if (H5Oget_info_by_name(file.getId(), path.c_str(), &info, H5P_DEFAULT) < 0) throw std::runtime_error(path);
    return info.type;
}

}  // namespace

TEST(TempDirTest, RemovesItselfWithItsContents) {
    // Declared outside the block so that the directory's name outlives the TempDir and can be
    // checked after its destructor has run.
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        ASSERT_TRUE(std::filesystem::is_directory(path));
        std::filesystem::create_directory(dir.file("sub"));
        // The Fixture is a temporary, gone at the end of this statement, so no writer is left when
        // the directory is removed. The subdirectory has to exist first, since HDF5 creates files
        // but not directories.
        Fixture(dir.file("sub/x.h5")).group("a");
        EXPECT_TRUE(std::filesystem::exists(dir.file("sub/x.h5")));
        // A second directory made while the first still exists must get another name, or two tests
        // running side by side would share files.
        TempDir other;
        EXPECT_NE(other.path(), path);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FixtureTest, UsualLayoutRoundTrips) {
    Fixture f(path);
    // The Float32 records hold 6 values shaped {2, 3}; the Int32 record gives no shape. The second
    // stamp sets its three members directly instead of going through at(), so that an uneven last
    // member is checked too.
    f.channel("Module A/ch1", 500.0)
        .samples("Module A/ch1", SampleType::Float32,
                 {{TimeStamp::at(10, 0), {1, 2, 3, 4, 5, 6}}, {TimeStamp{10, 0, 1999}, {-1, -2, -3, -4, -5, -6}}}, {2, 3})
        .samples("Module A/ch1", SampleType::Int32, {{TimeStamp::at(11, 0), {8388608, -8388608}}})
        .coldJunction("Module A/ch1", {{TimeStamp::at(10, 0), 10.0f}})
        .context("Module A/ch1", {{TimeStamp::at(12, 0), 0x01000001, {0x41200000, 1}}}, {}, "SYNC_INFO");
    // Closing comes before the file is opened again by path, so that the checks below read what
    // was written out and not the writer's state.
    f.close();

    const H5::H5File file(path, H5F_ACC_RDONLY);
    const H5::Group ch = file.openGroup("Module A/ch1");
    double rate = 0;
    ch.openAttribute("Sample Rate").read(H5::PredType::NATIVE_DOUBLE, &rate);
    EXPECT_EQ(rate, 500.0);

    // The dataset's name was never passed to samples(): it follows from the sample type. Values
    // come back as doubles, which hold each of these floats and 32-bit integers exactly, so plain
    // equality is enough.
    const readback::SampleRecords floats = readback::readSamples(ch.openDataSet("IF_MEAS_FLOAT32"));
    EXPECT_EQ(floats.arrayDims, (std::vector<hsize_t>{2, 3}));
    EXPECT_EQ(floats.times[1], (TimeStamp{10, 0, 1999}));
    // Each record's array comes back flat, 2 x 3 = 6 values in the order they were given; the
    // shape is kept apart in arrayDims.
    EXPECT_EQ(floats.samples[1], (std::vector<double>{-1, -2, -3, -4, -5, -6}));
    EXPECT_EQ(readback::readSamples(ch.openDataSet("IF_MEAS_INT32")).samples[0], (std::vector<double>{8388608, -8388608}));

    const readback::ContextRecords cjc = readback::readContext(ch.openDataSet("IF_MEAS_INFO"));
    // The cold junction value is stored as the bits of a 32-bit float: 10.0f is 1.25 x 2^3, which
    // is 0x41200000. The other three fields of the record stay zero.
    EXPECT_EQ(cjc.fields[0], (std::vector<std::uint32_t>{0x41200000, 0, 0, 0}));
    const readback::ContextRecords sync = readback::readContext(ch.openDataSet("SYNC_INFO"));
    EXPECT_EQ(sync.indicators[0], 0x01000001u);
    // This context was given two fields, and its records are two fields wide, not four as in
    // IF_MEAS_INFO.
    EXPECT_EQ(sync.fields[0], (std::vector<std::uint32_t>{0x41200000, 1}));
}

// Stored member types other than the usual uint32, members in another order, an extra member:
// values set from C++ come back through HDF5's conversion unchanged.
TEST_F(FixtureTest, RecordsConvertIntoAnyStoredMemberType) {
    // Big-endian and little-endian members are mixed, so some bytes must be swapped on any host.
    const H5::CompType type = fixture::compoundType({
        {"Samples", fixture::arrayType(H5::PredType::IEEE_F64BE, {2, 3})},
        {"Extra", H5::PredType::STD_I8LE},
        {"TimePicosecondsLower", H5::PredType::IEEE_F64LE},
        {"TimePicosecondsUpper", H5::PredType::STD_I64BE},
        {"TimeSeconds", H5::PredType::STD_U32BE},
    });
    // Members are packed without padding: six 8-byte samples, then 1, 8, 8 and 4 bytes, 69 in all.
    EXPECT_EQ(type.getSize(), 48u + 1 + 8 + 8 + 4);
    Records records(type, 2);
    records.setTime(0, TimeStamp{100, 1, 999}).setTime(1, TimeStamp{101, 0, 7});
    for (std::size_t i = 0; i < 6; ++i) records.set(1, "Samples", 0.5 * static_cast<double>(i), i);
    records.set(0, "Extra", -3);
    // Each call is one past an end: element 6 of the six samples, element 1 of a member with a
    // single value, record 2 of two. The values set before must survive these failures, as the
    // reads below check.
    EXPECT_THROW(records.set(0, "Samples", 1.0, 6), std::out_of_range);
    EXPECT_THROW(records.set(0, "Extra", 1, 1), std::out_of_range);
    EXPECT_THROW(records.set(2, "Extra", 1), std::out_of_range);
    // Neither g nor g/c was created beforehand; writing the dataset makes the groups on its path.
    Fixture(path).dataset("g/c/IF_MEAS_FLOAT32", records);

    const H5::H5File file(path, H5F_ACC_RDONLY);
    const H5::DataSet set = file.openDataSet("g/c/IF_MEAS_FLOAT32");
    // Member 4 is TimeSeconds, the last one listed. Its type in the file must still be the
    // big-endian one asked for, not the host's.
    EXPECT_TRUE(set.getCompType().getMemberDataType(4) == H5::PredType::STD_U32BE);
    const readback::SampleRecords back = readback::readSamples(set);
    EXPECT_EQ(back.times, (std::vector<TimeStamp>{{100, 1, 999}, {101, 0, 7}}));
    EXPECT_EQ(back.samples[1], (std::vector<double>{0, 0.5, 1, 1.5, 2, 2.5}));
    std::int8_t extra = 0;
    // HDF5 matches compound members by name, so a memory type with Extra alone reads just that
    // member. The typed 1 selects the constructor that takes a size; a plain integer could also be
    // taken as an HDF5 identifier.
    H5::CompType extraOnly(std::size_t{1});
    extraOnly.insertMember("Extra", 0, H5::PredType::NATIVE_INT8);
    // The read covers the whole dataset and writes one byte per record, so the buffer needs room
    // for both records.
    std::int8_t both[2] = {};
    set.read(both, extraOnly);
    extra = both[0];
    EXPECT_EQ(extra, -3);
}

TEST_F(FixtureTest, OddDatasetsAndSpaces) {
    Fixture f(path);
    const std::int32_t plain[6] = {1, 2, 3, 4, 5, 6};
    Records one(recwriter::sampleRecordType(SampleType::Float32, {1}), 1);
    one.setTime(0, TimeStamp::at(1, 0)).set(0, "Samples", 2.5f);
    Records six(recwriter::sampleRecordType(SampleType::Float32, {1}), 6);
    // One record here takes 65536 x 4 = 262144 bytes. Only the last element is set, so a cut or
    // wrapped array length would show when it is read back.
    Records big(recwriter::sampleRecordType(SampleType::Int32, {65536}), 1);
    big.set(0, "Samples", 42, 65535);
    f.dataset("Log", H5::PredType::STD_I32LE, fixture::simpleSpace({2, 3}), plain)
        .namedType("RecordType", recwriter::sampleRecordType(SampleType::Float32, {4}))
        .dataset("C/ch/scalar", one, fixture::scalarSpace())
        .dataset("C/ch/matrix", six, fixture::simpleSpace({2, 3}))
        .dataset("C/ch/null", Records(one.type(), 0), fixture::nullSpace())
        .dataset("C/ch/empty", Records(one.type(), 0))
        .dataset("C/ch/big", big)
        .dataset("C/dataset channel", H5::PredType::NATIVE_INT32, fixture::scalarSpace(), plain);
    // The space must have as many points as there are records: {2, 3} takes the six, {5} does not.
    // The fixture stays usable after the exception, and the datasets added before it are checked
    // below.
    EXPECT_THROW(f.dataset("C/ch/mismatch", six, fixture::simpleSpace({5})), std::invalid_argument);
    f.close();

    const H5::H5File file(path, H5F_ACC_RDONLY);
    EXPECT_EQ(objectType(file, "Log"), H5O_TYPE_DATASET);
    EXPECT_EQ(objectType(file, "RecordType"), H5O_TYPE_NAMED_DATATYPE);
    EXPECT_EQ(objectType(file, "C/dataset channel"), H5O_TYPE_DATASET);
    EXPECT_EQ(file.openDataSet("C/ch/scalar").getSpace().getSimpleExtentType(), H5S_SCALAR);
    EXPECT_EQ(readback::readSamples(file.openDataSet("C/ch/scalar")).samples[0][0], 2.5);
    EXPECT_EQ(file.openDataSet("C/ch/matrix").getSpace().getSimpleExtentNdims(), 2);
    // A null space has no extent at all, unlike the dataset "empty", whose space was not given and
    // has zero points.
    EXPECT_EQ(file.openDataSet("C/ch/null").getSpace().getSimpleExtentType(), H5S_NULL);
    EXPECT_EQ(file.openDataSet("C/ch/empty").getSpace().getSimpleExtentNpoints(), 0);
    const readback::SampleRecords back = readback::readSamples(file.openDataSet("C/ch/big"));
    EXPECT_EQ(back.arrayDims, (std::vector<hsize_t>{65536}));
    EXPECT_EQ(back.samples[0][65535], 42);
    std::int32_t read[6] = {};
    file.openDataSet("Log").read(read, H5::PredType::NATIVE_INT32);
    EXPECT_EQ(std::memcmp(read, plain, sizeof plain), 0);
}

TEST_F(FixtureTest, AttributesOfEveryKind) {
    H5::EnumType colour(H5::PredType::NATIVE_INT);
    int red = 0, green = 1;
    colour.insert("RED", &red);
    colour.insert("GREEN", &green);
    // Packed, this type takes 2 + 4 = 6 bytes. The 8 bytes below therefore cover it as well as the
    // 1-byte bitfield and the 3-byte opaque value.
    const H5::CompType pair = fixture::compoundType({{"a", H5::PredType::STD_I16LE}, {"b", H5::PredType::IEEE_F32LE}});
    H5::IntType bitfield(H5::PredType::STD_B8LE);
    H5::DataType opaque(H5T_OPAQUE, 3);
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The explicit length keeps the zero bytes; built from the literal alone, the string would end
    // at "abc".
    const std::string padded("abc\0\0\0\0\0", 8);
    // Two strings of 3 bytes each, laid end to end as the fixed-size type with two points expects
    // them.
    const std::string fixedPair("ab\0cd\0", 6);

    Fixture f(path);
    // The u64 value lies above the signed 64-bit range and needs its lowest bit, so a detour
    // through a signed integer or a double would change it. Arrays given without dimensions become
    // one-dimensional with the length of the list, zero included.
    f.group("G")
        .attribute("G", "u64", std::uint64_t{0x8000000000000001ULL})
        .attribute("G", "i8", std::int8_t{-5})
        .attribute("G", "f32", 0.1f)
        .attribute("G", "rate int", 2000)
        .attribute("G", "rate nan", std::nan(""))
        .arrayAttribute<double>("G", "2x2", {1, 2, 3, 4}, {2, 2})
        .arrayAttribute<std::int16_t>("G", "dims 1", {-7})
        .arrayAttribute<std::uint32_t>("G", "dims 0", {})
        .attribute("G", "fixed padded", padded)
        .attribute("G", "fixed multi", fixture::fixedString(3, H5T_STR_NULLPAD), fixture::simpleSpace({2}), fixedPair.data())
        .variableStrings("G", "vlen", {"one"})
        .variableStrings("G", "vlen 2x2", {"a", "b", "c", "\xc3\xa4"}, {2, 2})
        .attribute("G", "enum", colour, fixture::scalarSpace(), &green)
        .attribute("G", "compound", pair, fixture::scalarSpace(), bytes)
        .attribute("G", "bitfield", bitfield, fixture::scalarSpace(), bytes)
        .attribute("G", "opaque", opaque, fixture::scalarSpace(), bytes)
        .attribute("G", "null", H5::PredType::NATIVE_DOUBLE, fixture::nullSpace(), nullptr)
        .attribute("/", "root note", "on the root");
    // Three values cannot fill 2 x 2 = 4 points.
    EXPECT_THROW(f.arrayAttribute<int>("G", "bad dims", {1, 2, 3}, {2, 2}), std::invalid_argument);
    f.close();

    const H5::H5File file(path, H5F_ACC_RDONLY);
    const H5::Group g = file.openGroup("G");
    const auto attr = [&](const char* name) { return g.openAttribute(name); };
    struct ClassCase {
        const char* name;
        H5T_class_t cls;
        hssize_t points;
    };
    // "dims 0" and "null" both have zero points, so the kind of space is checked separately for
    // "null".
    const ClassCase classes[] = {
        {"u64", H5T_INTEGER, 1},       {"i8", H5T_INTEGER, 1},      {"f32", H5T_FLOAT, 1},
        {"2x2", H5T_FLOAT, 4},         {"dims 1", H5T_INTEGER, 1},  {"dims 0", H5T_INTEGER, 0},
        {"fixed padded", H5T_STRING, 1}, {"fixed multi", H5T_STRING, 2}, {"vlen 2x2", H5T_STRING, 4},
        {"enum", H5T_ENUM, 1},         {"compound", H5T_COMPOUND, 1}, {"bitfield", H5T_BITFIELD, 1},
        {"opaque", H5T_OPAQUE, 1},     {"null", H5T_FLOAT, 0},
    };
    for (const ClassCase& c : classes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attr(c.name).getDataType().getClass(), c.cls);
        EXPECT_EQ(attr(c.name).getSpace().getSimpleExtentNpoints(), c.points);
    }
    EXPECT_EQ(attr("null").getSpace().getSimpleExtentType(), H5S_NULL);
    EXPECT_EQ(attr("dims 1").getSpace().getSimpleExtentNdims(), 1);
    EXPECT_EQ(attr("2x2").getSpace().getSimpleExtentNdims(), 2);

    std::uint64_t u64 = 0;
    attr("u64").read(H5::PredType::NATIVE_UINT64, &u64);
    EXPECT_EQ(u64, 0x8000000000000001ULL);
    EXPECT_TRUE(attr("u64").getDataType() == H5::PredType::NATIVE_UINT64);
    double d = 0;
    attr("f32").read(H5::PredType::NATIVE_DOUBLE, &d);
    // 0.1f widened to double is not the double 0.1, so the expected value takes the same path
    // through float.
    EXPECT_EQ(d, static_cast<double>(0.1f));
    // Stored as an integer and read as a double: HDF5 converts between the two on reading.
    attr("rate int").read(H5::PredType::NATIVE_DOUBLE, &d);
    EXPECT_EQ(d, 2000.0);
    attr("rate nan").read(H5::PredType::NATIVE_DOUBLE, &d);
    EXPECT_TRUE(std::isnan(d));

    const H5::Attribute paddedAttr = attr("fixed padded");
    EXPECT_EQ(paddedAttr.getDataType().getSize(), 8u);
    // Filled with 'x' beforehand, so that the zero bytes compared below can only have come from
    // the file.
    std::string raw(8, 'x');
    paddedAttr.read(paddedAttr.getDataType(), raw.data());
    EXPECT_EQ(raw, padded);
    std::string text;
    // Read as text, the same attribute ends at its first zero byte.
    paddedAttr.read(paddedAttr.getStrType(), text);
    EXPECT_EQ(text, "abc");

    const H5::Attribute vlen = attr("vlen");
    EXPECT_TRUE(vlen.getStrType().isVariableStr());
    vlen.read(vlen.getStrType(), text);
    EXPECT_EQ(text, "one");
    EXPECT_TRUE(attr("vlen 2x2").getStrType().isVariableStr());

    std::string note;
    const H5::Attribute rootNote = file.openGroup("/").openAttribute("root note");
    rootNote.read(rootNote.getStrType(), note);
    EXPECT_EQ(note, "on the root");
}

TEST_F(FixtureTest, LinksOfEveryKindAndArbitraryNames) {
    // The byte 0xe4 would begin a three-byte UTF-8 sequence, but nothing follows it.
    const std::string latin1 = "Karte \xe4";  // not valid UTF-8
    const std::string utf8 = "Kan\xc3\xa4l 1";
    Fixture f(path);
    // A hard link needs its target to exist, so "Card 1" is made before "Card 1 again". Soft and
    // external links only store a path, which is why those to missing targets can be created.
    f.channel(latin1 + "/" + utf8, 100.0)
        .channel("Card 1/ch1")
        .hardLink("Card 1 again", "Card 1")
        .softLink("Card 1/soft", "/Card 1/ch1")
        .softLink("Card 1/dangling", "/nowhere")
        .externalLink("Card 1/external", "missing.h5", "/Card 1")
        .externalLink("top external", "missing.h5", "/")
        .softLink("top soft", "/Card 1")
        .group("trailing space ");
    f.close();

    const H5::H5File file(path, H5F_ACC_RDONLY);
    const H5::Group root = file.openGroup("/");
    std::vector<std::string> names;
    for (hsize_t i = 0; i < root.getNumObjs(); ++i) names.push_back(root.getObjnameByIdx(i));
    // Names are listed in byte order, not in the order of creation, with the invalid UTF-8 and the
    // trailing space unchanged.
    EXPECT_EQ(names, (std::vector<std::string>{"Card 1", "Card 1 again", latin1, "top external", "top soft",
                                               "trailing space "}));
    EXPECT_EQ(file.openGroup(latin1).getObjnameByIdx(0), utf8);

    struct LinkCase {
        const char* path;
        H5L_type_t type;
    };
    for (const LinkCase& c : {LinkCase{"Card 1 again", H5L_TYPE_HARD}, LinkCase{"Card 1/soft", H5L_TYPE_SOFT},
                              LinkCase{"Card 1/dangling", H5L_TYPE_SOFT}, LinkCase{"Card 1/external", H5L_TYPE_EXTERNAL},
                              LinkCase{"top external", H5L_TYPE_EXTERNAL}, LinkCase{"top soft", H5L_TYPE_SOFT}}) {
        H5L_info_t info;
        // Asks about the link itself without following it, so it succeeds for the dangling and
        // external ones too.
        ASSERT_GE(H5Lget_info(file.getId(), c.path, &info, H5P_DEFAULT), 0) << c.path;
        EXPECT_EQ(info.type, c.type) << c.path;
    }
    H5O_info_t a, b;
    H5Oget_info_by_name(file.getId(), "Card 1", &a, H5P_DEFAULT);
    H5Oget_info_by_name(file.getId(), "Card 1 again", &b, H5P_DEFAULT);
    // Both names lead to one object, so its address in the file is the same.
    EXPECT_EQ(a.addr, b.addr);
    EXPECT_EQ(objectType(file, "Card 1/soft"), H5O_TYPE_GROUP);
    // The failures below are expected; without this, HDF5 would print its error stack for each.
    H5::Exception::dontPrint();
    EXPECT_THROW(file.openGroup("Card 1/dangling"), H5::Exception);
    EXPECT_THROW(file.openGroup("Card 1/external"), H5::Exception);
}
