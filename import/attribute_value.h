// The text of an HDF5 attribute's value, shared by the attribute table and the metadata export so
// that both show each value alike.
#pragma once

#include <QVariant>
#include <string>
#include <vector>

namespace H5 {
class DataType;
class H5Object;
}

// Opens the attribute name of location and converts its value:
// - integer, one element: a qlonglong (a qulonglong for unsigned 64-bit types, so that values
//   above 2^63-1 stay exact); several elements: "[1, 2, 3]" (the elements flattened in storage
//   order, "[]" when there are none);
// - floating point, one element: a double (its text reads back as the same double); several:
//   "[...]" with six significant digits per element;
// - string, one element: the string (UTF-8), a fixed-length one ending at its first NUL;
//   several: "[a, b]";
// - a null dataspace or any other type class: an invalid variant, whose text is empty.
// Throws OrvikError (naming the attribute) when it cannot be read, claims an absurd size, or its
// integer or floating-point type is damaged (see numberTypeDamage).
QVariant attributeToVariant(const H5::H5Object& location, const std::string& name);

// HDF5 1.10 converts integer and floating-point values bit by bit at the places their stored type
// names, without checking those places against the type's size: a damaged type makes it read and
// write outside its buffers. This says what is wrong with type, as words that follow "has ", such
// as "a damaged integer type: its precision is 0 bits"; empty when type is sound or of another
// class. A sound type has 1 to 16 bytes, its precision and bit offset inside them and, for
// floating point, its sign, exponent (at most 64 bits, with a bias it can hold) and mantissa
// inside its significant bits.
std::string numberTypeDamage(const H5::DataType& type);

// The names of the attributes of location, in increasing byte order.
std::vector<std::string> attributeNames(const H5::H5Object& location);
