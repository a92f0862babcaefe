// Reads every attribute of a group into the texts the attribute table and the metadata export
// show, so that neither needs the file afterwards.
#pragma once

#include <string>

#include "import/recording.h"

namespace H5 {
class Group;
}

// The attributes of group (at path, for messages). A list or a value that cannot be read is kept
// as its error, which the views show in its place.
GroupAttributes readGroupAttributes(const H5::Group& group, const std::string& path);
