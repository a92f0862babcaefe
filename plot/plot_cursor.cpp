/*
 * Turns mouse and key events on a plot into up to two marked times and shows the graphs' values
 * there. The plot's events arrive through an event filter, which sets or clears the two optional
 * keys. Those changes end in update(), which moves the lines in each panel, rebuilds the rows from
 * the graphs and hands them to the readout widget for measuring and painting. The line items exist
 * only after the first switch-on has made their layer, and they are made anew when the set of
 * panels changes. Replots of the plot also check the panels and put the readout back in its
 * corner.
 */
#include "plot/plot_cursor.h"

#include <qcustomplot.h>

#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <algorithm>

namespace {

const char* const layerName = "cursor";

// Moves within this many pixels between press and release make a click, not a drag.
constexpr int clickSlack = 3;

// An absent value gives an empty text, so its cell still takes its place in the grid.
QString valueText(const std::optional<double>& v) {
    // As the table shows a value: six significant digits in the shortest form.
    return v ? QLocale().toString(*v, 'g', 6) : QString();
}

}  // namespace

// The readout panel: a grid of short texts painted directly. A rich-text label would lay out a
// text table on every mouse move, which costs milliseconds; this measures a few strings.
class CursorReadout : public QWidget {
public:
    explicit CursorReadout(QWidget* parent) : QWidget(parent) {
        setObjectName("cursorReadout");
        // The panel lies over the plot, so mouse events must pass through it for the cursor to
        // keep following beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

    // Measures each column by its widest text and sizes the widget to fit. paintEvent relies on
    // the widths kept here, so header, rows and widths change together.
    void setRows(const QStringList& header, const std::vector<PlotCursor::Row>& rows) {
        header_ = header;
        rows_ = rows;
        const QFontMetrics metrics(font());
        // The first row sets the number of columns, one label plus its cells; cells beyond that in
        // later rows are neither measured nor drawn.
        const int columns = 1 + (rows_.empty() ? 0 : rows_.front().cells.size());
        widths_.assign(std::size_t(columns), 0);
        const auto widen = [&](int column, const QString& text) {
            widths_[std::size_t(column)] =
                std::max(widths_[std::size_t(column)], metrics.horizontalAdvance(text));
        };
        for (int c = 0; c < header_.size() && c < columns; ++c) widen(c, header_[c]);
        for (const PlotCursor::Row& row : rows_) {
            widen(0, row.label);
            for (int c = 0; c < row.cells.size() && c + 1 < columns; ++c) widen(c + 1, row.cells[c]);
        }
        // The label column also holds the colour swatch and half a gap, 8 + 6 = 14 pixels.
        widths_[0] += swatch + gap / 2;
        // With widths 60 and 40 this comes to 10 for the margins, 100 for the columns and 12 for
        // the one gap: 122 pixels.
        int width = 2 * margin;
        for (const int w : widths_) width += w;
        width += gap * (columns - 1);
        const int lines = int(rows_.size()) + (header_.isEmpty() ? 0 : 1);
        resize(width, 2 * margin + lines * metrics.height());
        // New texts can leave the size unchanged, and then the resize alone would cause no
        // repaint.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(255, 255, 255, 230));
        painter.setPen(QColor(160, 160, 160));
        // An outline one pixel wide is drawn on the far side of its rectangle, so without the
        // adjustment the right and bottom edges would fall outside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        const QFontMetrics metrics(font());
        int y = margin;
        const auto line = [&](const QString& label, const QColor& colour, const QStringList& cells,
                              bool bold) {
            QFont f = font();
            f.setBold(bold);
            painter.setFont(f);
            int x = margin;
            // The header and the time row pass an invalid colour: they get no swatch, but their
            // labels stay indented in line with the others.
            if (colour.isValid())
                painter.fillRect(x, y + (metrics.height() - swatch) / 2, swatch, swatch, colour);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(QRect(x + swatch + gap / 2, y, widths_[0], metrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, label);
            x += widths_[0] + gap;
            for (int c = 0; c < cells.size() && std::size_t(c + 1) < widths_.size(); ++c) {
                const int w = widths_[std::size_t(c + 1)];
                painter.drawText(QRect(x, y, w, metrics.height()), Qt::AlignRight | Qt::AlignVCenter,
                                 cells[c]);
                x += w + gap;
            }
            y += metrics.height();
        };
        // The header's first entry stands for the label column, which is drawn empty here; the
        // remaining entries go over the cells.
        if (!header_.isEmpty()) line(QString(), QColor(), header_.mid(1), true);
        for (const PlotCursor::Row& row : rows_) line(row.label, row.colour, row.cells, false);
    }

private:
    static constexpr int margin = 5;
    static constexpr int gap = 12;
    static constexpr int swatch = 8;
    QStringList header_;
    std::vector<PlotCursor::Row> rows_;
    std::vector<int> widths_;
};

// Relies on the container being sorted by key. The search finds the first point after key, and the
// one before it is the answer: with keys 1, 2, 2, 5, key 2 gives the second of the equal points,
// key 9 the last point and key 0.5 none.
std::optional<double> valueAtOrBefore(const QCPGraph& graph, double key) {
    const QSharedPointer<QCPGraphDataContainer> data = graph.data();
    const auto after = std::upper_bound(data->constBegin(), data->constEnd(), key,
                                        [](double k, const QCPGraphData& point) { return k < point.key; });
    if (after == data->constBegin()) return std::nullopt;
    return (after - 1)->value;
}

// Both this object and the readout are children of the plot, which deletes them with itself.
PlotCursor::PlotCursor(QCustomPlot& plot, TimeTexts texts)
    : QObject(&plot), plot_(plot), texts_(std::move(texts)), readout_(new CursorReadout(&plot)) {
    connect(&plot_, &QCustomPlot::afterReplot, this, &PlotCursor::placeReadout);
    // Panels come and go with each plot; a line must not outlive its panel's axes into a replot.
    connect(&plot_, &QCustomPlot::beforeReplot, this, &PlotCursor::linesForPanels);
}

PlotCursor::~PlotCursor() = default;

QWidget& PlotCursor::readout() const {
    return *readout_;
}

void PlotCursor::dockReadout(QScrollArea& area) {
    // The readout sizes itself in setRows, so the area must scroll it rather than stretch it. From
    // here on the area owns the widget and placeReadout leaves its position alone.
    area.setWidgetResizable(false);
    area.setWidget(readout_);
    docked_ = true;
}

// Builds a vertical line from two points that share a time. Their heights are fractions of the
// panel, so the line spans it whatever the value axis shows. It starts hidden, until update()
// gives it a key.
QCPItemStraightLine* PlotCursor::makeLine(QCPAxisRect& panel, const QColor& colour, Qt::PenStyle style) {
    auto* line = new QCPItemStraightLine(&plot_);
    line->setLayer(layer_);
    line->setPen(QPen(colour, 1, style));
    line->setSelectable(false);
    line->setClipAxisRect(&panel);
    for (QCPItemPosition* p : {line->point1, line->point2}) {
        p->setAxes(panel.axis(QCPAxis::atBottom), panel.axis(QCPAxis::atLeft));
        p->setAxisRect(&panel);
        p->setTypeX(QCPItemPosition::ptPlotCoords);
        p->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    line->setVisible(false);
    return line;
}

void PlotCursor::linesForPanels() {
    if (!layer_) return;
    const QList<QCPAxisRect*> panels = plot_.axisRects();
    // A destroyed panel leaves a null pointer here, which matches no present panel, so its lines
    // are replaced. A different number or order of panels counts as a change too.
    const bool same = std::equal(lines_.begin(), lines_.end(), panels.begin(), panels.end(),
                                 [](const Lines& lines, QCPAxisRect* panel) { return lines.panel == panel; });
    if (same) return;
    for (const Lines& lines : lines_) {
        plot_.removeItem(lines.following);
        plot_.removeItem(lines.fixed);
    }
    lines_.clear();
    for (QCPAxisRect* panel : panels) {
        // The fixed line first, so that the following one is drawn over it.
        QCPItemStraightLine* fixed = makeLine(*panel, QColor(200, 30, 30), Qt::SolidLine);
        lines_.push_back({panel, makeLine(*panel, QColor(40, 40, 40), Qt::DashLine), fixed});
    }
}

void PlotCursor::setEnabled(bool on) {
    // Without this return, a second switch-on would save the cursor's own tracking and focus
    // settings as the ones to restore.
    if (on == enabled_) return;
    enabled_ = on;
    if (on) {
        if (!layer_) {
            // A buffered layer of its own: moving a cursor redraws this layer, not the graphs.
            plot_.addLayer(layerName, plot_.layer("main"), QCustomPlot::limAbove);
            layer_ = plot_.layer(layerName);
            layer_->setMode(QCPLayer::lmBuffered);
        }
        trackedBefore_ = plot_.hasMouseTracking();
        focusBefore_ = plot_.focusPolicy();
        plot_.setMouseTracking(true);
        // A plot that takes no focus would never receive the Esc key; any other policy is left as
        // it is.
        if (focusBefore_ == Qt::NoFocus) plot_.setFocusPolicy(Qt::ClickFocus);
        plot_.installEventFilter(this);
    } else {
        plot_.removeEventFilter(this);
        plot_.setMouseTracking(trackedBefore_);
        plot_.setFocusPolicy(focusBefore_);
        // With both keys gone, the update below hides the lines and the readout.
        following_.reset();
        fixed_.reset();
        pressedAt_.reset();
    }
    update();
}

void PlotCursor::follow(double key) {
    following_ = key;
    update();
}

// A click toggles: with no fixed line, one at 3 places it there; the next, even at 7, removes it
// instead of moving it.
void PlotCursor::click(double key) {
    if (fixed_)
        fixed_.reset();
    else
        fixed_ = key;
    update();
}

void PlotCursor::clearFixed() {
    fixed_.reset();
    update();
}

void PlotCursor::reset() {
    following_.reset();
    fixed_.reset();
    update();
}

// Watches events without consuming them, so dragging and zooming still work. Only an Esc that
// removes a fixed line is kept from the plot.
bool PlotCursor::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &plot_) return false;
    // The time under the mouse in whichever panel it is over.
    const auto keyAt = [this](const QPoint& pos) -> std::optional<double> {
        const QCPAxisRect* panel = plot_.axisRectAt(pos);
        // A panel's outer area includes its axis labels; only the inner rectangle counts as a
        // place in time.
        if (!panel || !panel->rect().contains(pos)) return std::nullopt;
        return panel->axis(QCPAxis::atBottom)->pixelToCoord(pos.x());
    };
    switch (event->type()) {
        case QEvent::MouseMove: {
            const auto* e = static_cast<QMouseEvent*>(event);
            if (const auto key = keyAt(e->pos())) follow(*key);
            break;
        }
        case QEvent::MouseButtonPress: {
            const auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) pressedAt_ = e->pos();
            break;
        }
        case QEvent::MouseButtonRelease: {
            const auto* e = static_cast<QMouseEvent*>(event);
            // The distance is horizontal plus vertical: pressed at (100, 50), a release at (102,
            // 51) is 3 away and clicks, one at (102, 52) is 4 away and does not.
            if (e->button() == Qt::LeftButton && pressedAt_ &&
                (e->pos() - *pressedAt_).manhattanLength() <= clickSlack)
                if (const auto key = keyAt(e->pos())) click(*key);
            pressedAt_.reset();
            break;
        }
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && fixed_) {
                clearFixed();
                return true;
            }
            break;
        case QEvent::Resize:
            placeReadout();
            break;
        default:
            break;
    }
    return false;
}

