// Writes tiny recordings for tests, one per behaviour, at test time. The usual layout goes through
// the recording writer; odd and hostile layouts through a few general calls that take any HDF5
// type with raw bytes in that type's layout, so a test can build whatever a broken instrument or a
// crafted file might hold.
#pragma once

#include <H5Cpp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/recording_writer.h"

namespace fixture {

using recwriter::SampleType;
using recwriter::TimeStamp;

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The native HDF5 type of an arithmetic C++ type (by width and signedness for integers).
template <class T>
const H5::PredType& nativeType() {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (sizeof(T) == sizeof(float)) return H5::PredType::NATIVE_FLOAT;
        else if constexpr (sizeof(T) == sizeof(double)) return H5::PredType::NATIVE_DOUBLE;
        else return H5::PredType::NATIVE_LDOUBLE;
    } else if constexpr (std::is_signed_v<T>) {
        if constexpr (sizeof(T) == 1) return H5::PredType::NATIVE_INT8;
        else if constexpr (sizeof(T) == 2) return H5::PredType::NATIVE_INT16;
        else if constexpr (sizeof(T) == 4) return H5::PredType::NATIVE_INT32;
        else return H5::PredType::NATIVE_INT64;
    } else {
        if constexpr (sizeof(T) == 1) return H5::PredType::NATIVE_UINT8;
        else if constexpr (sizeof(T) == 2) return H5::PredType::NATIVE_UINT16;
        else if constexpr (sizeof(T) == 4) return H5::PredType::NATIVE_UINT32;
        else return H5::PredType::NATIVE_UINT64;
    }
}

// Dataspaces and types.
H5::DataSpace scalarSpace();
H5::DataSpace nullSpace();
H5::DataSpace simpleSpace(const std::vector<hsize_t>& dims);  // dims may hold zeros
// HDF5 1.10 refuses array types with a zero dimension, so "no samples" is a dataset of zero records.
H5::ArrayType arrayType(const H5::DataType& base, const std::vector<hsize_t>& dims);
H5::StrType fixedString(std::size_t size, H5T_str_t padding = H5T_STR_NULLTERM);
H5::StrType variableString();

struct Member {
    std::string name;
    H5::DataType type;
};
// Members packed in the order given; size, when larger than the packed size, adds tail padding.
H5::CompType compoundType(const std::vector<Member>& members, std::size_t size = 0);

// The usual record types (packed, little-endian, uint32 time words).
using recwriter::contextRecordType;
using recwriter::sampleRecordType;

// count records of a compound type in their stored layout, zero-filled. Values are set member by
// member, HDF5 converting each from its C++ type to the member's stored type (big-endian, int64,
// float64, ... alike); element indexes into an array member in storage order.
class Records {
public:
    Records(const H5::CompType& type, std::size_t count);

    template <class T>
    Records& set(std::size_t record, const std::string& member, T value, std::size_t element = 0) {
        return convertInto(record, member, element, nativeType<T>(), &value);
    }
    // The time members that the type has, each converted from uint32.
    Records& setTime(std::size_t record, const TimeStamp& time);
    // Raw bytes at byteOffset within the member, unconverted.
    Records& setBytes(std::size_t record, const std::string& member, const void* bytes, std::size_t size,
                      std::size_t byteOffset = 0);

    const H5::CompType& type() const { return type_; }
    const void* data() const { return bytes_.data(); }
    std::size_t count() const { return count_; }

private:
    Records& convertInto(std::size_t record, const std::string& member, std::size_t element,
                         const H5::DataType& source, const void* value);
    unsigned char* memberAt(std::size_t record, const std::string& member, H5::DataType& memberType);

    H5::CompType type_;
    std::size_t count_;
    std::vector<unsigned char> bytes_;
};

// One sample record: its time stamp and its samples in storage order (converted to float32 or
// int32 as the dataset holds them).
struct Block {
    TimeStamp time;
    std::vector<double> samples;
};

