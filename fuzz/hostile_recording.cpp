/*
 * Turns fuzz input into an HDF5 file that resembles a recording but departs from it in names,
 * types, shapes, times and storage. One Builder draws its decisions from a single
 * FuzzedDataProvider, so adding, removing or reordering a draw changes what later bytes mean and
 * what a saved input produces. It works from the outside in: top-level objects, channels, rate
 * attributes, then datasets with their record type, values and layout. Parts that fail are dropped
 * one by one, and the paths of objects created so far serve as targets for links.
 */
#include "fuzz/hostile_recording.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/fixture_writer.h"

namespace fuzzsupport {
namespace {

using fixture::Fixture;
using recwriter::TimeStamp;

const char* const kWords[] = {
    "Card 1", "Card 2", "Card 10", "Slot DIO", "DIO", "Module A", "ch1", "ch2", "ch10", "ch01", "a001", "a1",
    "in1", "x", "IF_MEAS_FLOAT32", "IF_MEAS_INT32", "IF_MEAS_INFO", "SYNC_INFO", "IF_MEAS_INT16", "if_meas_info",
    "Card ", " ", "A B C", "Card\t7", "ch1_CJC", "\xc3\xa9t\xc3\xa9", "\xff\xfe\x80", "!", "4294967296",
    "00000000000000000000001", "\xce\xa9 3", "DIO1", "ch 2 DIO",
};
const char* const kDatasetNames[] = {"IF_MEAS_FLOAT32", "IF_MEAS_INT32", "IF_MEAS_INFO", "SYNC_INFO",
                                     "IF_MEAS_INT16", "Log", "IF_MEAS_INFO2"};

// Stored types of time words, indicator and array elements; the first two are the usual ones.
const H5::PredType* storedType(std::size_t k) {
    static const H5::PredType* const types[] = {
        &H5::PredType::STD_U32LE,  &H5::PredType::IEEE_F32LE, &H5::PredType::STD_I32LE,
        &H5::PredType::STD_U32BE,  &H5::PredType::STD_U64BE,  &H5::PredType::STD_I64LE,
        &H5::PredType::STD_U16LE,  &H5::PredType::STD_U8LE,   &H5::PredType::STD_I8LE,
        &H5::PredType::IEEE_F32BE, &H5::PredType::IEEE_F64LE, &H5::PredType::IEEE_F64BE,
        &H5::PredType::NATIVE_LDOUBLE,
    };
    // Any k is valid, as it wraps over the 13 entries: 255 gives 255 % 13 = 8, STD_I8LE.
    return types[k % (sizeof types / sizeof types[0])];
}

double edgeDouble(FuzzedDataProvider& in) {
    static const double values[] = {
        10000, 1, 0.5, 1e-300, 4.9406564584124654e-324, 1e300, 0, -1,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 2147483648.0, 0.1, 65535, 1e9, 1e-9, 3, 1e-6,
        4294967296.0, 1.0000001,
    };
    // The range ends one past the table: with 20 values, k = 20 means a double made from 64 raw
    // input bits, which can be any NaN, infinity or subnormal.
    const std::size_t k = in.ConsumeIntegralInRange<std::size_t>(0, std::size(values));
    if (k < std::size(values)) return values[k];
    const auto bits = in.ConsumeIntegral<std::uint64_t>();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Keeps references to the provider and the fixture, so both must outlive it. A parent group is
// created before anything inside it.
class Builder {
public:
    Builder(FuzzedDataProvider& in, Fixture& f) : in_(in), f_(f) {}

    void build() {
        const int top = in_.ConsumeIntegralInRange(0, 4);
        // An exhausted provider returns the lowest value of each range, so going on would only
        // repeat the same part; name() for instance would give "n" every time.
        for (int i = 0; i < top && in_.remaining_bytes() > 0; ++i) attempt([&] { topLevel(); });
    }

private:
    // Confines a failure to one part: what was created before it stays in the file, and the bytes
    // it drew stay consumed. H5::Exception does not derive from std::exception, hence the two
    // handlers.
    template <class F>
    void attempt(F f) {
        try {
            f();
        } catch (const H5::Exception&) {
            // HDF5 refused this part (a name it cannot take, a type it cannot store): leave it out.
        } catch (const std::exception&) {
        }
    }

    std::string name() {
        if (in_.ConsumeBool()) return kWords[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kWords) - 1)];
        std::string s = in_.ConsumeRandomLengthString(16);
        for (char& c : s)
            if (c == '/' || c == '\0') c = '_';
        if (s.empty() || s == "." || s == "..") s += "n";
        return s;
    }

