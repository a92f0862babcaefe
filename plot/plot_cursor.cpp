#include "plot/plot_cursor.h"

#include <qcustomplot.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <algorithm>

namespace {

const char* const layerName = "cursor";

// Moves within this many pixels between press and release make a click, not a drag.
constexpr int clickSlack = 3;

QString valueText(const std::optional<double>& v) {
    // As the table shows a value: six significant digits in the shortest form.
    return v ? QLocale().toString(*v, 'g', 6) : QString();
}

}  // namespace

std::optional<double> valueAtOrBefore(const QCPGraph& graph, double key) {
    const QSharedPointer<QCPGraphDataContainer> data = graph.data();
    const auto after = std::upper_bound(data->constBegin(), data->constEnd(), key,
                                        [](double k, const QCPGraphData& point) { return k < point.key; });
    if (after == data->constBegin()) return std::nullopt;
    return (after - 1)->value;
}

PlotCursor::PlotCursor(QCustomPlot& plot, TimeTexts texts)
    : QObject(&plot), plot_(plot), texts_(std::move(texts)), readout_(new QLabel(&plot)) {
    readout_->setObjectName("cursorReadout");
    readout_->setAttribute(Qt::WA_TransparentForMouseEvents);
    readout_->setTextFormat(Qt::RichText);
    readout_->setAutoFillBackground(true);
    readout_->setFrameShape(QFrame::Box);
    readout_->setMargin(3);
    QPalette palette = readout_->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 255, 225));
    readout_->setPalette(palette);
    readout_->hide();
    connect(&plot_, &QCustomPlot::afterReplot, this, &PlotCursor::placeReadout);
}

PlotCursor::~PlotCursor() = default;

QCPItemStraightLine* PlotCursor::makeLine(const QColor& colour, Qt::PenStyle style) {
    auto* line = new QCPItemStraightLine(&plot_);
    line->setLayer(layer_);
    line->setPen(QPen(colour, 1, style));
    line->setSelectable(false);
    for (QCPItemPosition* p : {line->point1, line->point2}) {
        p->setTypeX(QCPItemPosition::ptPlotCoords);
        p->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    line->setVisible(false);
    return line;
}

void PlotCursor::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (on) {
        if (!layer_) {
            // A buffered layer of its own: moving a cursor redraws this layer, not the graphs.
            plot_.addLayer(layerName, plot_.layer("main"), QCustomPlot::limAbove);
            layer_ = plot_.layer(layerName);
            layer_->setMode(QCPLayer::lmBuffered);
            fixedLine_ = makeLine(QColor(200, 30, 30), Qt::SolidLine);
            followingLine_ = makeLine(QColor(40, 40, 40), Qt::DashLine);
        }
        trackedBefore_ = plot_.hasMouseTracking();
        focusBefore_ = plot_.focusPolicy();
        plot_.setMouseTracking(true);
        plot_.setFocusPolicy(Qt::ClickFocus);
        plot_.installEventFilter(this);
    } else {
        plot_.removeEventFilter(this);
        plot_.setMouseTracking(trackedBefore_);
        plot_.setFocusPolicy(focusBefore_);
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

bool PlotCursor::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &plot_) return false;
    const auto keyAt = [this](const QPoint& pos) -> std::optional<double> {
        if (!plot_.axisRect()->rect().contains(pos)) return std::nullopt;
        return plot_.xAxis->pixelToCoord(pos.x());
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
        if (e->button() == Qt::LeftButton && pressedAt_ && (e->pos() - *pressedAt_).manhattanLength() <= clickSlack)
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

void PlotCursor::update() {
    rows_.clear();
    const bool shown = enabled_ && (following_ || fixed_);
    if (layer_) {
        followingLine_->setVisible(enabled_ && following_.has_value());
        fixedLine_->setVisible(enabled_ && fixed_.has_value());
        if (following_) {
            followingLine_->point1->setCoords(*following_, 0);
            followingLine_->point2->setCoords(*following_, 1);
        }
        if (fixed_) {
            fixedLine_->point1->setCoords(*fixed_, 0);
            fixedLine_->point2->setCoords(*fixed_, 1);
        }
        if (!plot_.size().isEmpty()) layer_->replot();
    }
    if (!shown) {
        readout_->hide();
        return;
    }

    const double resolution = plot_.xAxis->range().size() / std::max(1, plot_.axisRect()->width());
    Row time{tr("Time"), QColor(), {}};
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
        if (following_) b = valueAtOrBefore(graph, *following_);
        if (fixed_) {
            const std::optional<double> a = valueAtOrBefore(graph, *fixed_);
            std::optional<double> difference;
            if (a && b) difference = *b - *a;
            row.cells << valueText(a) << valueText(b) << valueText(difference);
        } else {
            row.cells << valueText(b);
        }
        rows_.push_back(row);
    }

    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\">");
    if (fixed_)
        html += "<tr><th></th><th align=\"right\">A</th><th align=\"right\">&nbsp;&nbsp;B</th>"
                "<th align=\"right\">&nbsp;&nbsp;B &minus; A</th></tr>";
    for (const Row& row : rows_) {
        html += "<tr><td>";
        if (row.colour.isValid()) html += "<span style=\"color:" + row.colour.name() + "\">&#9632;</span> ";
        html += row.label.toHtmlEscaped() + "</td>";
        for (const QString& cell : row.cells) html += "<td align=\"right\">&nbsp;&nbsp;" + cell.toHtmlEscaped() + "</td>";
        html += "</tr>";
    }
    html += "</table>";
    readout_->setText(html);
    placeReadout();
    readout_->show();
}

void PlotCursor::placeReadout() {
    if (!readout_->isVisibleTo(&plot_) && rows_.empty()) return;
    readout_->adjustSize();
    const QRect area = plot_.axisRect()->rect();
    readout_->move(std::max(area.left(), area.right() - readout_->width() - 6), area.top() + 6);
}
