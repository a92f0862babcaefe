#include "plot/plot_tools.h"

#include <qcustomplot.h>

#include <QActionGroup>
#include <QMenu>
#include <cmath>

#include "plot/plot_cursor.h"
#include "plot/seconds_ticker.h"
#include "plot/wall_clock_ticker.h"
#include "table/utc_text.h"

namespace {

// The menu entries read like the window's own.
QString windowText(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}

// Decimal places that resolve the given key span, at most nanoseconds.
int digitsFor(double resolution) {
    if (!(resolution > 0) || !std::isfinite(resolution)) return 9;
    return std::clamp(int(std::ceil(-std::log10(resolution))), 0, 9);
}

}  // namespace

PlotTools::PlotTools(QObject& owner, QMenu& plotMenu, QCustomPlot& plot, std::function<void()> redraw)
    : QObject(&owner), plot_(plot), redraw_(std::move(redraw)) {
    plotMenu.addSeparator();
    axisMenu_ = plotMenu.addMenu(windowText("Time Axis"));
    axisMenu_->setObjectName("menuTimeAxis");
    modes_ = new QActionGroup(this);
    modes_->setExclusive(true);
    const std::pair<TimeAxisMode, const char*> modes[] = {
        {TimeAxisMode::AbsoluteSeconds, "Absolute Seconds"},
        {TimeAxisMode::RelativeToStart, "Relative to Start"},
        {TimeAxisMode::DateAndTime, "Date and Time"},
    };
    for (const auto& [mode, text] : modes) {
        QAction* action = modes_->addAction(windowText(text));
        action->setCheckable(true);
        action->setChecked(mode == mode_);
        action->setData(int(mode));
        axisMenu_->addAction(action);
        const TimeAxisMode chosen = mode;
        connect(action, &QAction::triggered, this, [this, chosen] { setTimeAxisMode(chosen); });
    }
    cursor_ =
        new PlotCursor(plot_, {[this](double key, double resolution) { return timeText(key, resolution); },
                               &PlotTools::durationText});
    cursorAction_ = new QAction(windowText("Cursor Readout"), &owner);
    cursorAction_->setObjectName("actionCursor_Readout");
    cursorAction_->setCheckable(true);
    connect(cursorAction_, &QAction::toggled, cursor_, &PlotCursor::setEnabled);
    plotMenu.addAction(cursorAction_);
    // As many ticks as fit the axis without their labels touching: wall-clock labels are some 130
    // pixels wide, seconds as wide as their digits.
    connect(&plot_, &QCustomPlot::beforeReplot, this, [this] {
        const QSharedPointer<QCPAxisTicker> ticker = plot_.xAxis->ticker();
        const QFontMetrics metrics(plot_.xAxis->tickLabelFont());
        const QCPRange keys = plot_.xAxis->range();
        const auto seconds = ticker.dynamicCast<SecondsTicker>();
        // Room on the right for half of a label, so that a tick at the end of the axis is not cut.
        const int half = (seconds ? metrics.horizontalAdvance(QString::number(
                                        std::max(std::fabs(keys.lower), std::fabs(keys.upper)), 'f', seconds->decimals()))
                                  : 9 * metrics.averageCharWidth()) /
                         2;
        QMargins margins = plot_.axisRect()->minimumMargins();
        const int grows = std::max(0, half - plot_.axisRect()->margins().right());
        margins.setRight(half);
        plot_.axisRect()->setMinimumMargins(margins);
        // The axis as wide as it will be once the margin has taken its room.
        const int pixels = plot_.axisRect()->width() - grows;
        ticksFitted_ = pixels;
        if (const auto clock = ticker.dynamicCast<WallClockTicker>())
            clock->setTickCount(std::max(2, pixels / (9 * plot_.fontMetrics().averageCharWidth() * 2)));
        else if (seconds)
            seconds->fitTicks(keys, pixels, metrics);
    });
    // The axis' width is known only once the replot has laid the plot out (the first replot of a
    // pane just shown, a legend that grew): ticks fitted to another width are fitted again.
    connect(&plot_, &QCustomPlot::afterReplot, this, [this] {
        if (std::abs(plot_.axisRect()->width() - ticksFitted_) > 1) plot_.replot(QCustomPlot::rpQueuedReplot);
    });
}

QAction& PlotTools::modeAction(TimeAxisMode mode) const {
    return *modes_->actions().at(int(mode));
}

void PlotTools::setTimeAxisMode(TimeAxisMode mode) {
    modeAction(mode).setChecked(true);
    if (mode == mode_) return;
    mode_ = mode;
    if (!last_ || !plot_.isVisible()) return;

    // Show the same stretch of time: the keys move by the difference of the origins.
    const std::int64_t before = origin_.value_or(0);
    const QCPRange x = plot_.xAxis->range();
    const QCPRange y = plot_.yAxis->range();
    const bool userRange = x != fittedKeys_ || y != fittedValues_;
    redraw_();
    if (!userRange) return;
    const long double shift = static_cast<long double>(before - origin_.value_or(0)) / 1e9L;
    plot_.xAxis->setRange(double(x.lower + shift), double(x.upper + shift));
    plot_.yAxis->setRange(y);
    if (!plot_.size().isEmpty()) plot_.replot();
}

void PlotTools::plotted(const std::optional<SampleRow>& origin) {
    QCPAxis& axis = *plot_.xAxis;
    origin_.reset();
    if (mode_ == TimeAxisMode::AbsoluteSeconds) {
        // Plain numbers, and the "Time" label the plot builder sets.
        if (!axis.ticker().dynamicCast<SecondsTicker>()) axis.setTicker(QSharedPointer<SecondsTicker>::create());
    } else if (origin) {
        origin_ = nanosSinceEpoch(*origin);
        if (mode_ == TimeAxisMode::RelativeToStart) {
            axis.setTicker(QSharedPointer<SecondsTicker>::create());
            axis.setLabel(windowText("Time (s) from %1 UTC").arg(QString::fromStdString(utcText(*origin_))));
        } else {
            axis.setTicker(QSharedPointer<WallClockTicker>::create(*origin_));
            axis.setLabel(windowText("Time (UTC)"));
        }
    }
    fittedKeys_ = axis.range();
    fittedValues_ = plot_.yAxis->range();
    cursor_->reset();
}

QString PlotTools::timeText(double key, double resolution) const {
    if (!origin_) {
        // A double of absolute seconds resolves no finer than its own spacing there.
        const double spacing = std::nextafter(std::fabs(key), INFINITY) - std::fabs(key);
        return QString::number(key, 'f', digitsFor(std::max(resolution, spacing))) + " s";
    }
    if (mode_ == TimeAxisMode::DateAndTime) {
        const double nanos = std::round(key * 1e9);
        if (!(std::fabs(nanos) < 4e18)) return {};
        return QString::fromStdString(utcText(*origin_ + std::int64_t(nanos), digitsFor(resolution)));
    }
    return QString::number(key, 'f', digitsFor(resolution)) + " s";
}

QString PlotTools::durationText(double seconds, double resolution) {
    return QString::number(seconds, 'f', digitsFor(resolution)) + " s";
}
