// Builds a small recording whose every choice comes from fuzz input: names with odd bytes, link
// kinds, rate attributes of any type and shape, record types with members missing, reordered,
// retyped or padded, dataspaces of any rank, storage layouts and filters, and time stamps at the
// edges (picosecond counts past a second, seconds near 2^32). The fixture writer does the writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// Writes the recording steered by data to path (created or truncated). Parts that HDF5 refuses
// to create are left out.
void writeHostileRecording(const std::string& path, const std::uint8_t* data, std::size_t size);

}  // namespace fuzzsupport
