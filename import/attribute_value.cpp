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
constexpr std::size_t kMaxBytes = std::size_t(1) << 28;

std::size_t elementCount(const H5::DataSpace& space, const std::string& name) {
    const int rank = space.getSimpleExtentNdims();
    if (rank < 0 || rank > H5S_MAX_RANK) throw OrvikError("attribute \"" + name + "\" has an invalid rank");
    std::vector<hsize_t> dims(std::size_t(std::max(rank, 1)));
    if (rank > 0) space.getSimpleExtentDims(dims.data());
    hsize_t n = 1;
    for (int i = 0; i < rank; ++i) {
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

QString joined(const QStringList& items) {
    return "[" + items.join(", ") + "]";
}

QVariant integerValue(const H5::Attribute& attr, const H5::IntType& type, std::size_t n) {
    // Unsigned 64-bit values would be clipped by a conversion to signed 64 bits.
    const bool unsigned64 = type.getSign() == H5T_SGN_NONE && type.getSize() >= 8;
    if (unsigned64) {
        std::vector<qulonglong> values(n);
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
    for (double v : values) items << QString("%1").arg(v, 0, 'g', -1, QLatin1Char(' '));
    return joined(items);
}

QStringList stringElements(const H5::Attribute& attr, std::size_t n, const std::string& name) {
    const H5::StrType type = attr.getStrType();
    QStringList items;
    if (type.isVariableStr()) {
        std::vector<char*> pointers(n, nullptr);
        attr.read(type, pointers.data());
        for (char* p : pointers) items << QString::fromUtf8(p ? p : "");
        H5::DataSpace space = attr.getSpace();
        H5Dvlen_reclaim(type.getId(), space.getId(), H5P_DEFAULT, pointers.data());
        return items;
    }
    const std::size_t size = type.getSize();
    if (size != 0 && n > kMaxBytes / size)
        throw OrvikError("attribute \"" + name + "\" claims more than " + std::to_string(kMaxBytes) +
                         " bytes");
    std::vector<char> bytes(n * size + 1, '\0');
    if (n > 0 && size > 0) attr.read(type, bytes.data());
    for (std::size_t i = 0; i < n; ++i) {
        const char* begin = bytes.data() + i * size;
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
        if (space.getSimpleExtentType() == H5S_NULL) return QVariant();
        const std::size_t n = elementCount(space, name);
        const H5::DataType type = attr.getDataType();
        switch (type.getClass()) {
            case H5T_INTEGER:
                return integerValue(attr, attr.getIntType(), n);
            case H5T_FLOAT:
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

std::vector<std::string> attributeNames(const H5::H5Object& location) {
    // One pass over the name index: opening attributes by position makes HDF5 1.10 build and sort
    // its table of all of them on every call, which is quadratic in their number.
    struct Listing {
        std::vector<std::string> names;
        bool outOfMemory = false;
    } listing;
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
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}
