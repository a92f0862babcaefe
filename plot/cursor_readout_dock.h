// The cursor readout as a panel of the window beside the plot: shown while the cursor is on, as
// wide as its texts, scrolling where the graphs are more than its height holds.
#pragma once

#include <QDockWidget>

class QAction;
class QMainWindow;
class QScrollArea;
class PlotCursor;

class CursorReadoutDock : public QDockWidget {
    Q_OBJECT
public:
    // toggle is the Cursor Readout entry: the panel follows it, and closing the panel unchecks it.
    CursorReadoutDock(QMainWindow& window, PlotCursor& cursor, QAction& toggle);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction& toggle_;
    QScrollArea* area_;
};
