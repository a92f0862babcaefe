// The plot's measuring cursors: a vertical line that follows the mouse over the plot, a second one
// a click leaves in place, and a readout of the time under them and of every graph's value at its
// last sample at or before that time. Stacked panels share the time axis: the mouse places the
// cursors from any of them, and each draws both lines. Costs a binary search per graph and a redraw
// of its own layer per mouse move, whatever the number of points.
#pragma once

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QCustomPlot;
class QCPAxisRect;
class QCPGraph;
class QCPItemStraightLine;
class QCPLayer;
class QWidget;
class QScrollArea;
class CursorReadout;

// Value of a graph's last point at or before key; none before its first point.
std::optional<double> valueAtOrBefore(const QCPGraph& graph, double key);

class PlotCursor : public QObject {
    Q_OBJECT
public:
    // How a key reads as a time, and a difference of keys as a duration; resolution is the key
    // span of one pixel, so texts carry no more digits than the mouse can place.
    struct TimeTexts {
        std::function<QString(double key, double resolution)> time;
        std::function<QString(double seconds, double resolution)> duration;
    };

    // One line of the readout: a label ("Time" or a graph's name), the graph's colour (invalid for
    // the time line), and the cells: the value under the following cursor, or with a fixed cursor
    // the values at A (fixed), B (following) and B - A.
    struct Row {
        QString label;
        QColor colour;
        QStringList cells;
        bool operator==(const Row& o) const {
            return label == o.label && colour == o.colour && cells == o.cells;
        }
    };

    PlotCursor(QCustomPlot& plot, TimeTexts texts);
    ~PlotCursor() override;

    void setEnabled(bool on);
    bool isEnabled() const { return enabled_; }

    // What a mouse move to key, a click at key and Esc do.
    void follow(double key);
    void click(double key);
    void clearFixed();
    // Forgets both cursors: the graphs or their keys have changed.
    void reset();
    // Keeps both cursors where they are after the plot's panels or graphs were made anew: every
    // panel gets its lines again and the rows are read from the new graphs.
    void refresh() { update(); }

    // Where the values come from when the graphs hold fewer points than their channels (graph
    // index, key: the value of the channel's last sample at or before key); empty: the graphs.
    using ValueSource = std::function<std::optional<double>(int graph, double key)>;
    void setValueSource(ValueSource values) { values_ = std::move(values); }

    std::optional<double> followingKey() const { return following_; }
    std::optional<double> fixedKey() const { return fixed_; }
    const std::vector<Row>& rows() const { return rows_; }
    // The panel that shows the rows: over the plot's top right corner, or where dockReadout put it.
    QWidget& readout() const;
    // Hands the panel to area (a panel of the window beside the plot), where it is never clipped.
    void dockReadout(QScrollArea& area);
    const TimeTexts& timeTexts() const { return texts_; }

signals:
    // Either cursor moved, was placed or went away, the cursors were switched on or off, or the
    // graphs changed.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The cursor lines of one panel.
    struct Lines {
        QPointer<QCPAxisRect> panel;
        QCPItemStraightLine* following;
        QCPItemStraightLine* fixed;
    };

    void update();
    void placeReadout();
    // Gives every panel of the plot its lines, and drops the lines of panels that are gone.
    void linesForPanels();
    QCPItemStraightLine* makeLine(QCPAxisRect& panel, const QColor& colour, Qt::PenStyle style);

    QCustomPlot& plot_;
    TimeTexts texts_;
    ValueSource values_;
    bool enabled_ = false;
    bool docked_ = false;
    bool trackedBefore_ = false;
    Qt::FocusPolicy focusBefore_ = Qt::NoFocus;
    QCPLayer* layer_ = nullptr;
    std::vector<Lines> lines_;  // per panel, top to bottom
    CursorReadout* readout_;
    std::optional<double> following_;
    std::optional<double> fixed_;
    std::optional<QPoint> pressedAt_;
    std::vector<Row> rows_;
};
