// attributeToVariant and attributeNames on attributes of every kind, written here with HDF5.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>

#include "import/attribute_value.h"
#include "import/group_attributes.h"
#include "export/metadata_csv.h"
#include "common/orvik_error.h"
#include "tests/export/h5_scratch.h"

namespace {

using Write = std::function<void(H5::Group&)>;

struct AttributeCase {
    const char* name;
    Write write;
    const char* text;     // QVariant::toString
    QVariant::Type type;  // QVariant::Invalid for an empty value
};

void PrintTo(const AttributeCase& c, std::ostream* os) {
    *os << c.name;
}

class AttributeValues : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeValues, ShowExpectedText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("a.h5").toStdString();
    {
        H5::H5File file(path, H5F_ACC_TRUNC);
        H5::Group g = file.createGroup("g");
        GetParam().write(g);
    }
    H5::H5File file(path, H5F_ACC_RDONLY);
    const QVariant v = attributeToVariant(file.openGroup("g"), "a");
    EXPECT_EQ(v.toString().toStdString(), GetParam().text);
    EXPECT_EQ(v.type(), GetParam().type);
}

using namespace scratch;
using H5::PredType;

INSTANTIATE_TEST_SUITE_P(
    Kinds, AttributeValues,
    ::testing::Values(
        AttributeCase{"scalar_int", [](H5::Group& g) { integer(g, "a", 42); }, "42", QVariant::LongLong},
        AttributeCase{"int_array",
                      [](H5::Group& g) {
                          numeric<int>(g, "a", PredType::STD_I32LE, PredType::NATIVE_INT, {3}, {1, 2, 3});
                      },
                      "[1, 2, 3]", QVariant::String},
        AttributeCase{
            "int_2x2_flattened",
            [](H5::Group& g) {
                numeric<int>(g, "a", PredType::STD_I32BE, PredType::NATIVE_INT, {2, 2}, {1, 2, 3, 4});
            },
            "[1, 2, 3, 4]", QVariant::String},
        AttributeCase{
            "int_dims_1_like_scalar",
            [](H5::Group& g) { numeric<int>(g, "a", PredType::STD_I64LE, PredType::NATIVE_INT, {1}, {7}); },
            "7", QVariant::LongLong},
        AttributeCase{
            "int_dims_0",
            [](H5::Group& g) { numeric<int>(g, "a", PredType::STD_I32LE, PredType::NATIVE_INT, {0}, {}); },
            "[]", QVariant::String},
        AttributeCase{"float_dims_0",
                      [](H5::Group& g) {
                          numeric<double>(g, "a", PredType::IEEE_F64LE, PredType::NATIVE_DOUBLE, {0, 3}, {});
                      },
                      "[]", QVariant::String},
        AttributeCase{"scalar_double_shortest",
                      [](H5::Group& g) {
                          numeric<double>(g, "a", PredType::IEEE_F64LE, PredType::NATIVE_DOUBLE, {},
                                          {3.14159265});
                      },
                      "3.14159265", QVariant::Double},
        AttributeCase{"double_array_six_digits",
                      [](H5::Group& g) {
                          numeric<double>(g, "a", PredType::IEEE_F64LE, PredType::NATIVE_DOUBLE, {3},
                                          {3.14159265, 0.5, 1234567.0});
                      },
                      "[3.14159, 0.5, 1.23457e+06]", QVariant::String},
        AttributeCase{"float32_as_nearest_double",
                      [](H5::Group& g) {
                          numeric<float>(g, "a", PredType::IEEE_F32LE, PredType::NATIVE_FLOAT, {}, {0.1f});
                      },
                      "0.10000000149011612", QVariant::Double},
        AttributeCase{"unsigned_8",
                      [](H5::Group& g) {
                          numeric<std::uint8_t>(g, "a", PredType::STD_U8LE, PredType::NATIVE_UINT8, {},
                                                {255});
                      },
                      "255", QVariant::LongLong},
        AttributeCase{"unsigned_16",
                      [](H5::Group& g) {
                          numeric<std::uint16_t>(g, "a", PredType::STD_U16BE, PredType::NATIVE_UINT16, {},
                                                 {65535});
                      },
                      "65535", QVariant::LongLong},
        AttributeCase{"unsigned_32",
                      [](H5::Group& g) {
                          numeric<std::uint32_t>(g, "a", PredType::STD_U32LE, PredType::NATIVE_UINT32, {},
                                                 {4294967295u});
                      },
                      "4294967295", QVariant::LongLong},
        AttributeCase{"negative_int16",
                      [](H5::Group& g) {
                          numeric<std::int16_t>(g, "a", PredType::STD_I16LE, PredType::NATIVE_INT16, {},
                                                {-12345});
                      },
                      "-12345", QVariant::LongLong},
        AttributeCase{"int64_extremes",
                      [](H5::Group& g) {
                          numeric<std::int64_t>(g, "a", PredType::STD_I64LE, PredType::NATIVE_INT64, {2},
                                                {std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max()});
                      },
                      "[-9223372036854775808, 9223372036854775807]", QVariant::String},
        AttributeCase{"unsigned_64_above_int64",
                      [](H5::Group& g) {
                          numeric<std::uint64_t>(g, "a", PredType::STD_U64LE, PredType::NATIVE_UINT64, {},
                                                 {18446744073709551615ull});
                      },
                      "18446744073709551615", QVariant::ULongLong},
        AttributeCase{"unsigned_64_array",
                      [](H5::Group& g) {
                          numeric<std::uint64_t>(g, "a", PredType::STD_U64BE, PredType::NATIVE_UINT64, {2},
                                                 {9223372036854775808ull, 1});
                      },
                      "[9223372036854775808, 1]", QVariant::String},
        AttributeCase{"fixed_string_trailing_nuls",
                      [](H5::Group& g) { fixedText(g, "a", std::string("abc\0\0\0\0\0", 8)); }, "abc",
                      QVariant::String},
        AttributeCase{"fixed_string_full", [](H5::Group& g) { fixedText(g, "a", "abcd"); }, "abcd",
                      QVariant::String},
        AttributeCase{"fixed_strings",
                      [](H5::Group& g) { fixedText(g, "a", std::string("ab\0\0cdef", 8), 2); }, "[ab, cdef]",
                      QVariant::String},
        AttributeCase{"variable_string", [](H5::Group& g) { text(g, "a", "hello, \"world\"\nline two"); },
                      "hello, \"world\"\nline two", QVariant::String},
        AttributeCase{"utf8_string",
                      [](H5::Group& g) {
                          text(g, "a",
                               "Gr\xc3\xbc\xc3\x9f"
                               "e \xc2\xb0"
                               "C");
                      },
                      "Gr\xc3\xbc\xc3\x9f"
                      "e \xc2\xb0"
                      "C",
                      QVariant::String},
        AttributeCase{"variable_strings",
                      [](H5::Group& g) {
                          texts(g, "a", {"x", "y z", ""});
                      },
                      "[x, y z, ]", QVariant::String},
        AttributeCase{"enumeration_empty",
                      [](H5::Group& g) {
                          H5::EnumType type(H5::PredType::NATIVE_INT);
                          int zero = 0, one = 1;
                          type.insert("OFF", &zero);
                          type.insert("ON", &one);
                          g.createAttribute("a", type, H5::DataSpace(H5S_SCALAR)).write(type, &one);
                      },
                      "", QVariant::Invalid},
        AttributeCase{"compound_empty",
                      [](H5::Group& g) {
                          struct P {
                              int x;
                              double y;
                          } p{1, 2.0};
                          H5::CompType type(sizeof(P));
                          type.insertMember("x", HOFFSET(P, x), H5::PredType::NATIVE_INT);
                          type.insertMember("y", HOFFSET(P, y), H5::PredType::NATIVE_DOUBLE);
                          g.createAttribute("a", type, H5::DataSpace(H5S_SCALAR)).write(type, &p);
                      },
                      "", QVariant::Invalid},
        AttributeCase{
            "null_dataspace_empty",
            [](H5::Group& g) { g.createAttribute("a", H5::PredType::STD_I32LE, H5::DataSpace(H5S_NULL)); },
            "", QVariant::Invalid}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) { return std::string(info.param.name); });

class AttributeFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("names.h5").toStdString();
        H5::H5File file(path, H5F_ACC_TRUNC);
        H5::Group g = file.createGroup("g");
        for (const char* name : {"alpha", "Zeta", "Rate2", "Rate", "\xc3\xa9t\xc3\xa9"})
            scratch::integer(g, name, 1);
        file.createGroup("empty");
    }
    QTemporaryDir dir;
    std::string path;
};

TEST_F(AttributeFile, NamesComeInByteOrder) {
    H5::H5File file(path, H5F_ACC_RDONLY);
    EXPECT_EQ(attributeNames(file.openGroup("g")),
              (std::vector<std::string>{"Rate", "Rate2", "Zeta", "alpha", "\xc3\xa9t\xc3\xa9"}));
    EXPECT_TRUE(attributeNames(file.openGroup("empty")).empty());
}

TEST_F(AttributeFile, MissingAttributeIsAnErrorNamingIt) {
    H5::H5File file(path, H5F_ACC_RDONLY);
    try {
        attributeToVariant(file.openGroup("g"), "nope");
        FAIL() << "no error";
    } catch (const OrvikError& e) {
        EXPECT_NE(std::string(e.what()).find("\"nope\""), std::string::npos) << e.what();
    }
}

TEST(AttributeNames, UnusableLocationIsAnError) {
    try {
        attributeNames(H5::Group());
        FAIL() << "no error";
    } catch (const OrvikError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot list attributes: ", 0), 0U) << e.what();
    }
}

