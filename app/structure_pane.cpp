#include "app/structure_pane.h"

#include <H5Cpp.h>

#include <QCoreApplication>
#include <QTableWidget>
#include <QTreeWidgetItem>

#include "app/error_text.h"
#include "common/orvik_error.h"
#include "import/attribute_value.h"

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}

void appendRow(QTableWidget& table, const QString& name, const QString& value) {
    const int r = table.rowCount();
    table.insertRow(r);
    table.setItem(r, 0, new QTableWidgetItem(name));
    table.setItem(r, 1, new QTableWidgetItem(value));
}

// A child item names a group inside its parent's group, not one at the file's root.
H5::Group openItemGroup(const H5::H5File& file, const QTreeWidgetItem& item) {
    const std::string name = groupName(item);
    if (const QTreeWidgetItem* parent = item.parent()) {
        const std::string parentName = groupName(*parent);
        try {
            return file.openGroup(parentName).openGroup(name);
        } catch (const H5::Exception& e) {
            throw OrvikError("cannot open group: " + describeH5Exception(e), {},
                             "/" + parentName + "/" + name);
        }
    }
    try {
        return file.openGroup(name);
    } catch (const H5::Exception& e) {
        throw OrvikError("cannot open group: " + describeH5Exception(e), {}, "/" + name);
    }
}

}  // namespace

void setGroupName(QTreeWidgetItem& item, const std::string& name) {
    item.setText(0, QString::fromStdString(name));
    item.setData(0, Qt::UserRole, QByteArray::fromStdString(name));
}

std::string groupName(const QTreeWidgetItem& item) {
    const QVariant bytes = item.data(0, Qt::UserRole);
    return bytes.isValid() ? bytes.toByteArray().toStdString() : item.text(0).toStdString();
}

StructurePane::StructurePane(QTreeWidget& tree, QTableWidget& attributes)
    : tree_(tree), attributes_(attributes) {}

void StructurePane::showGroups(const std::vector<std::string>& topLevelGroups,
                               const std::vector<std::vector<std::string>>& channelLists) {
    tree_.clear();
    tree_.setColumnCount(1);
    for (std::size_t i = 0; i < topLevelGroups.size(); ++i) {
        auto* item = new QTreeWidgetItem(&tree_);
        setGroupName(*item, topLevelGroups[i]);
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

bool StructurePane::showAttributes(const QTreeWidgetItem* current, const H5::H5File* file) {
    QTableWidget& table = attributes_;
    table.clear();
    table.setRowCount(0);
    table.setColumnCount(2);
    if (!current || !file) return false;

    table.setHorizontalHeaderItem(0, new QTableWidgetItem(tr("Attribute")));
    table.setHorizontalHeaderItem(1, new QTableWidgetItem(tr("Value")));
    // A group or attribute that cannot be read says so in the table itself: a message box on
    // every change of selection would be worse than useless.
    try {
        const H5::Group group = openItemGroup(*file, *current);
        std::vector<std::string> names;
        try {
            names = attributeNames(group);
        } catch (const OrvikError& e) {
            appendRow(table, QString(), QString::fromStdString(e.reason()));
        }
        for (const std::string& name : names) {
            QString text;
            try {
                text = attributeToVariant(group, name).toString();
            } catch (...) {
                text = describeException(std::current_exception());
            }
            appendRow(table, QString::fromStdString(name), text);
        }
    } catch (...) {
        appendRow(table, QString(), describeException(std::current_exception()));
    }
    table.setCurrentCell(table.rowCount() - 1, table.columnCount() - 1);
    table.resizeColumnsToContents();
    table.setCurrentCell(0, 0);
    return true;
}
