// The sample table's view: Ctrl+C copies the selected cells, and the column commands of the
// table's context menu hide and show its columns. Numbers are right-aligned, and the Time column
// stays in view while the channels scroll sideways (a second view over the first column).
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
    // The view was given the model again: the Time column is sized to its text.
    void modelChanged();
    // The view that keeps the Time column in place.
    QTableView& timeColumn() { return *frozen_; }

    QTableView& view() { return view_; }
    const QTableView& view() const { return view_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeTimeColumn();

    QTableView& view_;
    QTableView* frozen_;  // child of the view
    const DataSetModel& model_;
    std::function<void(const std::function<void()>&)> guard_;
};
