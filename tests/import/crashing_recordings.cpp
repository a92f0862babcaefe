#include "tests/import/crashing_recordings.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>

#include "tests/fixture_writer.h"

namespace fixture {
namespace {

constexpr const char* kCard = "Card 1";
constexpr const char* kChannel = "Card 1/ch1";

// A card group with four attributes and one channel group below it with five, the attributes of
// a real instrument's recording; two sample records of four float32 samples and one cold-junction
// reading. About 6 KB.
void writeBase(const std::string& path) {
    Fixture f(path);
    f.group(kChannel);
    f.attribute(kCard, "Card Type", std::string("Analog Input"));
    f.attribute(kCard, "Serial Number", std::string("SN123456"));
    f.attribute(kCard, "Slot", std::int32_t{1});
    f.attribute(kCard, "Firmware Version", std::string("3.2.0"));
    f.attribute(kChannel, "Sample Rate", 10.0);
    f.attribute(kChannel, "Units", std::string("V"));
    f.attribute(kChannel, "Gain", 1.0);
    f.attribute(kChannel, "Channel Index", std::int32_t{1});
    f.attribute(kChannel, "Coupling", std::string("DC"));
    const TimeStamp start = TimeStamp::at(1767225600, 0);
    f.samples(kChannel, SampleType::Float32,
              {{start, {0.5, 1.0, 1.5, 2.0}}, {start.plusSamples(4, 10.0), {2.5, 3.0, 3.5, 4.0}}});
    f.coldJunction(kChannel, {{start, 21.5f}});
    f.close();
}

// The whole file, to be changed in memory and written back.
class FileBytes {
public:
    explicit FileBytes(std::string path) : path_(std::move(path)) {
        std::ifstream in(path_, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) fail("cannot read the file");
    }

    void save() const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(bytes_.data(), std::streamsize(bytes_.size()));
        out.close();
        if (!out) fail("cannot write the file");
    }

    // Where marker starts, searching from `from`; throws when it is not there.
    std::size_t find(const std::string& marker, std::size_t from, const std::string& what) const {
        const std::size_t at = bytes_.find(marker, from);
        if (at == std::string::npos) fail(what + " not found");
        return at;
    }

    unsigned at(std::size_t offset) const {
        if (offset >= bytes_.size()) fail("offset " + std::to_string(offset) + " is past the end");
        return static_cast<unsigned char>(bytes_[offset]);
    }

    std::uint32_t le32(std::size_t offset) const {
        return at(offset) | at(offset + 1) << 8 | at(offset + 2) << 16 | std::uint32_t(at(offset + 3)) << 24;
    }

    // Throws unless the byte at offset holds the value expected there.
    void expect(std::size_t offset, unsigned value, const std::string& what) const {
        if (at(offset) != value)
            fail(what + ": byte " + std::to_string(offset) + " holds " + std::to_string(at(offset)) +
                 " instead of " + std::to_string(value));
    }

    void set(std::size_t offset, unsigned value) {
        at(offset);
        bytes_[offset] = static_cast<char>(value);
    }

    // Overwrites a byte whose present value is known, so that a file laid out differently is
    // never damaged somewhere else.
    void patch(std::size_t offset, unsigned from, unsigned to, const std::string& what) {
        expect(offset, from, what);
        set(offset, to);
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error("crashing recording " + path_ + ": " + why);
    }

    std::string path_;
    std::string bytes_;
};

std::string bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s.push_back(static_cast<char>(v));
    return s;
}

// A member of a compound datatype message in the encoding HDF5 1.10 writes for record types
// (version 2): its name, NUL-padded to a multiple of eight bytes, the member's byte offset as a
// 32-bit word, then the member's own datatype message: a class-and-version byte, three bytes of
// class bits and a 32-bit size. Returns where that size is, after checking that the member is an
// array of the given size.
std::size_t arrayMemberSize(const FileBytes& file, const std::string& name, std::uint32_t memberOffset,
                            std::uint32_t arrayBytes) {
    std::string padded = name + '\0';
    padded.resize((padded.size() + 7) / 8 * 8, '\0');
    const std::string marker = padded + bytes({memberOffset & 0xff, memberOffset >> 8 & 0xff,
                                               memberOffset >> 16 & 0xff, memberOffset >> 24});
    const std::string what = "array member \"" + name + "\"";
    const std::size_t type = file.find(marker, 0, what) + marker.size();
    constexpr unsigned kArrayClass = 10;
    if ((file.at(type) & 0x0f) != kArrayClass) throw std::runtime_error(what + " is not an array");
    if (file.le32(type + 4) != arrayBytes)
        throw std::runtime_error(what + " does not hold " + std::to_string(arrayBytes) + " bytes");
    return type + 4;
}