    // Draws the absolute path of something already created, or the root group while there is
    // nothing. An ancestor of the new link can come up, so links may form cycles.
    std::string existing() {
        if (objects_.empty()) return "/";
        return objects_[in_.ConsumeIntegralInRange<std::size_t>(0, objects_.size() - 1)];
    }

    // A link that is no group or dataset of its own: soft (maybe dangling), hard, or external.
    void link(const std::string& path) {
        switch (in_.ConsumeIntegralInRange(0, 3)) {
            case 0: f_.softLink(path, existing()); break;
            case 1: f_.softLink(path, "/nowhere/" + name()); break;
            case 2: f_.hardLink(path, existing()); break;
            default: f_.externalLink(path, in_.ConsumeBool() ? f_.path() : "other.h5", existing()); break;
        }
    }

    void topLevel() {
        const std::string card = name();
        switch (in_.ConsumeIntegralInRange(0, 7)) {
            case 0: {
                const std::int32_t v = in_.ConsumeIntegral<std::int32_t>();
                f_.dataset(card, H5::PredType::NATIVE_INT32, fixture::scalarSpace(), &v);
                return;
            }
            case 1: f_.namedType(card, H5::PredType::NATIVE_INT32); return;
            case 2: link(card); return;
            default: break;
        }
        f_.group(card);
        // Recorded before the channels are built, so that links inside the group can point back to
        // it. Entries start with a slash, while the paths given to the fixture do not.
        objects_.push_back("/" + card);
        const int channels = in_.ConsumeIntegralInRange(0, 4);
        for (int c = 0; c < channels && in_.remaining_bytes() > 0; ++c) attempt([&] { channel(card + "/" + name()); });
    }

    void channel(const std::string& path) {
        if (in_.ConsumeIntegralInRange(0, 7) == 0) {
            link(path);
            return;
        }
        f_.channel(path);
        objects_.push_back("/" + path);
        const int rates = in_.ConsumeIntegralInRange(0, 2);
        for (int r = 0; r < rates; ++r) attempt([&] { rate(path); });
        const int datasets = in_.ConsumeIntegralInRange(0, 3);
        for (int d = 0; d < datasets && in_.remaining_bytes() > 0; ++d) attempt([&] { dataset(path); });
    }

