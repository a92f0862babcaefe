// The cursor readout as a panel of the window beside the plot: shown while the cursor is on, as
// wide as its texts, scrolling where the graphs are more than its height holds. Below the values
// at the cursors, a table of each shown channel's exact statistics between cursors A and B
// (cursor_statistics.h), taken again shortly after the cursors stop moving.
#pragma once

#include <QDockWidget>
#include <functional>
#include <vector>

#include "plot/cursor_statistics.h"

class QAction;
class QLabel;
class QMainWindow;
class QScrollArea;
class QTableWidget;
class QTimer;
class PlotCursor;

class CursorReadoutDock : public QDockWidget {
    Q_OBJECT
public:
    // The statistics of the shown channels between two keys (throws OrvikError when rows cannot
    // be read).
    using Statistics = std::function<std::vector<ChannelStatistics>(double a, double b)>;

    // toggle is the Cursor Readout entry: the panel follows it, and closing the panel unchecks it.
    CursorReadoutDock(QMainWindow& window, PlotCursor& cursor, QAction& toggle, Statistics statistics = {});

    // Takes the statistics for the cursors' places now (as the timer does once they rest).
    void refreshStatistics();
    const QTableWidget& statisticsTable() const { return *table_; }
    QString statisticsNote() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction& toggle_;
    PlotCursor& cursor_;
    Statistics statistics_;
    QScrollArea* area_;
    QLabel* note_;
    QTableWidget* table_;
    QTimer* rest_;
};
