// Small HDF5 files written by the export tests themselves: groups with attributes of every kind.
#pragma once

#include <H5Cpp.h>

#include <QTemporaryDir>
#include <string>
#include <vector>

namespace scratch {

inline H5::DataSpace space(const std::vector<hsize_t>& dims) {
    if (dims.empty()) return H5::DataSpace(H5S_SCALAR);
    return H5::DataSpace(int(dims.size()), dims.data());
}

template <typename T>
void numeric(const H5::H5Object& at, const std::string& name, const H5::PredType& fileType, const H5::PredType& memType,
             const std::vector<hsize_t>& dims, const std::vector<T>& values) {
    H5::Attribute a = at.createAttribute(name, fileType, space(dims));
    if (!values.empty()) a.write(memType, values.data());
}

inline void integer(const H5::H5Object& at, const std::string& name, long long value) {
    numeric<long long>(at, name, H5::PredType::STD_I32LE, H5::PredType::NATIVE_LLONG, {}, {value});
}

inline void text(const H5::H5Object& at, const std::string& name, const std::string& value) {
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    type.setCset(H5T_CSET_UTF8);
    H5::Attribute a = at.createAttribute(name, type, H5::DataSpace(H5S_SCALAR));
    const char* p = value.c_str();
    a.write(type, &p);
}

inline void fixedText(const H5::H5Object& at, const std::string& name, const std::string& bytes, std::size_t count = 1) {
    H5::StrType type(H5::PredType::C_S1, bytes.size() / count);
    type.setStrpad(H5T_STR_NULLPAD);
    H5::Attribute a = at.createAttribute(name, type, count == 1 ? space({}) : space({count}));
    a.write(type, bytes.data());
}

inline void texts(const H5::H5Object& at, const std::string& name, const std::vector<std::string>& values) {
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    H5::Attribute a = at.createAttribute(name, type, space({values.size()}));
    std::vector<const char*> pointers;
    for (const auto& v : values) pointers.push_back(v.c_str());
    a.write(type, pointers.data());
}

}  // namespace scratch
