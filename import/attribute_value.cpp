/*
 * Converts one HDF5 attribute to a QVariant and lists the attribute names of an object. A value
 * passes through fixed stages: a null dataspace is answered at once, the element count is bounded,
 * and the type class then picks the integer, float or string reader. Number types are checked for
 * damage before any read, because the conversion relies on their bit layout. HDF5 exceptions
 * raised on the way leave as OrvikError with the attribute's name.
 */
#include "import/attribute_value.h"

#include <H5Cpp.h>

#include <QStringList>
#include <algorithm>
#include <limits>
#include <new>

#include "common/orvik_error.h"
#include "import/h5_errors.h"

namespace {

// Attributes live in object headers of at most 64 KiB, or in dense storage; no real one comes
// near this many elements, but a crafted file may claim any extent.
constexpr hsize_t kMaxElements = hsize_t(1) << 24;
// Bounds fixed-length strings, where the element limit is not enough because the file also chooses
// the size of each element.
constexpr std::size_t kMaxBytes = std::size_t(1) << 28;

std::size_t elementCount(const H5::DataSpace& space, const std::string& name) {
    const int rank = space.getSimpleExtentNdims();
    if (rank < 0 || rank > H5S_MAX_RANK) throw OrvikError("attribute \"" + name + "\" has an invalid rank");
    // At least one entry, even for a scalar of rank 0. A scalar skips the loops below and counts
    // as one element.
    std::vector<hsize_t> dims(std::size_t(std::max(rank, 1)));
    if (rank > 0) space.getSimpleExtentDims(dims.data());
    hsize_t n = 1;
    for (int i = 0; i < rank; ++i) {
        // Dividing first keeps the product from overflowing. For 2^20 x 2^10, n is 2^20 and the
        // limit divided by 2^10 is 2^14, so n becomes the limit plus one; later non-zero extents
        // keep it there. A zero extent makes the count 0 however large the others are.
        if (dims[std::size_t(i)] != 0 && n > kMaxElements / dims[std::size_t(i)])
            n = kMaxElements + 1;
        else
            n *= dims[std::size_t(i)];
    }
    for (int i = 0; i < rank; ++i)
        if (dims[std::size_t(i)] == 0) n = 0;
    if (n > kMaxElements)
        throw OrvikError("attribute \"" + name + "\" claims more than " + std::to_string(kMaxElements) +
                         " elements");
    return std::size_t(n);
}

// The widest number types read: 128-bit integers and quadruple precision.
constexpr std::size_t kMaxNumberBytes = 16;
// HDF5 takes a floating-point exponent into a 64-bit integer.
constexpr std::size_t kMaxExponentBits = 64;

// Needs bits to be at least 1; the callers reject empty fields first. Bit 52 with 11 bits gives
// "bits 52 to 62".
std::string bitRange(std::size_t first, std::size_t bits) {
    return "bits " + std::to_string(first) + " to " + std::to_string(first + bits - 1);
}

void checkNumberType(const H5::DataType& type, const std::string& name) {
    const std::string damage = numberTypeDamage(type);
    if (!damage.empty()) throw OrvikError("attribute \"" + name + "\" has " + damage);
}

QString joined(const QStringList& items) {
    return "[" + items.join(", ") + "]";
}

QVariant integerValue(const H5::Attribute& attr, const H5::IntType& type, std::size_t n) {
    // Unsigned 64-bit values would be clipped by a conversion to signed 64 bits.
    const bool unsigned64 = type.getSign() == H5T_SGN_NONE && type.getSize() >= 8;
    // Narrower unsigned types take the signed path without loss: 4294967295 fits in a qlonglong.
    if (unsigned64) {
        std::vector<qulonglong> values(n);
        // With no elements the vector has no buffer to offer, so the read is skipped and the
        // result is "[]".
        if (n > 0) attr.read(H5::PredType::NATIVE_UINT64, values.data());
        if (n == 1) return QVariant(values[0]);
        QStringList items;
        for (qulonglong v : values) items << QString::number(v);
        return joined(items);
    }
    std::vector<qlonglong> values(n);
    if (n > 0) attr.read(H5::PredType::NATIVE_INT64, values.data());
    if (n == 1) return QVariant(values[0]);
    QStringList items;
    for (qlonglong v : values) items << QString("%1").arg(v, 0, 10, QLatin1Char(' '));
    return joined(items);
}

QVariant floatValue(const H5::Attribute& attr, std::size_t n) {
    std::vector<double> values(n);
    if (n > 0) attr.read(H5::PredType::NATIVE_DOUBLE, values.data());
    if (n == 1) return QVariant(values[0]);
    QStringList items;
    // Precision -1 means six digits here, so 1234567 becomes "1.23457e+06" in a list, while a
    // single element above keeps its full double.
    for (double v : values) items << QString("%1").arg(v, 0, 'g', -1, QLatin1Char(' '));
    return joined(items);
}

QStringList stringElements(const H5::Attribute& attr, std::size_t n, const std::string& name) {
    const H5::StrType type = attr.getStrType();
    QStringList items;
    if (type.isVariableStr()) {
        std::vector<char*> pointers(n, nullptr);
        attr.read(type, pointers.data());
        // HDF5 allocated these strings. fromUtf8 copies each one, so the copies must be made
        // before the reclaim below frees them; a null pointer becomes an empty string.
        for (char* p : pointers) items << QString::fromUtf8(p ? p : "");
        H5::DataSpace space = attr.getSpace();
        H5Dvlen_reclaim(type.getId(), space.getId(), H5P_DEFAULT, pointers.data());
        return items;
    }
    const std::size_t size = type.getSize();
    // Compares by division so that n * size cannot overflow. With 2^24 elements, 16 bytes each is
    // just allowed (2^28 / 16 = 2^24) and 17 bytes each is refused.
    if (size != 0 && n > kMaxBytes / size)
        throw OrvikError("attribute \"" + name + "\" claims more than " + std::to_string(kMaxBytes) +
                         " bytes");
    // The extra byte keeps the buffer non-empty when n or size is 0.
    std::vector<char> bytes(n * size + 1, '\0');
    if (n > 0 && size > 0) attr.read(type, bytes.data());
    for (std::size_t i = 0; i < n; ++i) {
        const char* begin = bytes.data() + i * size;
        // The search stops at the end of the slot, as a string that fills it may have no NUL. With
        // size 4, "abcdef" and two NULs give "abcd" and "ef".
        const char* end = std::find(begin, begin + size, '\0');
        items << QString::fromUtf8(begin, int(end - begin));
    }
    return items;
}

}  // namespace

