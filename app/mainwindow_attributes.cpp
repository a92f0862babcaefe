// The attribute table: refilled from the open file whenever the current tree item changes.
#include <H5Cpp.h>

#include <QTableWidget>
#include <QTreeWidgetItem>

#include "app/channel_summary_pane.h"
#include "app/error_text.h"
#include "app/mainwindow.h"
#include "import/attribute_value.h"
#include "common/orvik_error.h"
#include "ui_mainwindow.h"

namespace {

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
            throw OrvikError("cannot open group: " + describeH5Exception(e), {}, "/" + parentName + "/" + name);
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

void MainWindow::on_treeWidget_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    Q_UNUSED(previous);
    QTableWidget& table = *ui->properties;
    table.clear();
    table.setRowCount(0);
    table.setColumnCount(2);
    if (!current || !h5File) return;

    table.setHorizontalHeaderItem(0, new QTableWidgetItem(tr("Attribute")));
    table.setHorizontalHeaderItem(1, new QTableWidgetItem(tr("Value")));
    // A group or attribute that cannot be read says so in the table itself: a message box on
    // every change of selection would be worse than useless.
    try {
        const H5::Group group = openItemGroup(*h5File, *current);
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
    showChannelSummary(current);
}

void MainWindow::showChannelSummary(const QTreeWidgetItem* current) {
    const QTreeWidgetItem* group = current ? current->parent() : nullptr;
    if (!group) {
        summary->showSummary(nullptr);
        return;
    }
    const std::string path = "/" + groupName(*group) + "/" + groupName(*current);
    const bool shown = summary->isVisible();
    summary->showSummary(findChannelSummary(channelSummaries, path));
    // A pane that appears takes a narrow column, not the width its longest line asks for.
    if (!shown && summary->isVisible() && !summary->isFloating())
        resizeDocks({summary}, {fontMetrics().averageCharWidth() * 44}, Qt::Horizontal);
}