// Every change of a cursor ends here. The rows are emptied first and stay empty when no cursor is
// shown, which also makes placeReadout do nothing.
void PlotCursor::update() {
    rows_.clear();
    const bool shown = enabled_ && (following_ || fixed_);
    if (layer_) {
        linesForPanels();
        const auto place = [this](QCPItemStraightLine& line, const std::optional<double>& key) {
            line.setVisible(enabled_ && key.has_value());
            if (!key) return;
            line.point1->setCoords(*key, 0);
            line.point2->setCoords(*key, 1);
        };
        for (const Lines& lines : lines_) {
            place(*lines.following, following_);
            place(*lines.fixed, fixed_);
        }
        if (!plot_.size().isEmpty()) layer_->replot();
    }
    emit moved();
    if (!shown) {
        readout_->hide();
        return;
    }

    // 10 seconds across 500 pixels give 0.02 per pixel; the lower bound of 1 avoids dividing by
    // zero while the panel has no width.
    const double resolution = plot_.xAxis->range().size() / std::max(1, plot_.axisRect()->width());
    Row time{tr("Time"), QColor(), {}};
    // With a fixed line there are always three cells, blank where the mouse has no key yet,
    // because setRows expects equal rows. Without one, following_ must be set, or the method would
    // have returned above.
    if (fixed_) {
        time.cells << texts_.time(*fixed_, resolution)
                   << (following_ ? texts_.time(*following_, resolution) : QString())
                   << (following_ ? texts_.duration(*following_ - *fixed_, resolution) : QString());
    } else {
        time.cells << texts_.time(*following_, resolution);
    }
    rows_.push_back(time);
    for (int g = 0; g < plot_.graphCount(); ++g) {
        const QCPGraph& graph = *plot_.graph(g);
        Row row{graph.name(), graph.pen().color(), {}};
        std::optional<double> b;
        // A value source is asked by graph index, so its numbering must match the order of the
        // plot's graphs.
        const auto valueAt = [&](double key) { return values_ ? values_(g, key) : valueAtOrBefore(graph, key); };
        if (following_) b = valueAt(*following_);
        if (fixed_) {
            const std::optional<double> a = valueAt(*fixed_);
            std::optional<double> difference;
            // Needs both values: 2 at A and 5 at B give 3, while a graph that starts after A
            // leaves the cell blank.
            if (a && b) difference = *b - *a;
            row.cells << valueText(a) << valueText(b) << valueText(difference);
        } else {
            row.cells << valueText(b);
        }
        rows_.push_back(row);
    }

    readout_->setRows(
        fixed_ ? QStringList{QString(), "A", "B", QString::fromUtf8("B \u2212 A")} : QStringList(), rows_);
    // Placing uses the readout's width, so it has to come after setRows.
    placeReadout();
    readout_->show();
}

void PlotCursor::placeReadout() {
    if (rows_.empty() || docked_) return;
    const QRect area = plot_.axisRect()->rect();
    // For a panel from 50 to 450, a readout 100 wide goes to 450 - 100 - 6 = 344. One 500 wide
    // would start at -56 and is held at 50, so that its labels stay in view.
    readout_->move(std::max(area.left(), area.right() - readout_->width() - 6), area.top() + 6);
}