    // A rate attribute of any type and shape; numbers are converted by HDF5 from a double.
    void rate(const std::string& path) {
        static const char* const names[] = {"Sample Rate", "Sampling Rate", "sample rate"};
        const std::string attr = names[in_.ConsumeIntegralInRange(0, 2)];
        const double value = edgeDouble(in_);
        const double values[2] = {value, edgeDouble(in_)};
        H5::DataSpace space = fixture::scalarSpace();
        const H5::DataType* type = &H5::PredType::IEEE_F64LE;
        // Cases 0 to 6 and 10 choose a type or space for the common code below; 7 to 9 write a
        // string, a variable-length string or an enum on their own and return.
        switch (in_.ConsumeIntegralInRange(0, 10)) {
            case 0: break;
            case 1: type = storedType(in_.ConsumeIntegral<std::uint8_t>()); break;
            case 2: space = fixture::simpleSpace({1}); break;
            case 3: space = fixture::simpleSpace({2}); break;
            case 4: space = fixture::simpleSpace({1, 1}); break;
            case 5: space = fixture::simpleSpace({0}); break;
            case 6: space = fixture::nullSpace(); break;
            case 7: f_.attribute(path, attr, std::to_string(value)); return;
            case 8: f_.variableStrings(path, attr, {std::to_string(value)}); return;
            case 9: {
                auto e = in_.ConsumeIntegral<std::int32_t>();
                H5::EnumType enumType(H5::PredType::NATIVE_INT32);
                enumType.insert("rate", &e);
                f_.attribute(path, attr, enumType, fixture::scalarSpace(), &e);
                return;
            }
            default: type = storedType(in_.ConsumeIntegral<std::uint8_t>()); space = fixture::simpleSpace({1}); break;
        }
        H5::Group group = f_.file().openGroup(path);
        H5::Attribute a = group.createAttribute(attr, *type, space);
        if (space.getSimpleExtentType() != H5S_NULL && space.getSimpleExtentNpoints() > 0)
            a.write(H5::PredType::NATIVE_DOUBLE, values);
    }

    // Large arrays sit around 2^16 elements: 65535 or 65536 in one dimension, 256 * 256 = 65536 in
    // two, or a drawn length. Small ones have up to 9 elements in one dimension, or up to 3 per
    // dimension, at most 27 in three.
    std::vector<hsize_t> arrayDims(bool big) {
        if (big) {
            switch (in_.ConsumeIntegralInRange(0, 3)) {
                case 0: return {65535};
                case 1: return {65536};
                case 2: return {256, 256};
                default: return {in_.ConsumeIntegralInRange<hsize_t>(4096, 70000)};
            }
        }
        std::vector<hsize_t> dims(in_.ConsumeIntegralInRange<std::size_t>(1, 3));
        for (hsize_t& d : dims) d = in_.ConsumeIntegralInRange<hsize_t>(1, dims.size() == 1 ? 9 : 3);
        return dims;
    }

    // Ten of the sixteen draws give the ordinary array: unsigned 32-bit elements for context
    // records, otherwise one of the first three stored types. The rest vary the element type, nest
    // arrays or drop the array altogether.
    H5::DataType arrayMember(const std::vector<hsize_t>& dims, bool context) {
        switch (in_.ConsumeIntegralInRange(0, 15)) {
            case 0: return *storedType(in_.ConsumeIntegral<std::uint8_t>());  // no array at all
            case 1: return fixture::variableString();
            case 2: return fixture::compoundType({{"v", H5::PredType::STD_U32LE}});
            case 3: return fixture::arrayType(fixture::arrayType(H5::PredType::STD_U32LE, {2}), dims);
            case 4:
            case 5: return fixture::arrayType(*storedType(in_.ConsumeIntegral<std::uint8_t>()), dims);
            default: return fixture::arrayType(context ? H5::PredType::STD_U32LE : *storedType(in_.ConsumeIntegralInRange(0, 2)), dims);
        }
    }

