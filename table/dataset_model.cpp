/*
 * Answers a view's questions from the row source. The view's row numbers count from the window's
 * start, so data adds windowStart_ to reach the table's row, and moving the window changes cell
 * contents but not the row count. Column 0 is the time, which shifts each channel up by one.
 */
#include "table/dataset_model.h"

#include "common/orvik_error.h"

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

DataSetModel::~DataSetModel() = default;

// A cell has no children: a valid parent gets no rows, as every view expects of a table.
int DataSetModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(std::min<std::size_t>(tableRows(), std::size_t(windowRows_)));
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(channelNames().size()) + 1;
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || !source_) return {};
    const std::size_t r = windowStart_ + static_cast<std::size_t>(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    // Equality passes because of the time column: with 5 channels, columns 0 to 5 are valid.
    if (r >= source_->rowCount() || column > source_->channelCount()) return {};
    try {
        if (column == 0) return QString::fromStdString(timeText(source_->row(r)));
        if (!source_->hasValue(r, column - 1)) return {};
        return QVariant(source_->value(r, column - 1));
    } catch (const OrvikError& e) {
        // failed_ is set only when a handler exists, so a failure before one is installed does not
        // use up the single report.
        if (!failed_ && readFailed) {
            failed_ = true;
            readFailed(QString::fromStdString(e.message()));
        }
        return {};
    }
}

void DataSetModel::moveWindow(std::size_t start) {
    if (!windowed()) return;
    // windowed() ensures more rows than the window holds, so this cannot wrap. With 3,000,000 rows
    // and a window of 1,048,576, the last start is 1,951,424.
    start = std::min(start, tableRows() - std::size_t(windowRows_));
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
