// Reads an instrument recording through HDF5: the walk of the file's top-level groups, channel
// groups and record datasets into a finished sample table, the groups' names and attributes and
// the channel summaries. Only the reader process runs this on a user's file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "import/recording.h"

// Told the HDF5 path of each object before the reader touches it, so that a crash inside the
// library can be reported with the place it happened.
using ReadVisit = std::function<void(const std::string& objectPath)>;

// Reads the recording at path (UTF-8). Throws OrvikError naming the file, the HDF5 path and the
// reason when the file cannot be read or departs from the layout, or "cancelled" when progress
// returned false. Nothing is kept from a failed read. Before each dataset is read, what reading it
// would make the import hold (its values in the table, read and HDF5 buffers, a decompressed
// chunk) is added to what the datasets before it hold; past memoryBudget bytes the read fails
// naming that dataset, before anything of its size is allocated.
Recording readRecording(const std::string& path, const ReadProgress& progress = {},
                        std::uint64_t memoryBudget = defaultImportBudget(), const ReadVisit& visit = {});
