#include "import/dataset_checks.h"

#include <sys/stat.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/orvik_error.h"
#include "import/attribute_value.h"
#include "import/h5_errors.h"
#include "import/record_decoding.h"

namespace recording_read {

namespace {

// What the table holds, in bytes, as table/sample_table.cpp lays it out: a float per value; a time
// stamp per value stored one by one (the cold-junction readings); an entry per block of samples in
// a std::vector, which may hold twice what it uses. A column grows by chunks that double up to
// 2 MiB, each at least 1 KiB, so it holds up to its own size again, at most 2 MiB, beyond what it
// uses. Then finish() merges: a row of 8 bytes per distinct time stamp, at most one per value,
// after sorting any channel whose stamps are out of order through a copy of them, a 4-byte index
// and std::stable_sort's buffer of half the index (and, for stamps stored one by one, new copies
// of values and stamps). Each value is reckoned at the dearer of the two.
constexpr double valueBytes = 4;
constexpr double stampBytes = 8;
constexpr double blockBytes = 2 * 32;
constexpr double mergeBytes = 8 + 4 + 2;
constexpr double columnChunk = 2 << 20;
constexpr double firstColumnChunk = 1 << 10;
constexpr double channelBytes = 512;  // a channel's name, lookup entry and summary
// HDF5 1.10 converts records through a buffer of 1 MiB, or of one record where that is larger,
// beside a background buffer for the same number of memory records. It keeps up to 1 MiB of a
// dataset's storage cached (chunks, or the sieve buffer of contiguous storage).
constexpr double conversionBytes = 1 << 20;
constexpr double storageCacheBytes = 1 << 20;

// Bytes as whole megabytes (10^6), for messages.
std::string megabytes(double bytes) {
    if (bytes > 0 && bytes < 500000) return "under 1 MB";
    return QString::number(bytes / 1e6, 'f', 0).toStdString() + " MB";
}

std::string filterName(H5Z_filter_t id, const char* stored) {
    static const std::pair<H5Z_filter_t, const char*> known[] = {
        {307, "bzip2"}, {32000, "LZF"},       {32001, "Blosc"}, {32004, "LZ4"},   {32008, "bitshuffle"},
        {32013, "ZFP"}, {32015, "Zstandard"}, {32017, "SZ"},    {32026, "Blosc2"}};
    std::string name;
    for (const auto& [number, text] : known)
        if (number == id) name = text;
    if (name.empty()) name = *stored ? std::string(stored) : std::string("an unknown filter");
    return name + " (HDF5 filter " + std::to_string(id) + ")";
}

}  // namespace

void checkInputFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw OrvikError(std::strerror(errno), path);
    if (S_ISDIR(st.st_mode)) throw OrvikError("is a folder", path);
    if (!S_ISREG(st.st_mode)) throw OrvikError("is not a regular file", path);
}

void checkLink(const H5::Group& group, const std::string& name) {
    H5L_info_t info;
    if (H5Lget_info(group.getId(), name.c_str(), &info, H5P_DEFAULT) < 0)
        throw OrvikError("the link cannot be read");
    if (info.type != H5L_TYPE_HARD && info.type != H5L_TYPE_SOFT)
        throw OrvikError(
            "the link points outside the file (external or user-defined links are not followed)");
}

H5O_type_t objectType(const H5::Group& group, const std::string& name) {
    checkLink(group, name);
    H5O_info_t info;
    if (H5Oget_info_by_name(group.getId(), name.c_str(), &info, H5P_DEFAULT) >= 0) return info.type;
    // A soft link whose target does not exist is a dangling link; anything else is damage
    // that the error stack describes.
    H5L_info_t link;
    if (H5Lget_info(group.getId(), name.c_str(), &link, H5P_DEFAULT) >= 0 && link.type == H5L_TYPE_SOFT &&
        H5Oexists_by_name(group.getId(), name.c_str(), H5P_DEFAULT) == 0)
        throw OrvikError("the link leads to no object (a dangling link)");
    throw OrvikError(describeLastH5Failure());
}

double readRate(const H5::Attribute& attr) {
    const H5::DataSpace space = attr.getSpace();
    const hssize_t points = space.getSimpleExtentNpoints();
    if (space.getSimpleExtentType() == H5S_NULL || points != 1)
        throw OrvikError("the sample rate must be a single number, but the attribute holds " +
                         std::to_string(space.getSimpleExtentType() == H5S_NULL ? 0 : points) + " values");
    const H5T_class_t cls = attr.getTypeClass();
    if (cls != H5T_INTEGER && cls != H5T_FLOAT) throw OrvikError("the sample rate is not a number");
    const std::string damage = numberTypeDamage(attr.getDataType());
    if (!damage.empty()) throw OrvikError("the sample rate has " + damage);
    double rate = 0;
    attr.read(H5::PredType::NATIVE_DOUBLE, &rate);
    if (!(rate > 0) || !std::isfinite(rate))
        throw OrvikError("the sample rate " + QString::number(rate, 'g', 17).toStdString() +
                         " is not a positive finite number");
    return rate;
}

