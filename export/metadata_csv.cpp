#include "export/metadata_csv.h"

#include <H5Cpp.h>

#include <QVariant>
#include <algorithm>
#include <set>

#include "import/attribute_value.h"
#include "export/csv_cell.h"
#include "export/save_file.h"
#include "common/orvik_error.h"

namespace {

struct NamedGroup {
    std::string label;
    std::string path;  // for messages
    H5::Group group;
    std::vector<std::string> attributes;  // sorted
};

H5::Group openGroup(const H5::H5Location& parent, const std::string& name, const std::string& path) {
    try {
        return parent.openGroup(name);
    } catch (const H5::Exception& e) {
        throw OrvikError("cannot open group: " + describeH5Exception(e), {}, path);
    }
}

NamedGroup namedGroup(std::string label, std::string path, H5::Group group) {
    NamedGroup entry{std::move(label), std::move(path), std::move(group), {}};
    try {
        entry.attributes = attributeNames(entry.group);
    } catch (const OrvikError& e) {
        throw e.withContext({}, entry.path);
    }
    return entry;
}

std::string writeSection(const std::vector<NamedGroup>& entries) {
    std::set<std::string> columns;
    for (const NamedGroup& entry : entries) columns.insert(entry.attributes.begin(), entry.attributes.end());

    std::string text;
    for (const std::string& column : columns) {
        text += ',';
        appendCsvCell(text, column);
    }
    text += "\r\n";
    for (const NamedGroup& entry : entries) {
        appendCsvCell(text, entry.label);
        for (const std::string& column : columns) {
            text += ',';
            if (!std::binary_search(entry.attributes.begin(), entry.attributes.end(), column)) continue;
            try {
                appendCsvCell(text, attributeToVariant(entry.group, column).toString().toUtf8());
            } catch (const OrvikError& e) {
                throw e.withContext({}, entry.path);
            }
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace

std::string channelLabel(const std::string& topLevelGroup, const std::string& channel, std::size_t listCount) {
    if (listCount <= 1) return channel;
    const std::size_t space = topLevelGroup.rfind(' ');
    const std::string lastWord = space == std::string::npos ? topLevelGroup : topLevelGroup.substr(space + 1);
    return lastWord + "!" + channel;
}

void writeMetadataCsv(const H5::H5File& file, const std::vector<std::string>& topLevelGroups,
                      const std::vector<std::vector<std::string>>& groupChannelLists, QIODevice& device) {
    std::vector<NamedGroup> groups;
    std::vector<NamedGroup> channels;
    const H5::Group root = openGroup(file, "/", "/");
    for (std::size_t i = 0; i < topLevelGroups.size(); ++i) {
        const std::string& name = topLevelGroups[i];
        const std::string path = "/" + name;
        groups.push_back(namedGroup(name, path, openGroup(root, name, path)));
        if (i >= groupChannelLists.size()) continue;
        for (const std::string& channel : groupChannelLists[i]) {
            const std::string channelPath = path + "/" + channel;
            channels.push_back(namedGroup(channelLabel(name, channel, groupChannelLists.size()), channelPath,
                                          openGroup(groups.back().group, channel, channelPath)));
        }
    }
    writeAll(device, writeSection(groups) + "\r\n" + writeSection(channels));
}
