#include "table/dataset_model.h"

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

DataSetModel::~DataSetModel() = default;

// A cell has no children: a valid parent gets no rows, as every view expects of a table.
int DataSetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(table_.rowCount());
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(table_.channelCount()) + 1;
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const auto r = static_cast<std::size_t>(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    if (r >= table_.rowCount() || column > table_.channelCount()) return {};
    if (column == 0) return QString::fromStdString(timeText(table_.row(r)));
    if (!table_.hasValue(r, column - 1)) return {};
    return QVariant(table_.value(r, column - 1));
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section < 0 || static_cast<std::size_t>(section) > table_.channelCount()) return {};
    if (section == 0) return QStringLiteral("Time");
    return QString::fromStdString(table_.channelNames()[static_cast<std::size_t>(section) - 1]);
}
