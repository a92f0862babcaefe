/*
 * Turns a recording's attributes into two CSV tables, one for the top-level groups and one for
 * their channel groups. Groups are looked up by path and paired with a label, then each table
 * takes the union of its groups' attribute names as columns and writes one line per group. The
 * whole text is built before the device gets a byte, so an attribute that could not be read throws
 * with nothing written.
 */
#include "export/metadata_csv.h"

#include <QVariant>
#include <algorithm>
#include <set>

#include "export/csv_cell.h"
#include "export/save_file.h"
#include "common/orvik_error.h"

namespace {

struct NamedGroup {
    std::string label;
    const GroupAttributes* group;
};

// The result points into recording, which must outlive it. A group whose attribute list failed to
// read is refused here, so it cannot pass for a group without attributes.
NamedGroup namedGroup(std::string label, const RecordingContents& recording, const std::string& path) {
    const GroupAttributes* group = recording.findAttributes(path);
    if (!group) throw OrvikError("the recording has no such group", {}, path);
    if (group->listError) throw group->listError->withContext({}, path);
    return {std::move(label), group};
}

std::string writeSection(const std::vector<NamedGroup>& entries) {
    std::set<std::string> columns;
    for (const NamedGroup& entry : entries)
        for (const AttributeText& attribute : entry.group->attributes) columns.insert(attribute.name);

    std::string text;
    for (const std::string& column : columns) {
        text += ',';
        appendCsvCell(text, column);
    }
    text += "\r\n";
    for (const NamedGroup& entry : entries) {
        appendCsvCell(text, entry.label);
        // Both are in increasing byte order: one pass over the group's attributes.
        auto attribute = entry.group->attributes.begin();
        const auto end = entry.group->attributes.end();
        for (const std::string& column : columns) {
            text += ',';
            while (attribute != end && attribute->name < column) ++attribute;
            // A column this group lacks keeps its comma and stays empty: with columns a and b, a
            // group holding only b gives "label,,text".
            if (attribute == end || attribute->name != column) continue;
            if (attribute->error) throw attribute->error->withContext({}, entry.group->path);
            appendCsvCell(text, attribute->text);
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace

// With two lists, channel "C1" of group "Run 2" becomes "2!C1"; a group name without a space is
// used whole.
std::string channelLabel(const std::string& topLevelGroup, const std::string& channel, std::size_t listCount) {
    if (listCount <= 1) return channel;
    const std::size_t space = topLevelGroup.rfind(' ');
    const std::string lastWord = space == std::string::npos ? topLevelGroup : topLevelGroup.substr(space + 1);
    return lastWord + "!" + channel;
}

void writeMetadataCsv(const RecordingContents& recording, QIODevice& device) {
    std::vector<NamedGroup> groups;
    std::vector<NamedGroup> channels;
    const auto& lists = recording.groupChannelLists;
    for (std::size_t i = 0; i < recording.topLevelGroups.size(); ++i) {
        const std::string& name = recording.topLevelGroups[i];
        const std::string path = "/" + name;
        groups.push_back(namedGroup(name, recording, path));
        // A group past the end of the channel lists still has its line in the first section.
        if (i >= lists.size()) continue;
        for (const std::string& channel : lists[i])
            channels.push_back(namedGroup(channelLabel(name, channel, lists.size()), recording, path + "/" + channel));
    }
    writeAll(device, writeSection(groups) + "\r\n" + writeSection(channels));
}
