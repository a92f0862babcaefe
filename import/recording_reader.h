// Reads an instrument recording into a finished sample table and the lists of its groups: the walk
// of the file's top-level groups, channel groups and record datasets, without any window.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "table/sample_table.h"

namespace H5 {
class H5File;
}

struct Recording {
    std::unique_ptr<H5::H5File> file;  // open read-only; the attribute views read it later
    SampleTable table;                 // finished
    // Top-level groups in link-name order; entry i of groupChannelLists lists the channel groups
    // of topLevelGroups[i] in natural order (the order of the tree).
    std::vector<std::string> topLevelGroups;
    std::vector<std::vector<std::string>> groupChannelLists;

    Recording();
    ~Recording();
    Recording(Recording&&) noexcept;
    Recording& operator=(Recording&&) noexcept;
};

// Progress of a read as a fraction from 0 to 1; returning false cancels the read.
using ReadProgress = std::function<bool(double fraction)>;

// Reads the recording at path (UTF-8). Throws OrvikError naming the file, the HDF5 path and the
// reason when the file cannot be read or departs from the layout, or "cancelled" when progress
// returned false. Nothing is kept from a failed read.
Recording readRecording(const std::string& path, const ReadProgress& progress = {});

// True when path ends in ".h5", ".hdf" or ".hdf5" (case-sensitive).
bool hasRecordingSuffix(const QString& path);

// The proposed name of an export: for a path ending in ".h5" every ".h5" replaced by replacement,
// for one ending in ".hdf5" or ".hdf" that suffix replaced; any other path unchanged.
QString replaceRecordingSuffix(const QString& path, const QString& replacement);
