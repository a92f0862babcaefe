// The left column's upper half and its table: the recording's groups as a two-level tree, and the
// attributes of the group that is current, as the import read them.
#pragma once

#include <string>
#include <vector>

class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
struct RecordingContents;

// A tree item shows a group's name as text, which cannot hold every byte string (a name that is
// not UTF-8 comes back changed); the name's bytes travel with the item.
void setGroupName(QTreeWidgetItem& item, const std::string& name);
std::string groupName(const QTreeWidgetItem& item);

class StructurePane {
public:
    StructurePane(QTreeWidget& tree, QTableWidget& attributes);

    // Fills the tree: each top-level group with its channel groups, in the order given.
    void showGroups(const std::vector<std::string>& topLevelGroups,
                    const std::vector<std::vector<std::string>>& channelLists);
    // Refills the attribute table for current from the recording's attributes. A list or value
    // that could not be read says so in the table itself. False, with the table empty, when there
    // is no item or no recording.
    bool showAttributes(const QTreeWidgetItem* current, const RecordingContents* recording);
    // "/group/channel" of a channel item; empty for a top-level item or none.
    static std::string channelPath(const QTreeWidgetItem* item);
    // "/group" or "/group/channel" of an item.
    static std::string groupPath(const QTreeWidgetItem& item);

private:
    QTreeWidget& tree_;
    QTableWidget& attributes_;
};
