// What both fuzz programs do with a recording file: read it as the viewer does, use what was read,
// and make sure nothing of HDF5 stays open afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// Switches off HDF5's error printing and its file locking (the scratch file is ours alone).
void initialise();

// A scratch file for this process under /dev/shm (or $TMPDIR when /dev/shm is missing), named by
// tag and removed when the process exits. Call once per process.
std::string scratchPath(const std::string& tag);

void writeBytes(const std::string& path, const std::uint8_t* data, std::size_t size);

// Reads the recording; when that works, visits every cell of the table and writes both CSV exports
// into memory. Read and export errors are expected; anything else escapes.
void importRecording(const std::string& path);

// Aborts with a message when an HDF5 identifier is still open: a leaked identifier would keep the
// next input's file open under the old contents.
void requireNothingOpen(const char* after);

}  // namespace fuzzsupport
