// Qt table model over the sample table: column 0 is the time text, column c the channel c-1.
// Read-only; it sends no change notifications, so a view sees a new table only when it is given
// the model again.
#pragma once

#include <QAbstractTableModel>
#include <algorithm>
#include <functional>
#include <memory>

#include "table/paged_table.h"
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

    // The table behind the model. Change it only while no view shows the model.
    SampleTable& table() { return table_; }
    const SampleTable& table() const { return table_; }
    const std::vector<std::string>& channelNames() const {
        return paged_ ? paged_->channelNames() : table_.channelNames();
    }

    // The building operations, forwarded to the table; finish() merges them.
    void addValue(std::uint32_t seconds, std::uint32_t nanoseconds, const std::string& channel, float value) {
        table_.addValue(seconds, nanoseconds, channel, value);
    }
    void addFloatSamples(std::uint32_t seconds, std::uint32_t nanoseconds, const std::string& channel, double rate,
                         const float* samples, std::int32_t count) {
        table_.addFloatSamples(seconds, nanoseconds, channel, rate, samples, count);
    }
    void addScaledIntSamples(std::uint32_t seconds, std::uint32_t nanoseconds, const std::string& channel,
                             double rate, std::int32_t shift, const std::int32_t* samples, std::int32_t count) {
        table_.addScaledIntSamples(seconds, nanoseconds, channel, rate, shift, samples, count);
    }
    void finish() { table_.finish(); }
    void clear() { table_.clear(); }

    // Replaces the whole table (a finished one) at once.
    void setTable(SampleTable&& table) {
        beginResetModel();
        table_ = std::move(table);
        paged_.reset();
        endResetModel();
    }
    // A recording too large to hold: the model reads its cells through paged instead, a window
    // of its rows at a time (below). A cell that cannot be read is shown empty, and readFailed is
    // told once why.
    void setPaged(std::shared_ptr<PagedTable> paged) {
        beginResetModel();
        table_.clear();
        paged_ = std::move(paged);
        failed_ = false;
        windowStart_ = 0;
        endResetModel();
    }
    const std::shared_ptr<PagedTable>& paged() const { return paged_; }

    // A view gives every row a few bytes of its own, too many for hundreds of millions: a table
    // read on demand shows a window of at most windowRows() of its rows, which the view moves
    // (moveWindow tells the view its cells changed).
    static constexpr int defaultWindowRows = 1 << 20;
    void setWindowRows(int rows) { windowRows_ = std::max(rows, 1); }
    bool windowed() const { return paged_ && paged_->rowCount() > std::size_t(windowRows_); }
    RowWindow window() const {
        return windowed() ? RowWindow{windowStart_, std::size_t(windowRows_)} : RowWindow{};
    }
    void moveWindow(std::size_t start);
    std::function<void(const QString& message)> readFailed;

private:
    SampleTable table_;
    std::shared_ptr<PagedTable> paged_;
    mutable bool failed_ = false;
    int windowRows_ = defaultWindowRows;
    std::size_t windowStart_ = 0;
};
