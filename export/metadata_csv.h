// The metadata CSV: the attributes of the top-level groups, an empty line, then the attributes of
// their channel groups, each section a table with one line per group and one column per name.
#pragma once

#include <string>
#include <vector>

class QIODevice;
namespace H5 {
class H5File;
}

// Writes the metadata of file to device. topLevelGroups are the top-level group names in the
// tree's order and groupChannelLists[i] the channel groups of topLevelGroups[i]. Channels are
// labelled by their bare names when there is at most one channel list, else by the last
// space-separated word of their top-level group's name, "!" and their name. Every cell is a CSV
// cell of UTF-8 bytes; lines end in CR LF. Throws OrvikError naming the HDF5 path of a group or
// attribute that cannot be read, or when the device refuses a write.
void writeMetadataCsv(const H5::H5File& file, const std::vector<std::string>& topLevelGroups,
                      const std::vector<std::vector<std::string>>& groupChannelLists, QIODevice& device);

// The label of channel in a section-2 line (see writeMetadataCsv).
std::string channelLabel(const std::string& topLevelGroup, const std::string& channel, std::size_t listCount);
