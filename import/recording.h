// What reading one recording produces: the finished sample table, the groups with their names as
// the file spells them (bytes, not necessarily UTF-8), each channel's summary and the attributes
// of every group, read once so that nothing later needs the file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/orvik_error.h"
#include "table/sample_table.h"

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

// One attribute as the attribute table and the metadata export show it.
struct AttributeText {
    std::string name;                  // the name's bytes
    std::string text;                  // the value as text (UTF-8); empty when it has none
    std::optional<OrvikError> error;   // set when the value could not be read
};

// The attributes of one group, names in increasing byte order.
struct GroupAttributes {
    std::string path;                     // "/group" or "/group/channel"
    std::optional<OrvikError> listError;  // set when the names could not be listed
    std::vector<AttributeText> attributes;
};

// Everything a recording is besides its table.
struct RecordingContents {
    // Top-level groups in link-name order; entry i of groupChannelLists lists the channel groups
    // of topLevelGroups[i] in natural order (the order of the tree).
    std::vector<std::string> topLevelGroups;
    std::vector<std::vector<std::string>> groupChannelLists;
    // One per channel group, in the order the file lists them.
    std::vector<ChannelSummary> channelSummaries;
    // Each top-level group, followed by its channel groups in the order of groupChannelLists.
    std::vector<GroupAttributes> attributes;

    // The attributes of the group at path, or null.
    const GroupAttributes* findAttributes(const std::string& path) const;
};

struct Recording : RecordingContents {
    SampleTable table;  // finished
};

// Progress of a read as a fraction from 0 to 1; returning false cancels the read.
using ReadProgress = std::function<bool(double fraction)>;

// Half of this machine's physical memory.
std::uint64_t defaultImportBudget();
