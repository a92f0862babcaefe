/*
 * Fills a two-level tree with group names and a two-column table with one group's attributes, and
 * turns tree items into paths and back. Each item made here holds its name twice, as text for
 * display and as bytes under Qt::UserRole; paths are built from the bytes, so lookups in the tree
 * and in the recording don't depend on the text conversion. Tree and table are held by reference
 * and must outlive the pane. Nothing here reacts to a change of current item: showAttributes has
 * to be called for it.
 */
#include "app/structure_pane.h"

#include <QCoreApplication>
#include <QTableWidget>
#include <QTreeWidgetItem>

#include "common/orvik_error.h"
#include "import/recording.h"

namespace {

// These are free functions without a class's tr(), so the translation context is named here;
// strings are looked up under it.
QString tr(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}

void appendRow(QTableWidget& table, const QString& name, const QString& value) {
    const int r = table.rowCount();
    table.insertRow(r);
    table.setItem(r, 0, new QTableWidgetItem(name));
    table.setItem(r, 1, new QTableWidgetItem(value));
}

}  // namespace

void setGroupName(QTreeWidgetItem& item, const std::string& name) {
    item.setText(0, QString::fromStdString(name));
    item.setData(0, Qt::UserRole, QByteArray::fromStdString(name));
}

// An item without stored bytes falls back to its text. The test is isValid, not emptiness, so a
// stored empty name still counts as stored.
std::string groupName(const QTreeWidgetItem& item) {
    const QVariant bytes = item.data(0, Qt::UserRole);
    return bytes.isValid() ? bytes.toByteArray().toStdString() : item.text(0).toStdString();
}

StructurePane::StructurePane(QTreeWidget& tree, QTableWidget& attributes)
    : tree_(tree), attributes_(attributes) {}

void StructurePane::showGroups(const std::vector<std::string>& topLevelGroups,
                               const std::vector<std::vector<std::string>>& channelLists) {
    // Deletes the old items, so item pointers taken earlier dangle from here on.
    tree_.clear();
    tree_.setColumnCount(1);
    for (std::size_t i = 0; i < topLevelGroups.size(); ++i) {
        auto* item = new QTreeWidgetItem(&tree_);
        setGroupName(*item, topLevelGroups[i]);
        // The lists pair with the groups by index and may be fewer: with three groups and two
        // lists, the third group is shown without channels.
        if (i >= channelLists.size()) continue;
        for (const std::string& channel : channelLists[i]) {
            auto* child = new QTreeWidgetItem();
            setGroupName(*child, channel);
            item->addChild(child);
        }
    }
}

std::string StructurePane::channelPath(const QTreeWidgetItem* item) {
    const QTreeWidgetItem* group = item ? item->parent() : nullptr;
    if (!group) return {};
    return "/" + groupName(*group) + "/" + groupName(*item);
}

// Looks one parent up only, which suffices for the two levels showGroups builds: "c" under "g"
// gives "/g/c", and "g" itself "/g".
std::string StructurePane::groupPath(const QTreeWidgetItem& item) {
    const QTreeWidgetItem* parent = item.parent();
    return (parent ? "/" + groupName(*parent) : std::string()) + "/" + groupName(item);
}

QStringList StructurePane::groupLines() const {
    QStringList lines;
    for (int i = 0; i < tree_.topLevelItemCount(); ++i) {
        const QTreeWidgetItem& group = *tree_.topLevelItem(i);
        lines << group.text(0);
        for (int c = 0; c < group.childCount(); ++c) lines << "  " + group.child(c)->text(0);
    }
    return lines;
}

// Compares whole paths built from the items instead of splitting path; the first match in tree
// order wins.
QTreeWidgetItem* StructurePane::findGroup(const std::string& path) const {
    for (int i = 0; i < tree_.topLevelItemCount(); ++i) {
        QTreeWidgetItem* group = tree_.topLevelItem(i);
        if (groupPath(*group) == path) return group;
        for (int c = 0; c < group->childCount(); ++c)
            if (groupPath(*group->child(c)) == path) return group->child(c);
    }
    return nullptr;
}

bool StructurePane::selectGroup(const std::string& path) {
    QTreeWidgetItem* item = findGroup(path);
    if (!item) return false;
    tree_.setCurrentItem(item);
    return true;
}

void StructurePane::selectNothing() {
    tree_.setCurrentItem(nullptr);
}

std::vector<std::pair<QString, QString>> StructurePane::attributeRows() const {
    std::vector<std::pair<QString, QString>> rows;
    for (int r = 0; r < attributes_.rowCount(); ++r) {
        // A cell that was never set has a null item; it becomes an empty string, so the row still
        // counts.
        const QTableWidgetItem* name = attributes_.item(r, 0);
        const QTableWidgetItem* value = attributes_.item(r, 1);
        rows.emplace_back(name ? name->text() : QString(), value ? value->text() : QString());
    }
    return rows;
}

bool StructurePane::showAttributes(const QTreeWidgetItem* current, const RecordingContents* recording) {
    QTableWidget& table = attributes_;
    // clear() drops cells and headers but keeps the dimensions, so the rows are removed
    // separately.
    table.clear();
    table.setRowCount(0);
    table.setColumnCount(2);
    if (!current || !recording) return false;

    table.setHorizontalHeaderItem(0, new QTableWidgetItem(tr("Attribute")));
    table.setHorizontalHeaderItem(1, new QTableWidgetItem(tr("Value")));
    // What could not be read says so in the table itself: a message box on every change of
    // selection would be worse than useless.
    const std::string path = groupPath(*current);
    if (const GroupAttributes* group = recording->findAttributes(path)) {
        // A listing error takes the first row, under an empty name, and the attributes that were
        // read still follow it.
        if (group->listError) appendRow(table, QString(), QString::fromStdString(group->listError->reason()));
        for (const AttributeText& attribute : group->attributes)
            appendRow(table, QString::fromStdString(attribute.name),
                      QString::fromStdString(attribute.error ? attribute.error->message() : attribute.text));
    } else {
        // The error is built only for its message text and is not thrown.
        appendRow(table, QString(), QString::fromStdString(OrvikError("the recording has no such group", {}, path).message()));
    }
    // Without rows this asks for row -1, which leaves no cell current.
    table.setCurrentCell(table.rowCount() - 1, table.columnCount() - 1);
    table.resizeColumnsToContents();
    table.setCurrentCell(0, 0);
    return true;
}
