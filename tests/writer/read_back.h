// Reads records back through HDF5's own conversion, so the tests check what a reader sees rather
// than the bytes the writer meant to store.
#pragma once

#include <H5Cpp.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/recording_writer.h"

namespace readback {

struct SampleRecords {
    std::vector<hsize_t> arrayDims;
    std::vector<recwriter::TimeStamp> times;
    std::vector<std::vector<double>> samples;  // per record, storage order
};

struct ContextRecords {
    std::vector<recwriter::TimeStamp> times;
    std::vector<std::uint32_t> indicators;
    std::vector<std::vector<std::uint32_t>> fields;
};

// Array dims of a compound member of the dataset's type.
std::vector<hsize_t> memberArrayDims(const H5::DataSet& dataset, const std::string& member);
SampleRecords readSamples(const H5::DataSet& dataset);
ContextRecords readContext(const H5::DataSet& dataset);

float floatFromBits(std::uint32_t bits);
std::uint32_t bitsOfFloat(float value);

}  // namespace readback

namespace recwriter {
// Lets test failures show time stamps readably.
inline void PrintTo(const TimeStamp& t, std::ostream* os) {
    *os << t.seconds << " s + " << t.picoseconds() << " ps";
}
}  // namespace recwriter
