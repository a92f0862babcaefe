/*
 * Loads whole datasets of compound records into plain vectors for the tests to compare. The array
 * shape comes from the type stored in the file, a memory type with native numbers is laid out by
 * hand to match it, and one HDF5 read converts all records into a byte buffer. That buffer is then
 * cut up record by record at the same offsets. The two float helpers at the end move bit patterns
 * between floats and 32-bit words.
 */
#include "tests/writer/read_back.h"

#include <cstring>

namespace readback {
namespace {

constexpr std::size_t kTimeBytes = 12;

// Places the three time words at bytes 0, 4 and 8; callers put their own members at 12 or later,
// within the size given. HDF5 pairs compound members by name, so the names must equal those in the
// file.
H5::CompType withTime(std::size_t size) {
    H5::CompType type(size);
    type.insertMember("TimeSeconds", 0, H5::PredType::NATIVE_UINT32);
    type.insertMember("TimePicosecondsUpper", 4, H5::PredType::NATIVE_UINT32);
    type.insertMember("TimePicosecondsLower", 8, H5::PredType::NATIVE_UINT32);
    return type;
}

hsize_t recordCount(const H5::DataSet& dataset) {
    const H5::DataSpace space = dataset.getSpace();
    return static_cast<hsize_t>(space.getSimpleExtentNpoints());
}

hsize_t product(const std::vector<hsize_t>& dims) {
    hsize_t n = 1;
    for (hsize_t d : dims) n *= d;
    return n;
}

// Copies the bytes instead of casting the pointer, because an offset in the buffer need not be
// aligned for T.
template <class T>
T at(const std::vector<unsigned char>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

recwriter::TimeStamp timeAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
    return {at<std::uint32_t>(bytes, offset), at<std::uint32_t>(bytes, offset + 4), at<std::uint32_t>(bytes, offset + 8)};
}

}  // namespace

std::vector<hsize_t> memberArrayDims(const H5::DataSet& dataset, const std::string& member) {
    const H5::CompType type = dataset.getCompType();
    const H5::ArrayType array = type.getMemberArrayType(static_cast<unsigned>(type.getMemberIndex(member)));
    // The rank must be known first: getArrayDims writes one entry per dimension into the buffer it
    // is given.
    std::vector<hsize_t> dims(static_cast<std::size_t>(array.getArrayNDims()));
    array.getArrayDims(dims.data());
    return dims;
}

SampleRecords readSamples(const H5::DataSet& dataset) {
    SampleRecords out;
    out.arrayDims = memberArrayDims(dataset, "Samples");
    const std::size_t perRecord = product(out.arrayDims);
    // Dims {2, 3} give 6 doubles and a record of 12 + 48 = 60 bytes.
    const std::size_t recordSize = kTimeBytes + 8 * perRecord;
    H5::CompType memory = withTime(recordSize);
    // Asking for doubles lets HDF5 convert float and int32 samples alike, and a double holds both
    // exactly.
    memory.insertMember("Samples", kTimeBytes,
                        H5::ArrayType(H5::PredType::NATIVE_DOUBLE, static_cast<int>(out.arrayDims.size()),
                                      out.arrayDims.data()));
    const hsize_t n = recordCount(dataset);
    // The spare byte keeps the buffer from being empty when there are no records.
    std::vector<unsigned char> bytes(n * recordSize + 1);
    if (n > 0) dataset.read(bytes.data(), memory);
    for (hsize_t r = 0; r < n; ++r) {
        out.times.push_back(timeAt(bytes, r * recordSize));
        std::vector<double> samples(perRecord);
        std::memcpy(samples.data(), bytes.data() + r * recordSize + kTimeBytes, 8 * perRecord);
        out.samples.push_back(std::move(samples));
    }
    return out;
}

ContextRecords readContext(const H5::DataSet& dataset) {
    ContextRecords out;
    const std::vector<hsize_t> dims = memberArrayDims(dataset, "ContextFields");
    const std::size_t fieldCount = product(dims);
    // Time takes 12 bytes and the indicator 4, so the fields start at 16; eight fields make a
    // record of 48 bytes.
    const std::size_t recordSize = 16 + 4 * fieldCount;
    H5::CompType memory = withTime(recordSize);
    memory.insertMember("ContextIndicatorField", 12, H5::PredType::NATIVE_UINT32);
    memory.insertMember("ContextFields", 16,
                        H5::ArrayType(H5::PredType::NATIVE_UINT32, static_cast<int>(dims.size()), dims.data()));
    const hsize_t n = recordCount(dataset);
    std::vector<unsigned char> bytes(n * recordSize + 1);
    if (n > 0) dataset.read(bytes.data(), memory);
    for (hsize_t r = 0; r < n; ++r) {
        out.times.push_back(timeAt(bytes, r * recordSize));
        out.indicators.push_back(at<std::uint32_t>(bytes, r * recordSize + 12));
        std::vector<std::uint32_t> fields(fieldCount);
        std::memcpy(fields.data(), bytes.data() + r * recordSize + 16, 4 * fieldCount);
        out.fields.push_back(std::move(fields));
    }
    return out;
}

// Keeps the bits and not the number: 0x41200000 becomes 10.0f.
float floatFromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::uint32_t bitsOfFloat(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

}  // namespace readback
