// The sample table's view: Ctrl+C copies the selected cells, and the column commands of the
// table's context menu hide and show its columns. Numbers are right-aligned, and the Time column
// stays in view while the channels scroll sideways (a second view over the first column). A table
// read on demand is shown a window of rows at a time, with a scroll bar over the whole table beside
// the view; the window moves as the view scrolls near its ends, its selection with it.
#pragma once

#include <QObject>
#include <cstddef>
#include <functional>

class DataSetModel;
class QScrollBar;
class QTableView;

class SampleView : public QObject {
    Q_OBJECT
public:
    // guard runs a command and reports its failure to the user.
    SampleView(QTableView& view, DataSetModel& model, std::function<void(const std::function<void()>&)> guard);

    // Puts the selected cells on the clipboard as tab-separated text.
    void copySelection();
    void hideSelectedColumns();
    void unhideAllColumns();
    // The view was given the model again: the Time column is sized to its text.
    void modelChanged();
    // The view that keeps the Time column in place.
    QTableView& timeColumn() { return *frozen_; }
    // Beside the view while it shows a window of a longer table: the place of the first row shown
    // in the whole table (one step a row, or several for more rows than an int counts).
    QScrollBar* recordingBar() const { return bar_; }
    // Shows table row row at the top of the view, moving the window as needed.
    void scrollToTableRow(std::size_t row);
    // The table row shown at the top of the view.
    std::size_t topTableRow() const;

    QTableView& view() { return view_; }
    const QTableView& view() const { return view_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeTimeColumn();
    void setUpRecordingBar();
    void viewScrolled(int value);
    void moveWindowTo(std::size_t top);
    std::size_t barScale() const;

    QTableView& view_;
    QTableView* frozen_;  // child of the view
    QScrollBar* bar_ = nullptr;  // made for the first windowed table
    bool moving_ = false;        // while the window moves
    DataSetModel& model_;
    std::function<void(const std::function<void()>&)> guard_;
};
