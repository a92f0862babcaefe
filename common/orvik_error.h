// The one exception type of the core: a readable reason plus, where known, the file and the
// HDF5 path at which the work failed. The GUI and the converter catch it at their boundary.
#pragma once

#include <stdexcept>
#include <string>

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
