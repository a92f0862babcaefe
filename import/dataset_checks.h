// The checks a recording's file, links and datasets pass before the reader reads their records:
// what HDF5 would hang on, read out of bounds on, or allocate without limit is refused first,
// with a reason the user can act on.
#pragma once

#include <H5Cpp.h>

#include <cstdint>
#include <string>

namespace recording_read {

// HDF5 would open a FIFO and wait on it for ever, and reports a folder in terms of its own read
// calls: only regular files go on to HDF5.
void checkInputFile(const std::string& path);

// Links leading out of the file are not followed: a recording is read from one file only.
void checkLink(const H5::Group& group, const std::string& name);
// The type of the object a link of group leads to, its link checked first; a dangling link and
// damage are refused with their own reasons.
H5O_type_t objectType(const H5::Group& group, const std::string& name);

// A channel's sample rate attribute: a single positive finite number.
double readRate(const H5::Attribute& attr);

// HDF5 1.10 takes the member offsets of a stored compound type as they are: a member placed past
// the end of its record makes the conversion read and write outside HDF5's buffers.
void checkMemberBounds(const H5::DataType& type, int depth = 0);

// A filter that HDF5 cannot load fails deep inside the first read; name it before that.
void checkFilters(const H5::DSetCreatPropList& create);

// A header's sizes are claims: a file of a few kilobytes can declare billions of records, or one
// record of gigabytes, and HDF5 allocates and fills whatever it declares; records it never wrote
// read as the fill value, as they should. So what reading a dataset will make the import hold is
// reckoned before anything of its size is allocated, and the import stops when that would pass
// its budget. Records kept in other files are refused outright.
class ImportMemory {
public:
    explicit ImportMemory(double budget) : budget_(budget) {}

    // Adds what reading one dataset makes the import hold: its values in the table (unless
    // intoTable is false: read later, a block at a time, into no table), the read buffer as it
    // would grow from bufferBytes, and HDF5's own buffers. Throws OrvikError, naming the sizes,
    // past the budget.
    void reckon(const H5::DSetCreatPropList& create, std::size_t fileRecordBytes, std::size_t recordSize,
                std::uint64_t records, std::uint64_t values, bool context, bool converted, bool intoTable,
                std::size_t bufferBytes);

private:
    double budget_;          // bytes the import may hold
    double tableBytes_ = 0;  // what the datasets read so far hold in the table, reckoned as each starts
};

}  // namespace recording_read
