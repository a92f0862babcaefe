#include "plot/plot_navigation.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QClipboard>
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QMenu>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "common/orvik_error.h"

namespace {

QString windowText(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}

// Which axes of panel a wheel turn at pos zooms: the time axis alone with Ctrl or over the time
// axis, the value axis alone over it, both inside the panel.
Qt::Orientations wheelAxes(const QCPAxisRect& panel, const QPoint& pos, Qt::KeyboardModifiers modifiers) {
    const QRect inner = panel.rect();
    if (modifiers & Qt::ControlModifier) return Qt::Horizontal;
    if (pos.y() > inner.bottom() && pos.x() >= inner.left()) return Qt::Horizontal;
    if (pos.x() < inner.left() && pos.y() <= inner.bottom()) return Qt::Vertical;
    return Qt::Horizontal | Qt::Vertical;
}

}  // namespace

void setGraphShown(QCPGraph& graph, bool shown) {
    graph.setVisible(shown);
    if (QCPPlottableLegendItem* entry = graph.parentPlot()->legend->itemWithPlottable(&graph))
        entry->setTextColor(shown ? QColor(Qt::black) : QColor(160, 160, 160));
}

PlotNavigation::PlotNavigation(QObject& owner, QMenu& plotMenu, QCustomPlot& plot)
    : QObject(&owner), plot_(plot) {
    plotMenu.addSeparator();
    fit_ = plotMenu.addAction(windowText("Fit All"));
    fit_->setObjectName("actionFit_All");
    save_ = plotMenu.addAction(windowText("Save Image..."));
    save_->setObjectName("actionSave_Image");
    copy_ = plotMenu.addAction(windowText("Copy Image"));
    copy_->setObjectName("actionCopy_Image");
    connect(fit_, &QAction::triggered, this, &PlotNavigation::fitAll);
    connect(copy_, &QAction::triggered, this, &PlotNavigation::copyImage);
    connect(&plot_, &QCustomPlot::legendClick, this,
            [this](QCPLegend*, QCPAbstractLegendItem* item, QMouseEvent* event) {
                if (auto* entry = qobject_cast<QCPPlottableLegendItem*>(item))
                    if (auto* graph = qobject_cast<QCPGraph*>(entry->plottable()))
                        if (event->button() == Qt::LeftButton) toggleGraph(*graph);
            });
    // A drag moves the plot along time only as far as the recording goes: one end of it stays in
    // view (both, when the whole recording is narrower than the view).
    connect(plot_.xAxis, QOverload<const QCPRange&, const QCPRange&>::of(&QCPAxis::rangeChanged), this,
            [this](const QCPRange& now, const QCPRange& before) {
                if (!dragging_ || std::abs(now.size() - before.size()) > 1e-9 * before.size()) return;
                QCPRange keys;
                bool found = false;
                for (int g = 0; g < plot_.graphCount(); ++g) {
                    if (!plot_.graph(g)->visible()) continue;
                    bool has = false;
                    const QCPRange range = plot_.graph(g)->getKeyRange(has);
                    if (!has) continue;
                    keys = found ? QCPRange(std::min(keys.lower, range.lower), std::max(keys.upper, range.upper)) : range;
                    found = true;
                }
                if (!found) return;
                const double lowest = std::min(keys.lower, keys.upper - now.size());
                const double highest = std::max(keys.lower, keys.upper - now.size());
                const double lower = std::clamp(now.lower, lowest, highest);
                if (lower != now.lower) plot_.xAxis->setRange(lower, lower + now.size());
            });
    // Keys reach the plot once it has focus: a click or Tab gives it.
    plot_.setFocusPolicy(Qt::StrongFocus);
    plot_.installEventFilter(this);
}

void PlotNavigation::fitAll() {
    bool first = true;
    for (int g = 0; g < plot_.graphCount(); ++g) {
        QCPGraph& graph = *plot_.graph(g);
        if (!graph.visible()) continue;
        graph.rescaleAxes(!first);
        first = false;
    }
    if (!plot_.size().isEmpty()) plot_.replot();
}

QByteArray PlotNavigation::image(const QString& suffix) {
    QByteArray bytes;
    if (suffix.compare("pdf", Qt::CaseInsensitive) == 0) {
        // The library writes PDF to a named file only: one in a folder of our own, read back.
        const QTemporaryDir dir;
        const QString file = dir.filePath("plot.pdf");
        QFile pdf(file);
        if (!dir.isValid() || !plot_.savePdf(file) || !pdf.open(QIODevice::ReadOnly))
            throw OrvikError("the plot could not be drawn as PDF");
        bytes = pdf.readAll();
    } else {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!plot_.toPixmap().save(&buffer, "PNG"))
            throw OrvikError("the plot could not be drawn as PNG");
    }
    return bytes;
}

void PlotNavigation::toggleGraph(QCPGraph& graph) {
    setGraphShown(graph, !graph.visible());
    if (!plot_.size().isEmpty()) plot_.replot();
}

void PlotNavigation::copyImage() {
    QApplication::clipboard()->setPixmap(plot_.toPixmap());
}

bool PlotNavigation::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &plot_) return false;
    switch (event->type()) {
        case QEvent::Wheel: {
            // The panel under the mouse takes the turn (stacked panels share the time axis).
            const auto* e = static_cast<QWheelEvent*>(event);
            QCPAxisRect* panel = plot_.axisRectAt(e->position());
            if (!panel) panel = plot_.axisRect();
            panel->setRangeZoom(wheelAxes(*panel, e->position().toPoint(), e->modifiers()));
            break;
        }
        case QEvent::MouseButtonPress: {
            // Shift and a drag draws a box to zoom into; a plain drag moves the plot.
            const auto* e = static_cast<QMouseEvent*>(event);
            plot_.setSelectionRectMode(e->button() == Qt::LeftButton && (e->modifiers() & Qt::ShiftModifier)
                                           ? QCP::srmZoom
                                           : QCP::srmNone);
            dragging_ = e->button() == Qt::LeftButton && !(e->modifiers() & Qt::ShiftModifier);
            break;
        }
        case QEvent::MouseButtonRelease:
            dragging_ = false;
            break;
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) fitAll();
            break;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Home) {
                fitAll();
                return true;
            }
            break;
        default:
            break;
    }
    return false;
}