QVariant attributeToVariant(const H5::H5Object& location, const std::string& name) {
    try {
        const H5::Attribute attr = location.openAttribute(name);
        const H5::DataSpace space = attr.getSpace();
        // Must come before the count: a null dataspace has rank 0 and would pass for one element.
        if (space.getSimpleExtentType() == H5S_NULL) return QVariant();
        const std::size_t n = elementCount(space, name);
        const H5::DataType type = attr.getDataType();
        switch (type.getClass()) {
            case H5T_INTEGER:
                checkNumberType(type, name);
                return integerValue(attr, attr.getIntType(), n);
            case H5T_FLOAT:
                checkNumberType(type, name);
                return floatValue(attr, n);
            case H5T_STRING: {
                const QStringList items = stringElements(attr, n, name);
                if (items.size() == 1) return items.front();
                return joined(items);
            }
            default:
                return QVariant();
        }
    } catch (const H5::Exception& e) {
        throw OrvikError("cannot read attribute \"" + name + "\": " + describeH5Exception(e));
    }
}

// The checks build on each other: size bounds precision and offset, those two give the end of the
// significant bits, and the floating-point fields are measured against that end. Keep their order.
std::string numberTypeDamage(const H5::DataType& type) {
    const hid_t id = type.getId();
    const H5T_class_t typeClass = H5Tget_class(id);
    if (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT) return {};
    const std::string damaged =
        typeClass == H5T_INTEGER ? "a damaged integer type: " : "a damaged floating-point type: ";

    const std::size_t size = H5Tget_size(id);
    if (size == 0 || size > kMaxNumberBytes)
        return damaged + "its size of " + std::to_string(size) + " bytes is outside 1 to " +
               std::to_string(kMaxNumberBytes) + " bytes";
    const std::size_t precision = H5Tget_precision(id);
    if (precision == 0) return damaged + "its precision is 0 bits";
    const int offset = H5Tget_offset(id);
    // A negative offset is the getter's failure value and is tested before the cast to unsigned. A
    // 4-byte type with 32 bits of precision at offset 8 needs 40 bits and is refused.
    if (offset < 0 || std::size_t(offset) + precision > 8 * size)
        return damaged + "its " + std::to_string(precision) + " bits of precision at bit offset " +
               std::to_string(offset) + " do not fit in its " + std::to_string(size) + " bytes";
    if (typeClass == H5T_INTEGER) return {};

    // The fields are placed from bit 0 of the element, not from the offset: H5Tset_offset moves
    // the significant bits without moving the fields, so only the top of them is bounded.
    const std::size_t end = std::size_t(offset) + precision;
    const std::string pastEnd = " lies past its last significant bit, bit " + std::to_string(end - 1);
    std::size_t sign = 0, exponentAt = 0, exponentBits = 0, mantissaAt = 0, mantissaBits = 0;
    if (H5Tget_fields(id, &sign, &exponentAt, &exponentBits, &mantissaAt, &mantissaBits) < 0)
        return damaged + "its sign, exponent and mantissa cannot be read";
    // In an ordinary 8-byte double end is 64: the sign is bit 63, the exponent ends at 52 + 11 =
    // 63 and the mantissa at 0 + 52, all within bounds.
    if (sign >= end) return damaged + "its sign (bit " + std::to_string(sign) + ")" + pastEnd;
    if (exponentBits == 0) return damaged + "its exponent has no bits";
    if (exponentAt + exponentBits > end)
        return damaged + "its exponent (" + bitRange(exponentAt, exponentBits) + ")" + pastEnd;
    if (mantissaBits == 0) return damaged + "its mantissa has no bits";
    if (mantissaAt + mantissaBits > end)
        return damaged + "its mantissa (" + bitRange(mantissaAt, mantissaBits) + ")" + pastEnd;
    if (exponentBits > kMaxExponentBits)
        return damaged + "its exponent of " + std::to_string(exponentBits) + " bits is wider than " +
               std::to_string(kMaxExponentBits) + " bits";
    const std::size_t bias = H5Tget_ebias(id);
    // A bias fits when nothing remains after shifting out the exponent's width: with 8 bits, 127
    // passes and 300 leaves 1. A width of 64 is excluded first, since shifting a 64-bit value that
    // far is undefined.
    if (exponentBits < kMaxExponentBits && bias >> exponentBits != 0)
        return damaged + "its exponent bias of " + std::to_string(bias) + " does not fit in its " +
               std::to_string(exponentBits) + "-bit exponent";
    // HDF5 swaps VAX words two bytes at a time from both ends of the element, and with an odd size
    // reaches past them.
    if (H5Tget_order(id) == H5T_ORDER_VAX && size % 2 != 0)
        return damaged + "its VAX byte order needs an even size, and it has " + std::to_string(size) +
               " bytes";
    return {};
}