    // Styles 0 and 1 use the fixture's ready-made types whatever context says, so a dataset with
    // an INFO name can hold sample records and the reverse. Styles 2 and 3 assemble the type
    // member by member.
    H5::CompType recordType(bool context, const std::vector<hsize_t>& dims) {
        const int style = in_.ConsumeIntegralInRange(0, 3);
        if (style == 0) return fixture::contextRecordType(dims);
        if (style == 1) return fixture::sampleRecordType(in_.ConsumeBool() ? recwriter::SampleType::Float32
                                                                           : recwriter::SampleType::Int32, dims);
        std::vector<fixture::Member> members;
        const char* const names[] = {"TimeSeconds", "TimePicosecondsUpper", "TimePicosecondsLower",
                                     "ContextIndicatorField", context ? "ContextFields" : "Samples", "Extra"};
        for (const char* n : names) {
            if (in_.ConsumeIntegralInRange(0, 7) == 0) continue;
            const bool array = std::strcmp(n, "ContextFields") == 0 || std::strcmp(n, "Samples") == 0;
            members.push_back({n, array ? arrayMember(dims, context)
                                        : H5::DataType(*storedType(in_.ConsumeIntegralInRange(0, 12) < 8
                                                                       ? 0
                                                                       : in_.ConsumeIntegral<std::uint8_t>()))});
        }
        // Shuffles the members, so their order in the record may differ from the list above. With
        // no members the loop is skipped and size() - 1 is not evaluated.
        for (std::size_t i = 0; i < members.size(); ++i)
            std::swap(members[i], members[in_.ConsumeIntegralInRange<std::size_t>(0, members.size() - 1)]);
        // The record may be up to 8 bytes longer than its members. Five 4-byte words and an array
        // of 12 bytes make packed = 32, so the size lies between 32 and 40.
        std::size_t packed = 0;
        for (const auto& m : members) packed += m.type.getSize();
        return fixture::compoundType(members, packed + in_.ConsumeIntegralInRange<std::size_t>(0, 8));
    }

