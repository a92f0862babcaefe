#include "table/dataset_model.h"

#include "common/orvik_error.h"

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

DataSetModel::~DataSetModel() = default;

namespace {

template <class Table>
QVariant cell(const Table& table, std::size_t r, std::size_t column) {
    if (r >= table.rowCount() || column > table.channelCount()) return {};
    if (column == 0) return QString::fromStdString(timeText(table.row(r)));
    if (!table.hasValue(r, column - 1)) return {};
    return QVariant(table.value(r, column - 1));
}

}  // namespace

// A cell has no children: a valid parent gets no rows, as every view expects of a table.
int DataSetModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    if (paged_) return static_cast<int>(std::min<std::size_t>(paged_->rowCount(), std::size_t(windowRows_)));
    return static_cast<int>(table_.rowCount());
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(channelNames().size()) + 1;
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const auto r = static_cast<std::size_t>(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    if (!paged_) return cell(table_, r, column);
    try {
        return cell(*paged_, windowStart_ + r, column);
    } catch (const OrvikError& e) {
        if (!failed_ && readFailed) {
            failed_ = true;
            readFailed(QString::fromStdString(e.message()));
        }
        return {};
    }
}

void DataSetModel::moveWindow(std::size_t start) {
    if (!windowed()) return;
    start = std::min(start, paged_->rowCount() - std::size_t(windowRows_));
    if (start == windowStart_) return;
    windowStart_ = start;
    emit dataChanged(index(0, 0), index(windowRows_ - 1, columnCount() - 1));
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    const std::vector<std::string>& names = channelNames();
    if (section < 0 || static_cast<std::size_t>(section) > names.size()) return {};
    if (section == 0) return QStringLiteral("Time");
    return QString::fromStdString(names[static_cast<std::size_t>(section) - 1]);
}
