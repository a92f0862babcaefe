// attributeToVariant and attributeNames on attributes of every kind, written here with HDF5.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "import/attribute_value.h"
#include "import/group_attributes.h"
#include "export/metadata_csv.h"
#include "common/orvik_error.h"
#include "tests/export/h5_scratch.h"

namespace {

using Write = std::function<void(H5::Group&)>;

// One attribute to write and what reading it back must give. The write callback has to name its
// attribute "a", because the test body looks up that name.
struct AttributeCase {
    const char* name;
    Write write;
    const char* text;     // QVariant::toString
    // Checked along with the text, since the text alone cannot tell the number 42 from the string
    // "42", nor an empty string from no value.
    QVariant::Type type;  // QVariant::Invalid for an empty value
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of a dump of the struct's bytes, so it must stay in the same namespace as the struct.
void PrintTo(const AttributeCase& c, std::ostream* os) {
    *os << c.name;
}

class AttributeValues : public ::testing::TestWithParam<AttributeCase> {};

// Writes the attribute into a fresh file, closes it, and reads it back through a second, read-only
// open, so the value has gone through the stored form and not just through HDF5's memory.
TEST_P(AttributeValues, ShowExpectedText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("a.h5").toStdString();
    {
        // The inner scope matters: HDF5 by default keeps a file open while any object in it has a
        // handle, so both the group and the file handle must be gone before the file is opened
        // again.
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

// The last argument turns each case name into part of the test name, so names must be unique and
// hold only letters, digits and underscores; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AttributeValues,
    ::testing::Values(
        AttributeCase{"scalar_int", [](H5::Group& g) { integer(g, "a", 42); }, "42", QVariant::LongLong},
        AttributeCase{"int_array",
                      [](H5::Group& g) {
                          // Any array becomes one string in brackets, not a list variant, which is
                          // why the expected type is String.
                          numeric<int>(g, "a", PredType::STD_I32LE, PredType::NATIVE_INT, {3}, {1, 2, 3});
                      },
                      "[1, 2, 3]", QVariant::String},
        AttributeCase{
            "int_2x2_flattened",
            [](H5::Group& g) {
                // The stored type is big-endian, so the bytes must be swapped on a little-endian
                // machine. The two rows are joined in storage order and leave no inner brackets.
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
                          // One zero extent is enough to empty the array: 0 x 3 gives 0 elements.
                          // The result is the string "[]", unlike a null dataspace, which gives an
                          // invalid variant.
                          numeric<double>(g, "a", PredType::IEEE_F64LE, PredType::NATIVE_DOUBLE, {0, 3}, {});
                      },
                      "[]", QVariant::String},
        AttributeCase{"scalar_double_shortest",
                      [](H5::Group& g) {
                          // A lone double stays a Double, and its text carries as many digits as
                          // are needed to identify it, here nine. The same number inside an array
                          // is cut to six, as the next case shows.
                          numeric<double>(g, "a", PredType::IEEE_F64LE, PredType::NATIVE_DOUBLE, {},
                                          {3.14159265});
                      },
                      "3.14159265", QVariant::Double},
        AttributeCase{"double_array_six_digits",
                      [](H5::Group& g) {
                          // Array elements are shown with six significant digits: 3.14159265
                          // becomes 3.14159, and 1234567.0 needs seven digits before the point, so
                          // it turns into 1.23457e+06.
                          numeric<double>(g, "a", PredType::IEEE_F64LE, PredType::NATIVE_DOUBLE, {3},
                                          {3.14159265, 0.5, 1234567.0});
                      },
                      "[3.14159, 0.5, 1.23457e+06]", QVariant::String},
        AttributeCase{"float32_as_nearest_double",
                      [](H5::Group& g) {
                          // The float nearest to 0.1 is slightly larger than 0.1. Widening it to
                          // double is exact, so the extra digits are the true stored value and
                          // must not be rounded back to 0.1.
                          numeric<float>(g, "a", PredType::IEEE_F32LE, PredType::NATIVE_FLOAT, {}, {0.1f});
                      },
                      "0.10000000149011612", QVariant::Double},
        AttributeCase{"unsigned_8",
                      [](H5::Group& g) {
                          // All eight bits are set, so a reader that took the type as signed would
                          // give -1.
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
                          // The largest 32-bit unsigned value does not fit in a signed 32-bit
                          // integer, but does fit in LongLong, so no unsigned variant is needed.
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
                          // Both ends of the signed range. A detour through double would show
                          // here, because 9223372036854775807 has no exact double and would round
                          // up to 9223372036854775808.
                          numeric<std::int64_t>(g, "a", PredType::STD_I64LE, PredType::NATIVE_INT64, {2},
                                                {std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max()});
                      },
                      "[-9223372036854775808, 9223372036854775807]", QVariant::String},
        AttributeCase{"unsigned_64_above_int64",
                      [](H5::Group& g) {
                          // 2^64 - 1 is beyond LongLong, so this value must come back as
                          // ULongLong; read as signed it would be -1.
                          numeric<std::uint64_t>(g, "a", PredType::STD_U64LE, PredType::NATIVE_UINT64, {},
                                                 {18446744073709551615ull});
                      },
                      "18446744073709551615", QVariant::ULongLong},
        AttributeCase{"unsigned_64_array",
                      [](H5::Group& g) {
                          // 2^63 is the first value past the signed range; treated as signed, the
                          // element would print with a minus sign.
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
                          // The literal is split because a hex escape takes in every hex digit
                          // that follows it: joined up, \x9f and the letter e would be read as the
                          // single escape \x9fe, and \xb0 followed by C likewise.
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
                          // The empty last string still counts as an element, so the text ends in
                          // a separator and a space before the bracket. Elements are not quoted,
                          // even when they contain spaces.
                          texts(g, "a", {"x", "y z", ""});
                      },
                      "[x, y z, ]", QVariant::String},
        AttributeCase{"enumeration_empty",
                      [](H5::Group& g) {
                          // An enumeration gives neither its number nor its member name: although
                          // ON is written with the value 1, the result is an invalid variant.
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
                          // Offsets come from the compiler's own layout, so the padding it may put
                          // between the int and the double is described correctly to HDF5.
                          type.insertMember("x", HOFFSET(P, x), H5::PredType::NATIVE_INT);
                          type.insertMember("y", HOFFSET(P, y), H5::PredType::NATIVE_DOUBLE);
                          g.createAttribute("a", type, H5::DataSpace(H5S_SCALAR)).write(type, &p);
                      },
                      "", QVariant::Invalid},
        // Odd layouts that HDF5's own calls build and convert: they pass the check of the type.
        AttributeCase{"int_12_bits_at_bit_4_in_2_bytes",
                      [](H5::Group& g) {
                          H5::IntType type(PredType::STD_I16LE);
                          // Precision is cut before the offset is set. The other way round, 16
                          // bits at offset 4 would need 20 bits, and HDF5 would enlarge the type
                          // to 3 bytes.
                          type.setPrecision(12);
                          type.setOffset(4);
                          // Twelve signed bits hold -2048 to 2047. The value sits in bits 4 to 15,
                          // so reading must shift it down and extend the sign from its own top
                          // bit, not assume a plain 16-bit integer.
                          const int v = -1000;
                          g.createAttribute("a", type, space({})).write(PredType::NATIVE_INT, &v);
                      },
                      "-1000", QVariant::LongLong},
        AttributeCase{"int_24_bits_in_3_bytes",
                      [](H5::Group& g) {
                          H5::IntType type(PredType::STD_I32BE);
                          // Shrinking the size makes HDF5 cut the precision from 32 to 24 bits as
                          // well, which leaves a 3-byte integer with no native counterpart.
                          type.setSize(3);
                          // This is -2^23, the lowest value 24 bits can hold, so only the sign bit
                          // is set in the file.
                          const int v = -8388608;
                          g.createAttribute("a", type, space({})).write(PredType::NATIVE_INT, &v);
                      },
                      "-8388608", QVariant::LongLong},
        AttributeCase{"unsigned_128_bits",
                      [](H5::Group& g) {
                          H5::IntType type(PredType::STD_U64LE);
                          type.setSize(16);
                          // Enlarging the type leaves its precision at 64 bits; this call makes
                          // all 128 bits significant.
                          type.setPrecision(128);
                          // The type is wider than any 64-bit integer, but the value still fits in
                          // one, so it reads without loss.
                          const std::uint64_t v = 18446744073709551615ull;
                          g.createAttribute("a", type, space({})).write(PredType::NATIVE_UINT64, &v);
                      },
                      "18446744073709551615", QVariant::ULongLong},
        AttributeCase{"float_8_bits",
                      [](H5::Group& g) {
                          H5::FloatType type(PredType::IEEE_F32LE);
                          // Sign at bit 7, four exponent bits from bit 3, three mantissa bits from
                          // bit 0. The fields are moved first because HDF5 refuses a precision
                          // that would cut off a field. With bias 7, -1.5 is stored as 1 0111 100
                          // in binary, or 0xbc.
                          type.setFields(7, 3, 4, 0, 3);
                          type.setEbias(7);
                          type.setPrecision(8);
                          type.setSize(1);
                          const double v = -1.5;
                          g.createAttribute("a", type, space({})).write(PredType::NATIVE_DOUBLE, &v);
                      },
                      "-1.5", QVariant::Double},
        AttributeCase{"float_80_bits_in_16_bytes",
                      [](H5::Group& g) {
                          H5::FloatType type(PredType::IEEE_F64LE);
                          type.setSize(16);
                          type.setPrecision(80);
                          // Here the type grows, so size and precision come first: HDF5 refuses
                          // fields that lie outside the precision. Sign at bit 79, exponent in
                          // bits 64 to 78, mantissa in bits 0 to 63.
                          type.setFields(79, 64, 15, 0, 64);
                          type.setEbias(16383);
                          // The leading 1 of the mantissa is stored and not implied. For 3.25,
                          // which is 1.101 in binary times 2, the mantissa's top four bits are
                          // therefore 1101.
                          type.setNorm(H5T_NORM_NONE);
                          const double v = 3.25;
                          g.createAttribute("a", type, space({})).write(PredType::NATIVE_DOUBLE, &v);
                      },
                      "3.25", QVariant::Double},
        // H5Tset_offset moves the significant bits up and leaves the fields where they were.
        AttributeCase{"float_fields_below_bit_offset",
                      [](H5::Group& g) {
                          H5::FloatType type(PredType::IEEE_F32LE);
                          // The 32 significant bits end up at bits 16 to 47, which needs more than
                          // 4 bytes, while the sign stays at bit 31 and the mantissa starts at bit
                          // 0. The value must still read.
                          type.setSize(8);
                          type.setOffset(16);
                          const double v = 1.5;
                          g.createAttribute("a", type, space({})).write(PredType::NATIVE_DOUBLE, &v);
                      },
                      "1.5", QVariant::Double},
        AttributeCase{
            "null_dataspace_empty",
            [](H5::Group& g) { g.createAttribute("a", H5::PredType::STD_I32LE, H5::DataSpace(H5S_NULL)); },
            "", QVariant::Invalid}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) { return std::string(info.param.name); });

// Damaged number types. HDF5's own calls keep precision, offset and fields inside the size, so
// most cases write four values of a sound type and then rewrite the stored description of that
// type: its datatype message, laid out as H5Tencode gives it after two leading bytes, sits in the
// attribute message in the group's object header (version 1, without a checksum). HDF5 refuses a
// size of 0 itself; a size larger than the stored values is not tried, as HDF5 1.10 copies past
// the end of the message while opening the attribute, before its type can be looked at.
struct DamagedTypeCase {
    const char* name;
    // A function and not a ready type, so that the HDF5 type is made inside the running test and
    // the parameter list holds no HDF5 handles.
    std::function<H5::DataType()> written;
    std::function<void(unsigned char* message)> damage;  // empty: the written type is kept
    const char* reason;     // what follows "attribute \"a\" has ", or null when the value reads
    // Cases that expect a refusal leave this out; it is compared only when the value could be
    // read.
    const char* text = "";  // the value's text when it reads
};

void PrintTo(const DamagedTypeCase& c, std::ostream* os) {
    *os << c.name;
}

// Byte positions in the datatype message of an integer or floating-point type.
constexpr std::size_t kVersionAndClass = 0, kFlags = 1, kSignBit = 2, kSize = 4, kOffset = 8, kPrecision = 10,
                      kExponentAt = 12, kExponentBits = 13, kMantissaAt = 14, kMantissaBits = 15, kBias = 16;

// Numbers in the message are little-endian whatever the machine or the described type uses, so the
// bytes are set one by one: 40 becomes 28 00 in hex.
void put16(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// Same order over four bytes: 300 becomes 2c 01 00 00 in hex.
void put32(unsigned char* at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<unsigned char>(value >> (8 * k));
}

// Finds the one stored copy of type's datatype message in the file at path and damages it.
void rewriteTypeMessage(const std::string& path, const H5::DataType& type,
                        const std::function<void(unsigned char*)>& damage) {
    std::size_t size = 0;
    // With a null buffer H5Tencode only reports the length it needs; the second call below fills a
    // buffer of that length.
    ASSERT_GE(H5Tencode(type.getId(), nullptr, &size), 0);
    std::vector<unsigned char> encoded(size);
    ASSERT_GE(H5Tencode(type.getId(), encoded.data(), &size), 0);
    const QByteArray message(reinterpret_cast<const char*>(encoded.data()) + 2, int(size) - 2);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int at = bytes.indexOf(message);
    ASSERT_GE(at, 0) << "the type's message is not in the file";
    // Starting one byte further on also finds an overlapping match. With two matches there would
    // be no telling which one is the attribute's type, and the damage could land in unrelated
    // data.
    ASSERT_EQ(bytes.indexOf(message, at + 1), -1) << "the type's message is in the file twice";
    // The callback overwrites bytes in place and must not go past the message. As the length stays
    // the same, the addresses stored elsewhere in the file remain valid.
    damage(reinterpret_cast<unsigned char*>(bytes.data()) + at);
    // Reading everything left the position at the end, so without this the damaged copy would be
    // appended after the intact one. The file is closed when the function returns, before HDF5
    // opens it again.
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class DamagedNumberTypes : public ::testing::TestWithParam<DamagedTypeCase> {};

// Covers refusals and, where the reason is null, odd types that must still read. A refusal has to
// arrive as an OrvikError; any other exception escapes the handler and fails the test.
TEST_P(DamagedNumberTypes, AreRefusedBeforeConversion) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("a.h5").toStdString();
    const H5::DataType written = GetParam().written();
    {
        H5::H5File file(path, H5F_ACC_TRUNC);
        const hsize_t four = 4;
        // The group is a temporary that goes away after this statement; the attribute's own handle
        // keeps the object usable until the end of the scope.
        H5::Attribute a = file.createGroup("g").createAttribute("a", written, H5::DataSpace(1, &four));
        const double reals[4] = {1.5, 1.5, 1.5, 1.5};
        // Every byte differs, so a value taken from the wrong bits gives a different number.
        const int integers[4] = {0x12345678, 0x12345678, 0x12345678, 0x12345678};
        if (written.getClass() == H5T_FLOAT)
            a.write(H5::PredType::NATIVE_DOUBLE, reals);
        else
            a.write(H5::PredType::NATIVE_INT, integers);
    }
    // An empty function tests as false; the file then keeps a type that HDF5 itself agreed to
    // write.
    if (GetParam().damage) {
        // An ASSERT in a helper only returns from that helper. This wrapper stops the test as
        // well, so an undamaged file is never judged as if it were damaged.
        ASSERT_NO_FATAL_FAILURE(rewriteTypeMessage(path, written, GetParam().damage));
    }

    H5::H5File file(path, H5F_ACC_RDONLY);
    const char* reason = GetParam().reason;
    try {
        const QVariant v = attributeToVariant(file.openGroup("g"), "a");
        if (reason) {
            FAIL() << "read as \"" << v.toString().toStdString() << "\"";
        }
        EXPECT_EQ(v.toString().toStdString(), GetParam().text);
    } catch (const OrvikError& e) {
        // Has to be fatal: with a null reason the next line would build a string from a null
        // pointer.
        ASSERT_TRUE(reason) << e.what();
        EXPECT_EQ(e.reason(), std::string("attribute \"a\" has ") + reason);
    }
}

// Returned as the base class, but the HDF5 type behind it keeps its class, which the test asks for
// to choose between integer and real values.
H5::DataType int32() {
    return H5::IntType(H5::PredType::STD_I32LE);
}
H5::DataType float32() {
    return H5::FloatType(H5::PredType::IEEE_F32LE);
}

// Where one field is enough to break the type, only that one is changed, so the message points at
// a single check. Last bits in the messages are first bit plus width less one: an 8-bit exponent
// at bit 30 ends at 37, and a 23-bit mantissa at bit 20 ends at 42.
INSTANTIATE_TEST_SUITE_P(
    Forged, DamagedNumberTypes,
    ::testing::Values(
        DamagedTypeCase{"int_16_bits_at_bit_8_still_read", int32,
                        [](unsigned char* m) {
                            // 8 + 16 = 24 bits still fit in the 32 of the type, so this is valid.
                            // Each element then reads as 0x3456, which is 13398.
                            put16(m + kOffset, 8);
                            put16(m + kPrecision, 16);
                        },
                        nullptr, "[13398, 13398, 13398, 13398]"},  // bits 8 to 23 of 0x12345678
        DamagedTypeCase{"int_precision_0", int32, [](unsigned char* m) { put16(m + kPrecision, 0); },
                        "a damaged integer type: its precision is 0 bits"},
        DamagedTypeCase{
            "int_precision_past_size", int32, [](unsigned char* m) { put16(m + kPrecision, 33); },
            "a damaged integer type: its 33 bits of precision at bit offset 0 do not fit in its 4 bytes"},
        DamagedTypeCase{
            "int_offset_past_size", int32,
            [](unsigned char* m) {
                // Offset and precision are each below 32, but 30 + 8 = 38 bits are not, so only a
                // check of the sum catches this.
                put16(m + kOffset, 30);
                put16(m + kPrecision, 8);
            },
            "a damaged integer type: its 8 bits of precision at bit offset 30 do not fit in its 4 bytes"},
        DamagedTypeCase{"int_offset_and_precision_largest", int32,
                        [](unsigned char* m) {
                            // The largest values the two 16-bit fields can hold; together they ask
                            // for 131070 bits of a 32-bit type.
                            put16(m + kOffset, 65535);
                            put16(m + kPrecision, 65535);
                        },
                        "a damaged integer type: its 65535 bits of precision at bit offset 65535 do not fit "
                        "in its 4 bytes"},
        DamagedTypeCase{
            "int_size_below_precision", int32, [](unsigned char* m) { put32(m + kSize, 2); },
            "a damaged integer type: its 32 bits of precision at bit offset 0 do not fit in its 2 bytes"},
        DamagedTypeCase{"int_size_32_bytes",
                        [] {
                            H5::IntType type(H5::PredType::STD_I32LE);
                            // HDF5 allows this size, so no damage is needed. The 32 bits of
                            // precision fit easily in 32 bytes, which leaves the size limit as the
                            // only ground for refusal.
                            type.setSize(32);
                            return H5::DataType(type);
                        },
                        nullptr, "a damaged integer type: its size of 32 bytes is outside 1 to 16 bytes"},
        DamagedTypeCase{"float_precision_past_size", float32,
                        [](unsigned char* m) { put16(m + kPrecision, 40); },
                        "a damaged floating-point type: its 40 bits of precision at bit offset 0 do not fit "
                        "in its 4 bytes"},
        DamagedTypeCase{"float_offset_past_size", float32, [](unsigned char* m) { put16(m + kOffset, 8); },
                        "a damaged floating-point type: its 32 bits of precision at bit offset 8 do not fit "
                        "in its 4 bytes"},
        DamagedTypeCase{
            "float_sign_past_precision", float32, [](unsigned char* m) { m[kSignBit] = 40; },
            "a damaged floating-point type: its sign (bit 40) lies past its last significant bit, bit 31"},
        DamagedTypeCase{"float_exponent_past_precision", float32,
                        [](unsigned char* m) { m[kExponentAt] = 30; },
                        "a damaged floating-point type: its exponent (bits 30 to 37) lies past its last "
                        "significant bit, bit 31"},
        DamagedTypeCase{"float_mantissa_past_precision", float32,
                        [](unsigned char* m) { m[kMantissaAt] = 20; },
                        "a damaged floating-point type: its mantissa (bits 20 to 42) lies past its last "
                        "significant bit, bit 31"},
        DamagedTypeCase{"float_exponent_without_bits", float32,
                        [](unsigned char* m) { m[kExponentBits] = 0; },
                        "a damaged floating-point type: its exponent has no bits"},
        DamagedTypeCase{"float_mantissa_without_bits", float32,
                        [](unsigned char* m) { m[kMantissaBits] = 0; },
                        "a damaged floating-point type: its mantissa has no bits"},
        DamagedTypeCase{"float_exponent_wider_than_64_bits",
                        [] {
                            H5::FloatType type(H5::PredType::IEEE_F64LE);
                            type.setSize(16);
                            return H5::DataType(type);
                        },
                        [](unsigned char* m) {
                            // The exponent of this type starts at bit 52, so 70 bits end at bit
                            // 121. Raising the precision to 128 keeps that inside the significant
                            // bits, and only the width is left to refuse.
                            put16(m + kPrecision, 128);
                            m[kExponentBits] = 70;
                        },
                        "a damaged floating-point type: its exponent of 70 bits is wider than 64 bits"},
        DamagedTypeCase{
            "float_bias_past_exponent", float32, [](unsigned char* m) { put32(m + kBias, 300); },
            "a damaged floating-point type: its exponent bias of 300 does not fit in its 8-bit exponent"},
        // VAX order needs version 3 of the message and a flag the version 1 layout lacks.
        DamagedTypeCase{
            "float_vax_order_odd_size",
            [] {
                H5::FloatType type(H5::PredType::IEEE_F32LE);
                // The 32 bits of precision still fit in 5 bytes, so the odd size is a fault only
                // once the byte order is changed below.
                type.setSize(5);
                return H5::DataType(type);
            },
            [](unsigned char* m) {
                // The high half of this byte is the message version and the low half the type
                // class.
                m[kVersionAndClass] = 0x30 | H5T_FLOAT;
                // Sets bits 0 and 6, which the format reads together as the byte order; the other
                // flag bits keep what HDF5 encoded.
                m[kFlags] |= 0x41;
            },
            "a damaged floating-point type: its VAX byte order needs an even size, and it has 5 bytes"}),
    [](const ::testing::TestParamInfo<DamagedTypeCase>& info) { return std::string(info.param.name); });

class AttributeFile : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body. The file is closed on return, so
    // each test opens it afresh.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("names.h5").toStdString();
        H5::H5File file(path, H5F_ACC_TRUNC);
        H5::Group g = file.createGroup("g");
        // Created out of byte order on purpose, so that a list in creation order would fail the
        // comparison.
        for (const char* name : {"alpha", "Zeta", "Rate2", "Rate", "\xc3\xa9t\xc3\xa9"})
            scratch::integer(g, name, 1);
        file.createGroup("empty");
    }
    // Deletes the directory and the file in it when the fixture is destroyed, so path is of no use
    // after that.
    QTemporaryDir dir;
    std::string path;
};

TEST_F(AttributeFile, NamesComeInByteOrder) {
    H5::H5File file(path, H5F_ACC_RDONLY);
    // Byte order puts capitals before small letters and a name before its own extensions, so Rate
    // precedes Rate2. The accented name comes last because its first byte, 0xc3, counts as
    // unsigned and lies above all ASCII.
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
        // Only the quoted name is required; the rest of the wording may change without breaking
        // this test.
        EXPECT_NE(std::string(e.what()).find("\"nope\""), std::string::npos) << e.what();
    }
}

TEST(AttributeNames, UnusableLocationIsAnError) {
    try {
        // A default-made group refers to no open HDF5 object, so listing must fail, and the
        // failure must come out as an OrvikError and not as an empty list.
        attributeNames(H5::Group());
        FAIL() << "no error";
    } catch (const OrvikError& e) {
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the detail after it open.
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
                // The product is at most 2999 * 1231 = 3691769, well within int. The indexes run
                // 0, 1231, 2462, 693 and so on.
                const int index = k * 1231 % 3000;
                char name[32];
                // Padding to four digits makes byte order agree with number order; without it
                // "Setting 10" would sort before "Setting 2".
                std::snprintf(name, sizeof name, "Setting %04d", index);
                scratch::integer(g, name, index);
                // The cell has no padding: "Setting 0007" holds the number 7 and is exported as 7.
                expected[name] = std::to_string(index);
            }
            g.createGroup("ch1");
        }
        H5::H5File file(path, H5F_ACC_RDONLY);
        const std::vector<std::string> names = attributeNames(file.openGroup("Card 1"));
        // Six named attributes plus 3000 numbered ones. This is fatal because the checks below use
        // fixed indexes up to 3002.
        ASSERT_EQ(names.size(), 3006U);
        EXPECT_EQ(names.front(), "Rate");
        EXPECT_EQ(names[2], "Setting");
        EXPECT_EQ(names[3], "Setting 0000");
        // Rate, Rate2 and Setting take positions 0 to 2, so number n sits at n + 3. Zeta, alpha
        // and the accented name follow at 3003 to 3005.
        EXPECT_EQ(names[3002], "Setting 2999");
        EXPECT_EQ(names.back(), "\xc3\xa9t\xc3\xa9");
        std::vector<std::string> sorted;
        for (const auto& entry : expected) sorted.push_back(entry.first);
        EXPECT_EQ(names, sorted);

        // The header starts empty because the column of group names has no title, so its text
        // begins with a comma. None of the names or cells holds a comma, quote or line break, so
        // plain joining matches the CSV output.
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
        // After the group's table come an empty line and the channel table. As ch1 has no
        // attributes, that table's header row is empty too, and its only row is the bare channel
        // name.
        EXPECT_EQ(buffer.data().toStdString(), header + "\r\n" + line + "\r\n\r\n\r\nch1\r\n");
    }
}

}  // namespace