void checkMemberBounds(const H5::DataType& type, int depth) {
    if (depth > 8) throw OrvikError("the record type nests more than 8 levels deep");
    const H5T_class_t cls = type.getClass();
    if (cls == H5T_ARRAY) {
        checkMemberBounds(type.getSuper(), depth + 1);
    } else if (cls == H5T_COMPOUND) {
        const H5::CompType compound(type.getId());
        const std::size_t size = compound.getSize();
        const int members = compound.getNmembers();
        for (int m = 0; m < members; ++m) {
            const auto index = static_cast<unsigned>(m);
            const std::size_t offset = compound.getMemberOffset(index);
            const H5::DataType member = compound.getMemberDataType(index);
            if (offset > size || member.getSize() > size - offset)
                throw OrvikError("the record member \"" + compound.getMemberName(index) +
                                 "\" lies outside its " + std::to_string(size) + "-byte record");
            checkMemberBounds(member, depth + 1);
        }
    } else {
        // A member converted into the memory layout goes through HDF5's bit-by-bit conversion.
        const std::string damage = numberTypeDamage(type);
        if (!damage.empty()) throw OrvikError("the record type has " + damage);
    }
}

void checkFilters(const H5::DSetCreatPropList& create) {
    const int filters = H5Pget_nfilters(create.getId());
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0;
        std::size_t values = 0;
        char stored[64] = {};
        unsigned config = 0;
        const H5Z_filter_t id = H5Pget_filter2(create.getId(), unsigned(i), &flags, &values, nullptr,
                                               sizeof stored, stored, &config);
        if (id < 0 || (flags & H5Z_FLAG_OPTIONAL) || H5Zfilter_avail(id) > 0) continue;
        throw OrvikError("the records are compressed with " + filterName(id, stored) +
                         ", which is not installed here: install its HDF5 filter plugin to read this file");
    }
}

void ImportMemory::reckon(const H5::DSetCreatPropList& create, std::size_t fileRecordBytes,
                          std::size_t recordSize, std::uint64_t records, std::uint64_t values, bool context,
                          bool converted, bool intoTable, std::size_t bufferBytes) {
    const hid_t plist = create.getId();
    const H5D_layout_t layout = H5Pget_layout(plist);
    if (layout == H5D_VIRTUAL)
        throw OrvikError("the records are mapped from other datasets (virtual datasets are not read)");
    if (H5Pget_external_count(plist) != 0)
        throw OrvikError("the records are stored in other files (external storage is not read)");

    const auto column = [](double bytes) { return bytes + std::min(bytes + firstColumnChunk, columnChunk); };
    const double n = double(values);
    double table = channelBytes + column(n * valueBytes) + n * mergeBytes;
    table += context ? column(n * stampBytes) + n * (valueBytes + stampBytes) : double(records) * blockBytes;
    if (!intoTable) table = 0;  // read later, a block at a time, into no table

    const auto perRead =
        static_cast<std::size_t>(std::min<std::uint64_t>(recordsPerRead(recordSize), records));
    const double buffer = double(std::max(bufferBytes, bufferSize(perRead * recordSize)));

    double hdf5 = 0;
    if (converted) {
        const double widest = double(std::max(fileRecordBytes, recordSize));
        const double strip = std::max(1.0, std::floor(conversionBytes / widest));
        hdf5 += strip * (widest + double(recordSize));
    }
    if (layout == H5D_CHUNKED || layout == H5D_CONTIGUOUS) hdf5 += storageCacheBytes;
    // A filtered chunk is expanded whole.
    if (layout == H5D_CHUNKED && H5Pget_nfilters(plist) > 0) {
        hsize_t chunk[H5S_MAX_RANK];
        const int rank = H5Pget_chunk(plist, H5S_MAX_RANK, chunk);
        double chunkRecords = 1;
        for (int k = 0; k < rank; ++k) chunkRecords *= double(chunk[k]);
        hdf5 += chunkRecords * double(fileRecordBytes);
    }

    if (tableBytes_ + table + buffer + hdf5 > budget_)
        throw OrvikError("reading this dataset would take the import past the " + megabytes(budget_) +
                         " of memory it may use: its " + std::to_string(records) +
                         (records == 1 ? " record of " : " records of ") + std::to_string(fileRecordBytes) +
                         " bytes would need about " + megabytes(table + buffer + hdf5) + " (" +
                         megabytes(table) + " in the table, " + megabytes(buffer) + " of read buffer, " +
                         megabytes(hdf5) + " of HDF5 buffers) beside the " + megabytes(tableBytes_) +
                         " held for the datasets read before it");
    tableBytes_ += table;
}

}  // namespace recording_read