// The record dataset's array member claims to be zero bytes long. When the dataset is opened,
// HDF5 copies its datatype and rescales each member by the ratio of its new to its stored size,
// dividing by the stored size.
void zeroArrayMember(const std::string& path, const std::string& member, std::uint32_t memberOffset) {
    writeBase(path);
    FileBytes file(path);
    const std::size_t size = arrayMemberSize(file, member, memberOffset, 16);
    for (std::size_t high = 1; high < 4; ++high) file.expect(size + high, 0, "array size");
    file.patch(size, 16, 0, "array size");
    file.save();
}

// The data layout message of the sample dataset, which follows its datatype message: in a
// version 1 object header a message starts with its type (8: layout) and body size as 16-bit
// words, a flags byte and three reserved bytes; a version 3 contiguous layout body is the version,
// the class (1), an 8-byte address and an 8-byte size, 24 bytes in all. It is rewritten as a
// compact layout whose inline data is zero bytes long; HDF5 takes that as a null buffer and, when
// the records are read, copies them out of it.
void emptyCompactLayout(const std::string& path) {
    writeBase(path);
    FileBytes file(path);
    const std::size_t samples = arrayMemberSize(file, "Samples", 12, 16);
    const std::size_t message = file.find(bytes({8, 0, 24, 0}), samples, "layout message of the samples");
    for (std::size_t reserved = 5; reserved < 8; ++reserved) file.expect(message + reserved, 0, "layout message");
    const std::size_t body = message + 8;
    file.expect(body, 3, "layout version");
    file.patch(body + 1, 1, 0, "layout class");  // contiguous -> compact
    file.set(body + 2, 0);                         // the compact size, 16 bits, where the
    file.set(body + 3, 0);                         // address started
    file.save();
}

// The name of the channel's fourth attribute, "Channel Index", is cut short by a NUL, so that its
// message no longer decodes. Listing the channel's attributes builds a table of copies of them and
// fails on it; the clean-up of that table leaves one of the attributes the object header keeps
// decoded without its shared part, and the look-up of "Sample Rate" that follows reads that
// attribute's name through the null pointer. It takes the card group's attributes, read before,
// for HDF5's free lists to be in the state where this happens; the channel's attributes alone
// are not enough. An attribute message (version 1) starts with the version, a reserved byte and
// the name's size including its NUL as a 16-bit word, then the sizes of the datatype and
// dataspace, then the name.
void cutAttributeName(const std::string& path) {
    writeBase(path);
    FileBytes file(path);
    const std::string name = "Channel Index";
    const std::size_t at = file.find(name + '\0', 0, "attribute \"" + name + "\"");
    if (at < 8) throw std::runtime_error("attribute message header missing");
    file.expect(at - 8, 1, "attribute message version");
    file.expect(at - 6, unsigned(name.size() + 1), "attribute name size");
    file.expect(at - 5, 0, "attribute name size");
    file.patch(at + 2, 'a', 0, "attribute name");
    file.save();
}

}  // namespace

std::vector<CrashingRecording> crashingRecordings() {
    return {
        {"zero-size-sample-array",
         "SIGFPE in HDF5 when the sample dataset is opened: its \"Samples\" array member claims 0 bytes and "
         "H5T_copy (H5T__complete_copy) divides by that size while H5D_open copies the record type",
         [](const std::string& path) { zeroArrayMember(path, "Samples", 12); }},
        {"zero-size-context-array",
         "SIGFPE in HDF5 when the context dataset is opened, after the sample dataset was read: its "
         "\"ContextFields\" array member claims 0 bytes and H5T_copy (H5T__complete_copy) divides by that size "
         "while H5D_open copies the record type",
         [](const std::string& path) { zeroArrayMember(path, "ContextFields", 16); }},
        {"empty-compact-samples",
         "SIGSEGV in HDF5 when the sample records are read: the layout message claims compact storage of 0 "
         "bytes for two 28-byte records, and H5VM_memcpyvv (under H5D__select_read, H5D__contig_read) copies "
         "them from a null buffer",
         emptyCompactLayout},
        {"cut-attribute-name",
         "SIGSEGV in HDF5 when the channel's rate is looked up: an attribute name cut short by a NUL makes "
         "the listing of the channel's attributes fail (H5A__compact_build_table), its clean-up leaves an "
         "attribute of the object header without its shared part, and the next H5Aexists reads the name "
         "through that null pointer (address 0x8, in the callback H5O__msg_iterate_real calls for "
         "H5O__attr_exists)",
         cutAttributeName},
    };
}

}  // namespace fixture