// Thousands of attributes created out of byte order, in the header of the group (the default file
// format) and in the B-tree of dense storage (the newest format), which HDF5 walks in hash order.
TEST(ManyAttributes, ListedInByteOrderAndExported) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const bool dense : {false, true}) {
        SCOPED_TRACE(dense ? "dense storage" : "in the header");
        const std::string path = dir.filePath(dense ? "dense.h5" : "compact.h5").toStdString();
        std::map<std::string, std::string> expected;  // name -> cell, in byte order
        {
            H5::FileAccPropList access;
            if (dense) access.setLibverBounds(H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
            H5::H5File file(path, H5F_ACC_TRUNC, H5::FileCreatPropList::DEFAULT, access);
            H5::Group g = file.createGroup("Card 1");
            for (const char* name : {"\xc3\xa9t\xc3\xa9", "alpha", "Zeta", "Rate2", "Rate", "Setting"}) {
                scratch::text(g, name, std::string("v ") + name);
                expected[name] = std::string("v ") + name;
            }
            // 1231 is prime to 3000: every index once, in an order unrelated to the names'.
            for (int k = 0; k < 3000; ++k) {
                const int index = k * 1231 % 3000;
                char name[32];
                std::snprintf(name, sizeof name, "Setting %04d", index);
                scratch::integer(g, name, index);
                expected[name] = std::to_string(index);
            }
            g.createGroup("ch1");
        }
        H5::H5File file(path, H5F_ACC_RDONLY);
        const std::vector<std::string> names = attributeNames(file.openGroup("Card 1"));
        ASSERT_EQ(names.size(), 3006U);
        EXPECT_EQ(names.front(), "Rate");
        EXPECT_EQ(names[2], "Setting");
        EXPECT_EQ(names[3], "Setting 0000");
        EXPECT_EQ(names[3002], "Setting 2999");
        EXPECT_EQ(names.back(), "\xc3\xa9t\xc3\xa9");
        std::vector<std::string> sorted;
        for (const auto& entry : expected) sorted.push_back(entry.first);
        EXPECT_EQ(names, sorted);

        std::string header, line = "Card 1";
        for (const auto& [name, cell] : expected) {
            header += "," + name;
            line += "," + cell;
        }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        RecordingContents contents;
        contents.topLevelGroups = {"Card 1"};
        contents.groupChannelLists = {{"ch1"}};
        contents.attributes = {readGroupAttributes(file.openGroup("Card 1"), "/Card 1"),
                               readGroupAttributes(file.openGroup("Card 1/ch1"), "/Card 1/ch1")};
        writeMetadataCsv(contents, buffer);
        EXPECT_EQ(buffer.data().toStdString(), header + "\r\n" + line + "\r\n\r\n\r\nch1\r\n");
    }
}

}  // namespace
