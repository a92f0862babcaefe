// The left column's upper half and its table: the recording's groups as a two-level tree, and the
// attributes of the group that is current, as the import read them.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <utility>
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

    // The tree as lines of text: each top-level group, then its channel groups indented by two
    // spaces.
    QStringList groupLines() const;
    // The item whose groupPath is path (the names' own bytes); null when the tree has none.
    QTreeWidgetItem* findGroup(const std::string& path) const;
    // Makes the item of path current, as choosing it in the tree does, which shows its attributes.
    // False, with the current item unchanged, when the tree has no such item.
    bool selectGroup(const std::string& path);
    // Leaves no item current, which empties the attribute table.
    void selectNothing();
    // The attribute table's rows as (name, value), top to bottom.
    std::vector<std::pair<QString, QString>> attributeRows() const;

    const QTreeWidget& tree() const { return tree_; }
    const QTableWidget& attributeTable() const { return attributes_; }

private:
    QTreeWidget& tree_;
    QTableWidget& attributes_;
};