    TimeStamp timeStamp() {
        static const std::uint32_t seconds[] = {0, 1, 7, 1767225600U, 2147483647U, 2147483648U, 4294967294U,
                                                4294967295U};
        static const std::uint64_t picoseconds[] = {0,        999,          1000,          999999999999ULL,
                                                    1000000000000ULL, 250000000000000ULL, 4294967295ULL,
                                                    ~std::uint64_t(0), 18446744073709551000ULL, 500000000000ULL};
        TimeStamp t;
        t.seconds = in_.ConsumeBool() ? seconds[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(seconds) - 1)]
                                      : in_.ConsumeIntegral<std::uint32_t>();
        const std::uint64_t ps = in_.ConsumeBool()
                                     ? picoseconds[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(picoseconds) - 1)]
                                     : in_.ConsumeIntegral<std::uint64_t>();
        // The 64-bit count is stored as two words: 10^12 becomes upper 232 and lower 3567587328,
        // as 232 * 2^32 + 3567587328 = 10^12.
        t.picosecondsUpper = static_cast<std::uint32_t>(ps >> 32);
        t.picosecondsLower = static_cast<std::uint32_t>(ps);
        return t;
    }

    template <class T>
    void trySet(fixture::Records& records, std::size_t r, const char* member, T value, std::size_t element = 0) {
        attempt([&] { records.set(r, member, value, element); });
    }

    void fillRecords(fixture::Records& records, bool context) {
        const H5::CompType& type = records.type();
        const int arrayIndex = H5Tget_member_index(type.getId(), context ? "ContextFields" : "Samples");
        // Raw bytes only into members that hold no pointers (a variable-length member holds one).
        const bool plain = arrayIndex >= 0 && H5Tdetect_class(type.getId(), H5T_VLEN) <= 0 &&
                           H5Tdetect_class(type.getId(), H5T_STRING) <= 0;
        const std::size_t arraySize = arrayIndex >= 0 ? type.getMemberDataType(unsigned(arrayIndex)).getSize() : 0;
        // Records run from a start in steps that may be zero, backwards (wrapping) or irregular.
        const TimeStamp start = timeStamp();
        const std::uint32_t stepSeconds = in_.ConsumeBool() ? 0 : in_.ConsumeIntegralInRange<std::uint32_t>(0, 2);
        // The last step is 2^64 - 1000, which in wrapping arithmetic moves back by 1000 ps: from
        // 5000, record 2 gets 5000 - 2000 = 3000. The others are 0, 1 ms, 1 s and 0.1 ms.
        static const std::uint64_t steps[] = {0, 1000000000ULL, 1000000000000ULL, 100000000ULL, ~std::uint64_t(0) - 999};
        const std::uint64_t stepPs = in_.ConsumeBool() ? steps[in_.ConsumeIntegralInRange<std::size_t>(0, 4)]
                                                       : in_.ConsumeIntegral<std::uint64_t>();
        const bool rawArrays = in_.ConsumeBool();
        for (std::size_t r = 0; r < records.count(); ++r) {
            // One draw in eight gives the record an unrelated stamp. The next regular record is
            // still computed from start and its own index, so a stray stamp does not shift those
            // after it.
            TimeStamp t = in_.ConsumeIntegralInRange(0, 7) == 0 ? timeStamp() : start;
            if (t == start) {
                t.seconds += static_cast<std::uint32_t>(r) * stepSeconds;
                const std::uint64_t ps = start.picoseconds() + r * stepPs;
                t.picosecondsUpper = static_cast<std::uint32_t>(ps >> 32);
                t.picosecondsLower = static_cast<std::uint32_t>(ps);
            }
            attempt([&] { records.setTime(r, t); });
            trySet(records, r, "ContextIndicatorField",
                   in_.ConsumeIntegralInRange(0, 3) != 0 ? recwriter::kColdJunctionIndicator : in_.ConsumeIntegral<std::uint32_t>());
            if (arrayIndex < 0) continue;
            if (rawArrays && plain) {
                // At most 64 bytes per record, so that one large array does not use up the input;
                // the bytes after them are left as they were.
                std::vector<unsigned char> bytes = in_.ConsumeBytes<unsigned char>(std::min<std::size_t>(arraySize, 64));
                if (!bytes.empty()) attempt([&] { records.setBytes(r, type.getMemberName(unsigned(arrayIndex)), bytes.data(), bytes.size()); });
            } else {
                for (std::size_t e = 0; e < 3; ++e)
                    trySet(records, r, context ? "ContextFields" : "Samples", edgeDouble(in_), e);
            }
        }
    }

    // Record dataspace: scalar, null, or up to three dimensions that may be zero.
    H5::DataSpace recordSpace(bool bigArrays, std::size_t& records) {
        switch (in_.ConsumeIntegralInRange(0, 7)) {
            case 0: records = 1; return fixture::scalarSpace();
            case 1: records = 0; return fixture::nullSpace();
            default: break;
        }
        std::vector<hsize_t> dims(in_.ConsumeIntegralInRange<std::size_t>(1, 3));
        // Limits the product: records with large arrays number at most 2 * 2 * 2 = 8, others 24 in
        // one dimension, 25 in two and 125 in three.
        const hsize_t most = bigArrays ? 2 : dims.size() == 1 ? 24 : 5;
        records = 1;
        for (hsize_t& d : dims) {
            d = in_.ConsumeIntegralInRange<hsize_t>(0, most);
            records *= d;
        }
        return fixture::simpleSpace(dims);
    }

    void dataset(const std::string& channelPath) {
        const std::string setName = in_.ConsumeIntegralInRange(0, 5) == 0
                                        ? name()
                                        : kDatasetNames[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kDatasetNames) - 1)];
        const std::string path = channelPath + "/" + setName;
        switch (in_.ConsumeIntegralInRange(0, 15)) {
            case 0: link(path); return;
            case 1: f_.group(path); return;
            case 2: {
                const float v = 1;
                f_.dataset(path, H5::PredType::IEEE_F32LE, fixture::scalarSpace(), &v);
                return;
            }
            default: break;
        }
        // Decides by the name, case-sensitively: "IF_MEAS_INFO2" counts as context, "if_meas_info"
        // does not.
        const bool context = setName.find("INFO") != std::string::npos;
        const bool big = in_.ConsumeIntegralInRange(0, 15) == 0;
        const std::vector<hsize_t> dims = arrayDims(big);
        const H5::CompType type = recordType(context, dims);
        std::size_t count = 0;
        // recordSpace also sets count, which has to match the space because the write below takes
        // the whole extent from the records' buffer.
        H5::DataSpace space = recordSpace(big, count);
        fixture::Records records(type, count);
        fillRecords(records, context);

        H5::DSetCreatPropList create;
        const int layout = in_.ConsumeIntegralInRange(0, 6);
        bool write = count > 0;
        // Compact data lives in the object header, where HDF5 allows less than 64 KiB. A larger
        // dataset keeps the default contiguous layout, as do scalar and null spaces when layout is
        // 2 or more.
        if (layout == 1 && count * type.getSize() < 60000) {
            create.setLayout(H5D_COMPACT);
        } else if (layout >= 2 && space.getSimpleExtentType() == H5S_SIMPLE) {
            // Chunked, possibly filtered, possibly declaring far more records than it stores.
            const int rank = space.getSimpleExtentNdims();
            std::vector<hsize_t> extent(static_cast<std::size_t>(rank)), chunk(extent.size()),
                most(extent.size(), H5S_UNLIMITED);
            space.getSimpleExtentDims(extent.data());
            // A chunk dimension must be at least 1, even where the extent is 0: an extent of {5,
            // 0} allows 1 to 5 for the first and only 1 for the second.
            for (std::size_t k = 0; k < extent.size(); ++k)
                chunk[k] = in_.ConsumeIntegralInRange<hsize_t>(1, std::max<hsize_t>(1, extent[k]));
            create.setChunk(rank, chunk.data());
            if (in_.ConsumeBool()) create.setShuffle();
            if (in_.ConsumeBool()) create.setDeflate(in_.ConsumeIntegralInRange(0, 9));
            if (in_.ConsumeIntegralInRange(0, 3) == 0) create.setFletcher32();
            // Raw bytes as a fill value would be taken for pointers in a variable-length member,
            // so such types get none.
            if (in_.ConsumeBool() && H5Tdetect_class(type.getId(), H5T_VLEN) <= 0 &&
                H5Tdetect_class(type.getId(), H5T_STRING) <= 0) {
                std::vector<unsigned char> fill = in_.ConsumeBytes<unsigned char>(type.getSize());
                // The provider returns fewer bytes when the input runs short; HDF5 reads a whole
                // record from the buffer, so the rest is zeroed.
                fill.resize(type.getSize(), 0);
                create.setFillValue(type, fill.data());
            }
            if (layout == 6) {
                static const hsize_t huge[] = {hsize_t(1) << 20, 2147483647, 2147483648ULL, hsize_t(1) << 40};
                // Enlarges only the declared first dimension, up to 2^40. Chunks are allocated
                // when written, so the file stays small. The write has to be off: the buffer holds
                // count records, and writing the whole new extent would read far past its end.
                extent[0] = huge[in_.ConsumeIntegralInRange(0, 3)];
                space = H5::DataSpace(rank, extent.data(), most.data());
                write = false;
            }
        } else if (layout == 0 && in_.ConsumeIntegralInRange(0, 7) == 0) {
            // Raw data kept outside the file.
            create.setExternal(in_.ConsumeBool() ? "/dev/zero" : "orvik-fuzz-elsewhere.bin", 0, H5F_UNLIMITED);
            // Writing would go to the outside file instead of this one.
            write = false;
        }
        H5::Group parent = f_.file().openGroup(channelPath);
        H5::DataSet set = parent.createDataSet(setName, type, space, create);
        objects_.push_back("/" + path);
        if (write) set.write(records.data(), type);
    }

    FuzzedDataProvider& in_;
    Fixture& f_;
    std::vector<std::string> objects_;
};

}  // namespace

// Creating and closing the file lie outside attempt, so their exceptions reach the caller, while
// failures of single parts do not. With empty input build adds nothing, and the file is still
// created.
void writeHostileRecording(const std::string& path, const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Fixture f(path);
    Builder(in, f).build();
    f.close();
}

}  // namespace fuzzsupport
