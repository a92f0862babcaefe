// The sample table's view: Ctrl+C copies the selected cells, and the column commands of the
// table's context menu hide and show its columns.
#pragma once

#include <QObject>
#include <functional>

class DataSetModel;
class QTableView;

class SampleView : public QObject {
    Q_OBJECT
public:
    // guard runs a command and reports its failure to the user.
    SampleView(QTableView& view, const DataSetModel& model,
               std::function<void(const std::function<void()>&)> guard);

    // Puts the selected cells on the clipboard as tab-separated text.
    void copySelection();
    void hideSelectedColumns();
    void unhideAllColumns();

    QTableView& view() { return view_; }
    const QTableView& view() const { return view_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView& view_;
    const DataSetModel& model_;
    std::function<void(const std::function<void()>&)> guard_;
};
