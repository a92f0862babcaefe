// Words for the user about a failure that reached a window command, whatever was thrown.
#pragma once

#include <QString>
#include <exception>

// The message for the exception in error, which must not be null. Knows our own error type, the
// HDF5 library's exceptions (which are not std::exception) and the standard ones.
QString describeException(const std::exception_ptr& error);
