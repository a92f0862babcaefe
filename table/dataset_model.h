// Qt table model over a recording's rows (its row source): column 0 is the time text, column c the
// channel c-1. Read-only; a new source resets it.
#pragma once

#include <QAbstractTableModel>
#include <algorithm>
#include <functional>
#include <memory>

#include "table/row_source.h"
#include "table/row_span.h"
#include "table/sample_table.h"

class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(QObject* parent = nullptr);
    ~DataSetModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The recording's rows the model shows (none at first).
    const std::shared_ptr<RowSource>& source() const { return source_; }
    const std::vector<std::string>& channelNames() const {
        static const std::vector<std::string> none;
        return source_ ? source_->channelNames() : none;
    }
    // Rows in the whole table (the view may show a window of them).
    std::size_t tableRows() const { return source_ ? source_->rowCount() : 0; }

    // Shows source's rows, a window of them at a time when there are more than windowRows()
    // (below). A cell that cannot be read (a recording read on demand whose reader has gone) is
    // shown empty, and readFailed is told once why.
    void setSource(std::shared_ptr<RowSource> source) {
        beginResetModel();
        source_ = std::move(source);
        failed_ = false;
        windowStart_ = 0;
        endResetModel();
    }
    // A finished table, held whole.
    void setTable(SampleTable&& table) { setSource(std::make_shared<RowSource>(std::move(table))); }

    // A table built here, value by value, and shown once finish() has merged it.
    void addValue(std::uint32_t seconds, std::uint32_t nanoseconds, const std::string& channel, float value) {
        building_.addValue(seconds, nanoseconds, channel, value);
    }
    void finish() {
        building_.finish();
        setTable(std::move(building_));
        building_ = SampleTable();
    }

    // A view gives every row a few bytes of its own, too many for hundreds of millions: a long
    // table is shown a window of at most windowRows() of its rows at a time, which the view moves
    // (moveWindow tells the view its cells changed).
    static constexpr int defaultWindowRows = 1 << 20;
    void setWindowRows(int rows) { windowRows_ = std::max(rows, 1); }
    bool windowed() const { return tableRows() > std::size_t(windowRows_); }
    RowWindow window() const {
        return windowed() ? RowWindow{windowStart_, std::size_t(windowRows_)} : RowWindow{};
    }
    void moveWindow(std::size_t start);
    std::function<void(const QString& message)> readFailed;

private:
    std::shared_ptr<RowSource> source_;
    SampleTable building_;
    mutable bool failed_ = false;
    int windowRows_ = defaultWindowRows;
    std::size_t windowStart_ = 0;
};