std::vector<std::string> attributeNames(const H5::H5Object& location) {
    // One pass over the name index: opening attributes by position makes HDF5 1.10 build and sort
    // its table of all of them on every call, which is quadratic in their number.
    struct Listing {
        std::vector<std::string> names;
        bool outOfMemory = false;
    } listing;
    // HDF5 calls this from C code, which an exception must not cross. Running out of memory is
    // therefore noted in the listing, -1 ends the iteration, and the caller throws bad_alloc
    // again.
    const H5A_operator2_t collect = [](hid_t, const char* name, const H5A_info_t*, void* data) -> herr_t {
        auto& out = *static_cast<Listing*>(data);
        try {
            out.names.emplace_back(name);
        } catch (const std::bad_alloc&) {
            out.outOfMemory = true;
            return -1;
        }
        return 0;
    };
    hsize_t position = 0;
    if (H5Aiterate2(location.getId(), H5_INDEX_NAME, H5_ITER_NATIVE, &position, collect, &listing) < 0) {
        if (listing.outOfMemory) throw std::bad_alloc();
        throw OrvikError("cannot list attributes: " + describeLastH5Failure());
    }
    std::vector<std::string>& names = listing.names;
    // Native order promises no sequence, and unique drops only neighbouring duplicates, so sorting
    // comes first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}
