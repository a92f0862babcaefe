/*
 * Builds small HDF5 files, and the temporary directories that hold them, from values or raw bytes
 * chosen by a test. A Fixture holds one open file, and its building calls add an object, link or
 * attribute and return the Fixture, so they can be chained. Records lays out compound rows in
 * memory exactly as they will be stored, and dataset() writes those bytes with one type for both
 * memory and file. The calls for channels, samples and context go through recwriter instead.
 * Objects have to be added before their attributes, and an HDF5 failure surfaces as an exception.
 */
#include "tests/fixture_writer.h"

#include <H5Lpublic.h>
#include <H5Opublic.h>
#include <H5Ppublic.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fixture {
namespace {

// Owns one HDF5 C identifier of any kind.
class Id {
public:
    // HDF5 reports failure by a negative identifier. Throwing here means the destructor does not
    // run for such a value, so a finished Id holds a valid one.
    explicit Id(hid_t id, const char* what) : id_(id) {
        if (id_ < 0) throw std::runtime_error(std::string("fixture writer: ") + what + " failed");
    }
    // H5Idec_ref releases groups, datasets, types and property lists alike, so no matching close
    // function has to be chosen.
    ~Id() { H5Idec_ref(id_); }
    // A copy would release the same identifier a second time.
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    operator hid_t() const { return id_; }

private:
    hid_t id_;
};

void check(herr_t status, const char* what) {
    if (status < 0) throw std::runtime_error(std::string("fixture writer: ") + what + " failed");
}

// HDF5 accepts no empty object name, so the empty path is turned into the root's name.
std::string objectName(const std::string& path) { return path.empty() ? "/" : path; }

// Link creation that makes the missing groups on the way.
hid_t makeIntermediateGroups() {
    const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    // If the setting fails, the list is closed here, because no Id owns it yet, and -1 lets the Id
    // constructor report the failure.
    if (lcpl >= 0 && H5Pset_create_intermediate_group(lcpl, 1) < 0) {
        H5Pclose(lcpl);
        return -1;
    }
    return lcpl;
}

// Id cannot be copied or moved; returning a fresh one works because C++17 constructs it directly
// in the caller.
Id intermediateGroups() { return Id(makeIntermediateGroups(), "link creation property list"); }

// Whether every link on the way resolves to something; H5Lexists fails on a missing intermediate
// group, so the path is tested one prefix at a time.
bool exists(hid_t file, const std::string& path) {
    for (std::size_t end = 0; end != std::string::npos;) {
        // Searching from end + 1 skips a leading slash and the slash just handled. "/a/b" gives
        // "/a" and then "/a/b", after which end is npos and the loop stops.
        end = path.find('/', end + 1);
        const std::string prefix = path.substr(0, end);
        if (prefix.empty() || prefix == "/") continue;
        // Zero means no such link and a negative result an error; both count as missing.
        if (H5Lexists(file, prefix.c_str(), H5P_DEFAULT) <= 0) return false;
    }
    return true;
}

// No dims give 1, the element count of a scalar, and a zero among them gives 0.
hsize_t product(const std::vector<hsize_t>& dims) {
    hsize_t n = 1;
    for (hsize_t d : dims) n *= d;
    return n;
}

// Dims given by the caller win; otherwise the length of the first record becomes the one
// dimension, so 8 samples give {8}. With no record, or an empty first one, there is nothing to
// derive them from and the call throws.
std::vector<hsize_t> defaultDims(const std::vector<hsize_t>& dims, std::size_t firstCount, const char* what) {
    if (!dims.empty()) return dims;
    if (firstCount == 0) throw std::invalid_argument(std::string("fixture writer: give ") + what + " dims");
    return {static_cast<hsize_t>(firstCount)};
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one, since it would put the directory directly
    // under the root.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvik-test-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;  // a directory a test already removed is no failure
    std::filesystem::remove_all(path_, ignored);
}

H5::DataSpace scalarSpace() { return H5::DataSpace(H5S_SCALAR); }
H5::DataSpace nullSpace() { return H5::DataSpace(H5S_NULL); }

H5::DataSpace simpleSpace(const std::vector<hsize_t>& dims) {
    // Empty dims mean a scalar, which has one element. A space without elements needs a zero among
    // the dims, such as {0}.
    if (dims.empty()) return scalarSpace();
    return H5::DataSpace(static_cast<int>(dims.size()), dims.data());
}

H5::ArrayType arrayType(const H5::DataType& base, const std::vector<hsize_t>& dims) {
    return H5::ArrayType(base, static_cast<int>(dims.size()), dims.data());
}

H5::StrType fixedString(std::size_t size, H5T_str_t padding) {
    H5::StrType type(H5::PredType::C_S1, size);
    type.setStrpad(padding);
    return type;
}

H5::StrType variableString() { return H5::StrType(H5::PredType::C_S1, H5T_VARIABLE); }

// The total size has to be known when the type is created, so the members are measured first and
// placed in a second pass. Three 4-byte members with size 16 land at offsets 0, 4 and 8 and leave
// 4 bytes of tail padding; a size below 12 would have no effect.
H5::CompType compoundType(const std::vector<Member>& members, std::size_t size) {
    std::size_t packed = 0;
    for (const auto& m : members) packed += m.type.getSize();
    H5::CompType type(std::max(packed, size));
    std::size_t offset = 0;
    for (const auto& m : members) {
        type.insertMember(m.name, offset, m.type);
        offset += m.type.getSize();
    }
    return type;
}

Records::Records(const H5::CompType& type, std::size_t count)
    : type_(type), count_(count), bytes_(type.getSize() * count, 0) {}

// Finds a member's bytes inside one record and hands back its stored type. With 16-byte records, a
// member at offset 8 of record 2 starts at byte 2 * 16 + 8 = 40. An unknown member name makes
// getMemberIndex throw.
unsigned char* Records::memberAt(std::size_t record, const std::string& member, H5::DataType& memberType) {
    if (record >= count_) throw std::out_of_range("fixture writer: record index");
    const int index = type_.getMemberIndex(member);
    memberType = type_.getMemberDataType(static_cast<unsigned>(index));
    return bytes_.data() + record * type_.getSize() + type_.getMemberOffset(static_cast<unsigned>(index));
}

// Stores one value: finds the member, narrows the target to one element if it is an array, lets
// HDF5 convert a copy and puts the result in place.
Records& Records::convertInto(std::size_t record, const std::string& member, std::size_t element,
                              const H5::DataType& source, const void* value) {
    H5::DataType memberType;
    unsigned char* at = memberAt(record, member, memberType);
    H5::DataType target = memberType;
    if (memberType.getClass() == H5T_ARRAY) {
        target = memberType.getSuper();
        // Elements are counted flat whatever the array's rank: a 32-byte array of 4-byte elements
        // takes indexes 0 to 7.
        if (element >= memberType.getSize() / target.getSize()) throw std::out_of_range("fixture writer: array element");
        at += element * target.getSize();
    } else if (element != 0) {
        throw std::out_of_range("fixture writer: element of a member that is no array");
    }
    // H5Tconvert works in place, so the buffer must hold the larger of the two forms; a uint32
    // stored as int64 enters with 4 bytes and leaves with 8.
    std::vector<unsigned char> buffer(std::max(source.getSize(), target.getSize()) + 16, 0);
    std::memcpy(buffer.data(), value, source.getSize());
    check(H5Tconvert(source.getId(), target.getId(), 1, buffer.data(), nullptr, H5P_DEFAULT), "H5Tconvert");
    // Members are packed and may be unaligned, so the result is copied as bytes rather than
    // assigned through a typed pointer.
    std::memcpy(at, buffer.data(), target.getSize());
    return *this;
}

Records& Records::setTime(std::size_t record, const TimeStamp& time) {
    const std::pair<const char*, std::uint32_t> parts[] = {{"TimeSeconds", time.seconds},
                                                           {"TimePicosecondsUpper", time.picosecondsUpper},
                                                           {"TimePicosecondsLower", time.picosecondsLower}};
    // The C call returns a negative index for an absent member where getMemberIndex would throw,
    // so a type that lacks some time words can still be used.
    for (const auto& [name, value] : parts)
        if (H5Tget_member_index(type_.getId(), name) >= 0) set(record, name, value);
    return *this;
}

Records& Records::setBytes(std::size_t record, const std::string& member, const void* bytes, std::size_t size,
                           std::size_t byteOffset) {
    H5::DataType memberType;
    unsigned char* at = memberAt(record, member, memberType);
    // The range may end exactly at the member's end: in a 4-byte member, 2 bytes at offset 2 fit
    // and 3 do not. This keeps neighbouring members untouched.
    if (byteOffset + size > memberType.getSize()) throw std::out_of_range("fixture writer: bytes beyond the member");
    std::memcpy(at + byteOffset, bytes, size);
    return *this;
}

Fixture::Fixture(const std::string& path) : path_(path), file_(path, H5F_ACC_TRUNC) {}

Fixture::~Fixture() {
    // An exception leaving a destructor would end the program, so HDF5 errors stop here.
    try {
        close();
    } catch (const H5::Exception&) {
        // Nothing to do about a failed close in a destructor; the test reading the file fails.
    }
}

void Fixture::close() { file_.close(); }

H5::Group Fixture::openOrCreateGroup(const std::string& path) {
    const std::string name = objectName(path);
    // H5Gcreate2 fails on a name already in use, so an existing group is opened instead. If the
    // path leads to something other than a group, openGroup throws.
    if (name == "/" || exists(file_.getId(), name)) return file_.openGroup(name);
    Id lcpl = intermediateGroups();
    Id group(H5Gcreate2(file_.getId(), name.c_str(), lcpl, H5P_DEFAULT, H5P_DEFAULT), "H5Gcreate2");
    // The group is opened again as a C++ object with its own identifier, because the one held by
    // Id is released on return.
    return file_.openGroup(name);
}

Fixture& Fixture::group(const std::string& path) {
    openOrCreateGroup(path);
    return *this;
}

Fixture& Fixture::dataset(const std::string& path, const H5::DataType& type, const H5::DataSpace& space,
                          const void* data) {
    Id lcpl = intermediateGroups();
    Id set(H5Dcreate2(file_.getId(), path.c_str(), type.getId(), space.getId(), lcpl, H5P_DEFAULT, H5P_DEFAULT),
           "H5Dcreate2");
    // Without data the dataset is still created but left unwritten. A scalar space counts one
    // element and is written.
    if (data != nullptr && space.getSimpleExtentType() != H5S_NULL && space.getSimpleExtentNpoints() > 0)
        check(H5Dwrite(set, type.getId(), H5S_ALL, H5S_ALL, H5P_DEFAULT, data), "H5Dwrite");
    return *this;
}

Fixture& Fixture::dataset(const std::string& path, const Records& records) {
    return dataset(path, records, simpleSpace({static_cast<hsize_t>(records.count())}));
}

Fixture& Fixture::dataset(const std::string& path, const Records& records, const H5::DataSpace& space) {
    const bool isNull = space.getSimpleExtentType() == H5S_NULL;
    // H5Dwrite takes as many elements from the buffer as the space has, so too few records would
    // be read past their end: a {2, 3} space needs 6. A null space accepts any count because
    // nothing is written.
    if (!isNull && static_cast<std::size_t>(space.getSimpleExtentNpoints()) != records.count())
        throw std::invalid_argument("fixture writer: dataspace and record count differ");
    return dataset(path, records.type(), space, records.data());
}

Fixture& Fixture::namedType(const std::string& path, const H5::DataType& type) {
    // Committing changes the type behind the identifier into a named one, and predefined types
    // cannot be committed, so a copy is used and the caller's type stays as it was.
    Id copy(H5Tcopy(type.getId()), "H5Tcopy");
    Id lcpl = intermediateGroups();
    check(H5Tcommit2(file_.getId(), path.c_str(), copy, lcpl, H5P_DEFAULT, H5P_DEFAULT), "H5Tcommit2");
    return *this;
}

Fixture& Fixture::attribute(const std::string& objectPath, const std::string& name, const H5::DataType& type,
                            const H5::DataSpace& space, const void* data) {
    // H5Oopen handles groups, datasets and named types alike. The object must already exist, since
    // no missing groups are made here.
    Id object(H5Oopen(file_.getId(), objectName(objectPath).c_str(), H5P_DEFAULT), "H5Oopen");
    Id attr(H5Acreate2(object, name.c_str(), type.getId(), space.getId(), H5P_DEFAULT, H5P_DEFAULT), "H5Acreate2");
    if (data != nullptr && space.getSimpleExtentType() != H5S_NULL && space.getSimpleExtentNpoints() > 0)
        check(H5Awrite(attr, type.getId(), data), "H5Awrite");
    return *this;
}

Fixture& Fixture::attribute(const std::string& objectPath, const std::string& name, const std::string& value) {
    // HDF5 has no zero-length string type, so an empty value gets size 1 and the appended NUL
    // supplies that byte. For "abc" the type has 3 bytes and the NUL is not stored. The temporary
    // string lives until the call returns.
    return attribute(objectPath, name, fixedString(std::max<std::size_t>(1, value.size())), scalarSpace(),
                     std::string(value).append(1, '\0').data());
}

Fixture& Fixture::variableStrings(const std::string& objectPath, const std::string& name,
                                  const std::vector<std::string>& values, std::vector<hsize_t> dims) {
    // For variable-length strings HDF5 expects an array of char pointers. They point into values,
    // which outlives the write, and a string ends at its first NUL.
    std::vector<const char*> pointers;
    for (const auto& v : values) pointers.push_back(v.c_str());
    return attribute(objectPath, name, variableString(), shapeOf(values.size(), std::move(dims)), pointers.data());
}

H5::DataSpace Fixture::shapeOf(std::size_t count, std::vector<hsize_t> dims) {
    if (dims.empty()) dims = {static_cast<hsize_t>(count)};
    // The write reads as many values as the space has elements, so a mismatch must stop here: 6
    // values fit {6} or {2, 3} but not {2, 2}.
    if (product(dims) != count) throw std::invalid_argument("fixture writer: dims do not match the value count");
    return simpleSpace(dims);
}

Fixture& Fixture::softLink(const std::string& path, const std::string& target) {
    Id lcpl = intermediateGroups();
    // HDF5 does not look the target up when it makes a soft link, so a dangling link can be built.
    check(H5Lcreate_soft(target.c_str(), file_.getId(), path.c_str(), lcpl, H5P_DEFAULT), "H5Lcreate_soft");
    return *this;
}

Fixture& Fixture::externalLink(const std::string& path, const std::string& file, const std::string& object) {
    Id lcpl = intermediateGroups();
    // The other file is not opened at this point either, so it may be absent.
    check(H5Lcreate_external(file.c_str(), object.c_str(), file_.getId(), path.c_str(), lcpl, H5P_DEFAULT),
          "H5Lcreate_external");
    return *this;
}

Fixture& Fixture::hardLink(const std::string& path, const std::string& existing) {
    Id lcpl = intermediateGroups();
    // A hard link needs an object that already exists. As "" stands for the root, a link from a
    // group back to the root can form a cycle.
    check(H5Lcreate_hard(file_.getId(), objectName(existing).c_str(), file_.getId(), path.c_str(), lcpl, H5P_DEFAULT),
          "H5Lcreate_hard");
    return *this;
}

Fixture& Fixture::channel(const std::string& path, std::optional<double> rate, const std::string& rateName) {
    H5::Group group = openOrCreateGroup(path);
    if (rate) recwriter::writeDoubleAttribute(group, rateName, *rate);
    return *this;
}

Fixture& Fixture::samples(const std::string& channelPath, SampleType type, const std::vector<Block>& blocks,
                          const std::vector<hsize_t>& arrayDims, const std::string& name) {
    const std::vector<hsize_t> dims =
        defaultDims(arrayDims, blocks.empty() ? 0 : blocks.front().samples.size(), "sample array");
    const hsize_t perRecord = product(dims);
    H5::Group channel = openOrCreateGroup(channelPath);
    recwriter::SampleWriter writer(channel, type, dims, recwriter::DatasetLayout::fixed(blocks.size()), name);
    std::vector<float> floats(perRecord);
    std::vector<std::int32_t> ints(perRecord);
    for (const Block& block : blocks) {
        // Checked before the inner loop, which indexes perRecord samples of the block.
        if (block.samples.size() != perRecord) throw std::invalid_argument("fixture writer: block size differs");
        for (std::size_t i = 0; i < perRecord; ++i) {
            floats[i] = static_cast<float>(block.samples[i]);
            // llround rounds to the nearest integer, halves away from zero, so 2.5 becomes 3 and
            // -2.5 becomes -3. Both buffers are filled and the one matching the type is passed on
            // below.
            ints[i] = static_cast<std::int32_t>(std::llround(block.samples[i]));
        }
        if (type == SampleType::Float32) writer.append(block.time, floats.data());
        else writer.append(block.time, ints.data());
    }
    writer.finish();
    return *this;
}

Fixture& Fixture::context(const std::string& channelPath, const std::vector<ContextEntry>& entries,
                          const std::vector<hsize_t>& fieldDims, const std::string& name) {
    const std::vector<hsize_t> dims =
        defaultDims(fieldDims, entries.empty() ? 0 : entries.front().fields.size(), "context field");
    const hsize_t fieldCount = product(dims);
    H5::Group channel = openOrCreateGroup(channelPath);
    recwriter::ContextWriter writer(channel, dims, recwriter::DatasetLayout::fixed(entries.size()), name);
    for (const ContextEntry& entry : entries) {
        std::vector<std::uint32_t> fields = entry.fields;
        // Entries may be shorter than the record but not longer: with 4 fields, {7, 9} is stored
        // as {7, 9, 0, 0}. If the dims come from the first entry, a longer later entry throws.
        if (fields.size() > fieldCount) throw std::invalid_argument("fixture writer: too many context fields");
        fields.resize(fieldCount, 0);
        writer.append(entry.time, entry.indicator, fields.data());
    }
    writer.finish();
    return *this;
}

Fixture& Fixture::coldJunction(const std::string& channelPath, const std::vector<std::pair<TimeStamp, float>>& readings,
                               hsize_t fieldCount, const std::string& name) {
    H5::Group channel = openOrCreateGroup(channelPath);
    // The field count is the sole dimension here and is not derived from the readings, so an empty
    // list needs no extra argument.
    recwriter::ContextWriter writer(channel, {fieldCount}, recwriter::DatasetLayout::fixed(readings.size()), name);
    for (const auto& [time, celsius] : readings) writer.appendColdJunction(time, celsius);
    writer.finish();
    return *this;
}

}  // namespace fixture
