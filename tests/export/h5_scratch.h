// Small HDF5 files written by the export tests themselves: groups with attributes of every kind.
#pragma once

#include <H5Cpp.h>

#include <QTemporaryDir>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace scratch {

// Writes small HDF5 files for tests: some helpers put attributes on a group or other object,
// others give a channel its sample dataset and rate, and writeSmallRecording joins them into one
// file. The constants after it are the CSV texts expected from that file, so they must change
// along with it. An empty list of dimensions makes a scalar dataspace, which the helpers for
// single values rely on.
inline H5::DataSpace space(const std::vector<hsize_t>& dims) {
    if (dims.empty()) return H5::DataSpace(H5S_SCALAR);
    return H5::DataSpace(int(dims.size()), dims.data());
}

// T must agree with memType, since HDF5 reads the values through that type and converts them to
// fileType. The values must be as many as dims asks for, or none, which leaves the attribute
// created but unwritten.
template <typename T>
void numeric(const H5::H5Object& at, const std::string& name, const H5::PredType& fileType, const H5::PredType& memType,
             const std::vector<hsize_t>& dims, const std::vector<T>& values) {
    H5::Attribute a = at.createAttribute(name, fileType, space(dims));
    if (!values.empty()) a.write(memType, values.data());
}

// Stored in 32 bits although it is passed as a long long, so the value has to fit there.
inline void integer(const H5::H5Object& at, const std::string& name, long long value) {
    numeric<long long>(at, name, H5::PredType::STD_I32LE, H5::PredType::NATIVE_LLONG, {}, {value});
}

inline void text(const H5::H5Object& at, const std::string& name, const std::string& value) {
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    type.setCset(H5T_CSET_UTF8);
    H5::Attribute a = at.createAttribute(name, type, H5::DataSpace(H5S_SCALAR));
    const char* p = value.c_str();
    // For variable-length strings HDF5 expects an array of char pointers, hence the address of p
    // and not p itself. The text ends at its first zero byte.
    a.write(type, &p);
}

// The bytes hold count strings of equal length end to end: "abcdef" with count 2 gives "abc" and
// "def". The length must divide evenly, count must not be 0, and shorter strings need zero bytes
// as padding from the caller.
inline void fixedText(const H5::H5Object& at, const std::string& name, const std::string& bytes, std::size_t count = 1) {
    H5::StrType type(H5::PredType::C_S1, bytes.size() / count);
    type.setStrpad(H5T_STR_NULLPAD);
    H5::Attribute a = at.createAttribute(name, type, count == 1 ? space({}) : space({count}));
    a.write(type, bytes.data());
}

inline void texts(const H5::H5Object& at, const std::string& name, const std::vector<std::string>& values) {
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    H5::Attribute a = at.createAttribute(name, type, space({values.size()}));
    // The pointers borrow from values, which outlives the write.
    std::vector<const char*> pointers;
    for (const auto& v : values) pointers.push_back(v.c_str());
    a.write(type, pointers.data());
}

}  // namespace scratch

namespace scratch {

// One "IF_MEAS_FLOAT32" record: a block of samples starting at seconds + picoseconds.
struct FloatBlock {
    std::uint32_t seconds;
    std::uint64_t picoseconds;
    std::vector<float> samples;  // the same length in every block of a dataset
};

// Needs at least one block, as the first one's length sets the array size for the whole dataset.
inline void floatSamples(const H5::Group& channel, const std::vector<FloatBlock>& blocks) {
    const hsize_t length = blocks.front().samples.size();
    const H5::ArrayType array(H5::PredType::IEEE_F32LE, 1, &length);
    // Three 4-byte time words, then the samples: two samples make a record of 20 bytes.
    const std::size_t recordSize = 12 + 4 * length;
    H5::CompType type(recordSize);
    type.insertMember("TimeSeconds", 0, H5::PredType::STD_U32LE);
    type.insertMember("TimePicosecondsUpper", 4, H5::PredType::STD_U32LE);
    type.insertMember("TimePicosecondsLower", 8, H5::PredType::STD_U32LE);
    type.insertMember("Samples", 12, array);
    std::vector<char> records(recordSize * blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        char* r = records.data() + i * recordSize;
        // The 64-bit picoseconds are split with the upper half first. The words are copied in the
        // host's byte order while the type says little-endian, so the host must be little-endian.
        const std::uint32_t words[3] = {blocks[i].seconds, std::uint32_t(blocks[i].picoseconds >> 32),
                                        std::uint32_t(blocks[i].picoseconds)};
        std::memcpy(r, words, 12);
        std::memcpy(r + 12, blocks[i].samples.data(), 4 * length);
    }
    const hsize_t count = blocks.size();
    // The same type describes memory and file, so the records are stored without conversion.
    channel.createDataSet("IF_MEAS_FLOAT32", type, H5::DataSpace(1, &count)).write(records.data(), type);
}

inline void sampleRate(const H5::Group& channel, double rate) {
    numeric<double>(channel, "Sample Rate", H5::PredType::IEEE_F64LE, H5::PredType::NATIVE_DOUBLE, {}, {rate});
}

// A small recording: "Module A" (Model "X,1", Serial 17) with ch1 and ch2 at 1000 samples/s.
inline void writeSmallRecording(const std::string& path) {
    H5::H5File file(path, H5F_ACC_TRUNC);
    H5::Group module = file.createGroup("Module A");
    text(module, "Model", "X,1");
    integer(module, "Serial", 17);
    H5::Group ch2 = module.createGroup("ch2");
    sampleRate(ch2, 1000);
    // 500000000 ps is half a millisecond, so this sample lies between ch1's two, and every row of
    // the export has one empty cell.
    floatSamples(ch2, {{12, 500000000ull, {0.1f}}});
    H5::Group ch1 = module.createGroup("ch1");
    sampleRate(ch1, 1000);
    floatSamples(ch1, {{12, 0, {0.25f, 1234567.0f}}});
}

// Values have six significant digits, so 1234567 reads 1.23457e+06.
const char* const kSmallRecordingData =
    "Time,ch1,ch2\r\n12.000000000,0.25,\r\n12.000500000,,0.1\r\n12.001000000,1.23457e+06,\r\n";
// Modules and channels form two tables with an empty line between; the comma in the model's name
// forces quotes.
const char* const kSmallRecordingMetadata =
    ",Model,Serial\r\nModule A,\"X,1\",17\r\n\r\n,Sample Rate\r\nch1,1000\r\nch2,1000\r\n";

}  // namespace scratch
