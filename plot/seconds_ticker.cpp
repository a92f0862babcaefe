#include "plot/seconds_ticker.h"

#include <cmath>

SecondsTicker::SecondsTicker() {
    // Steps of 1, 2 and 5 (never 2.5) keep labels one place shorter.
    setTickStepStrategy(tssReadability);
}

int SecondsTicker::decimalsFor(double step) {
    if (!(step > 0) || !std::isfinite(step)) return 0;
    for (int d = 0; d < 9; ++d) {
        const double scaled = step * std::pow(10.0, d);
        if (std::fabs(scaled - std::round(scaled)) < 1e-6 * scaled && scaled >= 1 - 1e-9) return d;
    }
    return 9;
}

double SecondsTicker::getTickStep(const QCPRange& range) {
    const double step = QCPAxisTicker::getTickStep(range);
    decimals_ = decimalsFor(step);
    return step;
}

QString SecondsTicker::getTickLabel(double tick, const QLocale&, QChar, int) {
    // A tick at zero may come out as a tiny negative number from the step arithmetic.
    const double rounded = std::round(tick * std::pow(10.0, decimals_)) / std::pow(10.0, decimals_);
    return QString::number(rounded == 0 ? 0.0 : rounded, 'f', decimals_);
}

void SecondsTicker::fitTicks(const QCPRange& range, int pixels, const QFontMetrics& metrics) {
    // The labels the axis would get for each count, measured; two character widths keep them apart.
    const int gap = 2 * metrics.averageCharWidth();
    for (int count = 8; count > 2; --count) {
        setTickCount(count);
        QVector<double> ticks;
        QVector<QString> labels;
        generate(range, QLocale::c(), 'g', 6, ticks, nullptr, &labels);
        int width = 0;
        for (const QString& label : labels) width += metrics.horizontalAdvance(label) + gap;
        if (width <= pixels) return;
    }
    setTickCount(2);
}