// One context record.
struct ContextEntry {
    TimeStamp time;
    std::uint32_t indicator = recwriter::kColdJunctionIndicator;
    std::vector<std::uint32_t> fields;
};

// A recording file under construction. Paths are link names joined by '/', relative to the root
// ("" or "/" is the root itself); a name may hold any byte but '/' and NUL. Missing groups on the
// way to a new object are created. Every call throws H5::Exception or std::exception on failure.
class Fixture {
public:
    explicit Fixture(const std::string& path);  // creates or truncates
    ~Fixture();
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // Closes the file; call before a reader opens it. Further calls are errors.
    void close();
    const std::string& path() const { return path_; }
    H5::H5File& file() { return file_; }

    // General calls: anything at any path. data holds the elements of space in the layout of
    // type (for variable-length types, what HDF5 expects in memory); nothing is written when it
    // is null or the space has no elements.
    Fixture& group(const std::string& path);
    Fixture& dataset(const std::string& path, const H5::DataType& type, const H5::DataSpace& space,
                     const void* data);
    Fixture& dataset(const std::string& path, const Records& records);  // one-dimensional
    Fixture& dataset(const std::string& path, const Records& records, const H5::DataSpace& space);
    Fixture& namedType(const std::string& path, const H5::DataType& type);
    Fixture& attribute(const std::string& objectPath, const std::string& name, const H5::DataType& type,
                       const H5::DataSpace& space, const void* data);
    Fixture& softLink(const std::string& path, const std::string& target);
    Fixture& externalLink(const std::string& path, const std::string& file, const std::string& object);
    Fixture& hardLink(const std::string& path, const std::string& existing);

    // Attribute helpers: a scalar number; numbers of any shape (dims default to {values.size()},
    // and their product must match); a fixed-length string of exactly value.size() bytes (one NUL
    // when empty; pad it with NULs to get trailing NULs); variable-length strings of any shape.
    template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
    Fixture& attribute(const std::string& objectPath, const std::string& name, T value) {
        return attribute(objectPath, name, nativeType<T>(), scalarSpace(), &value);
    }
    template <class T>
    Fixture& arrayAttribute(const std::string& objectPath, const std::string& name, const std::vector<T>& values,
                            std::vector<hsize_t> dims = {}) {
        return attribute(objectPath, name, nativeType<T>(), shapeOf(values.size(), std::move(dims)), values.data());
    }
    Fixture& attribute(const std::string& objectPath, const std::string& name, const std::string& value);
    Fixture& variableStrings(const std::string& objectPath, const std::string& name,
                             const std::vector<std::string>& values, std::vector<hsize_t> dims = {});

    // The usual layout. channel() makes the group and, given a rate, a float64 rate attribute.
    Fixture& channel(const std::string& path, std::optional<double> rate = std::nullopt,
                     const std::string& rateName = "Sample Rate");
    // A sample dataset under channelPath: name defaults to IF_MEAS_FLOAT32 / IF_MEAS_INT32 and
    // arrayDims to {samples in the first block}; every block must hold as many samples.
    Fixture& samples(const std::string& channelPath, SampleType type, const std::vector<Block>& blocks,
                     const std::vector<hsize_t>& arrayDims = {}, const std::string& name = {});
    // A context dataset under channelPath; fieldDims default to {fields in the first entry}.
    Fixture& context(const std::string& channelPath, const std::vector<ContextEntry>& entries,
                     const std::vector<hsize_t>& fieldDims = {}, const std::string& name = recwriter::kContextName);
    // Cold-junction readings, one context record each, in a context dataset of fieldCount fields.
    Fixture& coldJunction(const std::string& channelPath, const std::vector<std::pair<TimeStamp, float>>& readings,
                          hsize_t fieldCount = 4, const std::string& name = recwriter::kContextName);

private:
    static H5::DataSpace shapeOf(std::size_t count, std::vector<hsize_t> dims);
    H5::Group openOrCreateGroup(const std::string& path);

    std::string path_;
    H5::H5File file_;
};

}  // namespace fixture
