// HDF5's errors in words a user understands, and the library's own error stack kept for --verbose.
// Only the reader process calls HDF5 on a user's file; this is its side of error reporting.
#pragma once

#include <string>

namespace H5 {
class Exception;
}

// Replaces HDF5's printing of its error stack with keeping a copy of the stack of the last failed
// call, which describeH5Exception reads: by the time an exception is caught, the destructors of
// the HDF5 objects it passed have closed them, and each such call empties HDF5's own stack.
void captureH5Errors();

// The error stack of the last failed HDF5 call, one line per frame as HDF5 prints it; empty when
// nothing failed since clearH5ErrorStack().
std::string lastH5ErrorStack();
void clearH5ErrorStack();

// Turns an HDF5 library exception into words a user understands: what is wrong with the file,
// never HDF5's function names, addresses or descriptors (those are in lastH5ErrorStack()).
std::string describeH5Exception(const H5::Exception& e);

// The same for a failed call of HDF5's C interface, which raises no exception.
std::string describeLastH5Failure();
