// Ways around a plot beyond dragging and the wheel: the wheel over an axis or with Ctrl zooms one
// axis alone, Shift and a drag zooms to a box, a double-click or Home fits every shown graph, and
// the picture can be saved (PNG, PDF) or copied. A click on a legend entry hides its graph, a
// second shows it again.
#pragma once

#include <QByteArray>
#include <QObject>

class QAction;
class QCustomPlot;
class QCPGraph;
class QMenu;

// Shows or hides a graph as a legend click does: its legend entry turns grey while it is hidden.
// Does not replot.
void setGraphShown(QCPGraph& graph, bool shown);

class PlotNavigation : public QObject {
    Q_OBJECT
public:
    // Adds Fit All, Save Image... and Copy Image to the end of plotMenu; the actions belong to owner.
    // Save Image... is the caller's to connect: the file is written as the exports write theirs.
    PlotNavigation(QObject& owner, QMenu& plotMenu, QCustomPlot& plot);

    // Sets both axes to take in every visible graph and draws the plot.
    void fitAll();
    // The plot as it is shown, as the bytes of a PDF file for the suffix "pdf", of a PNG image
    // otherwise. Throws OrvikError when it cannot be drawn.
    QByteArray image(const QString& suffix);
    void copyImage();
    // Hides a shown graph, shows a hidden one; its legend entry turns grey while it is hidden.
    void toggleGraph(QCPGraph& graph);

    QAction& fitAction() const { return *fit_; }
    QAction& saveAction() const { return *save_; }
    QAction& copyAction() const { return *copy_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCustomPlot& plot_;
    QAction* fit_;
    QAction* save_;
    QAction* copy_;
    bool dragging_ = false;  // a plain drag with the left button is moving the plot
};
