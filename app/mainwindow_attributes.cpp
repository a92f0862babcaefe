// The attribute table: refilled from the open file whenever the current tree item changes.
#include <H5Cpp.h>

#include <QTableWidget>
#include <QTreeWidgetItem>

#include "app/error_text.h"
#include "app/mainwindow.h"
#include "export/attribute_value.h"
#include "import/orvik_error.h"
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
    const std::string name = item.text(0).toStdString();
    if (const QTreeWidgetItem* parent = item.parent()) {
        const std::string parentName = parent->text(0).toStdString();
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
}
