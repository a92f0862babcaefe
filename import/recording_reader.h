// Reads an instrument recording into a finished sample table and the lists of its groups: the walk
// of the file's top-level groups, channel groups and record datasets, without any window.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/recording_names.h"
#include "table/sample_table.h"

namespace H5 {
class H5File;
}

// What a recording holds for one channel group, gathered while its records are read.
struct ChannelSummary {
    std::string path;                // HDF5 path of the channel group, "/group/channel"
    std::string channelName;         // the channel's column name in the table
    double sampleRate = 0;           // the rate its sample blocks were read with
    bool rateFromAttribute = false;  // false: the group has no rate and the previous one applied
    std::uint64_t records = 0;       // sample records
    std::uint64_t samples = 0;
    // Earliest and latest sample time stamps, as the table holds them; only when samples > 0.
    SampleRow first;
    SampleRow last;
    // Largest distance between consecutive samples in sample periods, consecutive in storage
    // order: 1 for seamless blocks, 2 when one sample is missing between two blocks, below 1 when
    // blocks overlap. NaN with fewer than two samples.
    double largestGap = 0;
    bool recordsInTimeOrder = true;          // every record starts after the one stored before it
    std::uint64_t coldJunctionReadings = 0;  // values of the channel's cold-junction column
};

struct Recording {
    std::unique_ptr<H5::H5File> file;  // open read-only; the attribute views read it later
    SampleTable table;                 // finished
    // Top-level groups in link-name order; entry i of groupChannelLists lists the channel groups
    // of topLevelGroups[i] in natural order (the order of the tree).
    std::vector<std::string> topLevelGroups;
    std::vector<std::vector<std::string>> groupChannelLists;
    // One per channel group, in the order the file lists them.
    std::vector<ChannelSummary> channelSummaries;

    Recording();
    ~Recording();
    Recording(Recording&&) noexcept;
    Recording& operator=(Recording&&) noexcept;
};

// Progress of a read as a fraction from 0 to 1; returning false cancels the read.
using ReadProgress = std::function<bool(double fraction)>;

// Half of this machine's physical memory.
std::uint64_t defaultImportBudget();

// Reads the recording at path (UTF-8). Throws OrvikError naming the file, the HDF5 path and the
// reason when the file cannot be read or departs from the layout, or "cancelled" when progress
// returned false. Nothing is kept from a failed read. Before each dataset is read, what reading it
// would make the import hold (its values in the table, read and HDF5 buffers, a decompressed
// chunk) is added to what the datasets before it hold; past memoryBudget bytes the read fails
// naming that dataset, before anything of its size is allocated.
Recording readRecording(const std::string& path, const ReadProgress& progress = {},
                        std::uint64_t memoryBudget = defaultImportBudget());
