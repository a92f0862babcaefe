// The metadata CSV: the attributes of the top-level groups, an empty line, then the attributes of
// their channel groups, each section a table with one line per group and one column per name.
#pragma once

#include <string>
#include <vector>

#include "import/recording.h"

class QIODevice;

// Writes the metadata of recording to device: its top-level groups in the tree's order, each
// followed in section 2 by its channel groups (groupChannelLists[i] those of group i). Channels are
// labelled by their bare names when there is at most one channel list, else by the last
// space-separated word of their top-level group's name, "!" and their name. Every cell is a CSV
// cell of UTF-8 bytes; lines end in CR LF. Throws OrvikError naming the HDF5 path of a group
// whose attributes could not be read, or when the device refuses a write.
void writeMetadataCsv(const RecordingContents& recording, QIODevice& device);

// The label of channel in a section-2 line (see writeMetadataCsv).
std::string channelLabel(const std::string& topLevelGroup, const std::string& channel, std::size_t listCount);
