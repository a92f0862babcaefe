// The one exception type of the core: a readable reason plus, where known, the file and the
// HDF5 path at which the work failed. The GUI and the converter catch it at their boundary.
#pragma once

#include <stdexcept>
#include <string>

namespace H5 {
class Exception;
}

class OrvikError : public std::runtime_error {
public:
    explicit OrvikError(const std::string& reason, std::string file = {}, std::string objectPath = {});

    const std::string& reason() const { return reason_; }
    const std::string& file() const { return file_; }
    const std::string& objectPath() const { return objectPath_; }

    // Copy of this error with the file and/or HDF5 path filled in where still unknown.
    OrvikError withContext(const std::string& file, const std::string& objectPath = {}) const;

    // "FILE: at HDF5 path PATH: REASON", leaving out what is unknown.
    std::string message() const;

private:
    std::string reason_;
    std::string file_;
    std::string objectPath_;
};

// Raised when the user cancelled a long operation: not a failure to report.
class CancelledError : public OrvikError {
public:
    CancelledError() : OrvikError("cancelled") {}
};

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
