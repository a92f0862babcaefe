// The Plot menu's reading aids: the choice of time axis (absolute seconds, seconds from the first
// plotted time stamp, UTC date and time) and the measuring cursors. Keeps the last plot command
// so that a change of axis draws the same points again.
#pragma once

#include <qcustomplot.h>

#include <QItemSelection>
#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>

#include "table/row_span.h"
#include "table/sample_table.h"

class QAction;
class QActionGroup;
class QMenu;
class PlotCursor;

enum class TimeAxisMode { AbsoluteSeconds, RelativeToStart, DateAndTime };

class PlotTools : public QObject {
    Q_OBJECT
public:
    struct Command {
        bool selectedOnly = false;
        QItemSelection selection;
        RowWindow window;  // the table rows the selection's rows stood for
    };

    // Adds its entries to the end of plotMenu after a separator; the actions belong to owner.
    // redraw runs the last plot command again.
    PlotTools(QObject& owner, QMenu& plotMenu, QCustomPlot& plot, std::function<void()> redraw);

    TimeAxisMode timeAxisMode() const { return mode_; }
    // As choosing the entry in the menu: a shown plot is drawn again on the new axis, showing the
    // same stretch of time it showed.
    void setTimeAxisMode(TimeAxisMode mode);

    void remember(Command command) { last_ = std::move(command); }
    // The table changed: there is no plot to draw again.
    void forget() { last_.reset(); }
    const std::optional<Command>& lastCommand() const { return last_; }

    // Called by the plot builder once it has made the graphs: sets the axis for the mode, given
    // the first plotted time stamp (none when nothing was plotted).
    void plotted(const std::optional<SampleRow>& origin);

    // A key as the cursor readout shows it, and a difference of keys; resolution is the key span
    // of one pixel.
    QString timeText(double key, double resolution) const;
    static QString durationText(double seconds, double resolution);

    QMenu& timeAxisMenu() const { return *axisMenu_; }
    QAction& modeAction(TimeAxisMode mode) const;
    QAction& cursorAction() const { return *cursorAction_; }
    PlotCursor& cursor() const { return *cursor_; }

private:
    QCustomPlot& plot_;
    std::function<void()> redraw_;
    TimeAxisMode mode_ = TimeAxisMode::AbsoluteSeconds;
    std::optional<std::int64_t> origin_;
    std::optional<Command> last_;
    QCPRange fittedKeys_, fittedValues_;  // the axes as the last command left them
    int ticksFitted_ = 0;                 // the axis width the time ticks were last fitted to
    QMenu* axisMenu_;
    QActionGroup* modes_;
    QAction* cursorAction_;
    PlotCursor* cursor_;
};
