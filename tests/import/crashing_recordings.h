// Small recordings that make HDF5 1.10 itself crash while the import reads them: each is an
// ordinary fixture recording with a few bytes changed, so that HDF5 divides by zero, follows a
// pointer it released earlier or copies from a buffer it never allocated. They exist to test that
// such a crash ends the reader and nothing else; the importing process must never see one.
//
// The bytes to change are found by what surrounds them (a member or attribute name, the header
// of a message) and checked before they are overwritten, so a small change in how HDF5 lays out
// the file either still yields the same damage or makes write() throw, never a silently
// different file.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fixture {

struct CrashingRecording {
    std::string name;         // short, usable as a file name
    std::string description;  // where HDF5 fails on it, and why
    // Writes the recording to path (created or truncated). Throws std::runtime_error when the
    // bytes to change are not where they are expected, H5::Exception when HDF5 cannot write.
    std::function<void(const std::string& path)> write;
};

// Every crashing recording, each crashing at a different place or stage of the read.
std::vector<CrashingRecording> crashingRecordings();

}  // namespace fixture
